# DownloadToFile of 1 GiB over loopback against curl -o from the same server.
add_executable(bench_download ${CMAKE_CURRENT_LIST_DIR}/download.cpp)
target_link_libraries(bench_download PRIVATE vx_net vx_win32)
vx_target_defaults(bench_download)
