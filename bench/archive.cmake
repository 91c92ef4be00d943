# ExtractArchive of a 200 MB LZMA2 archive against bsdtar and single-threaded 7-Zip.
add_executable(bench_extract ${CMAKE_CURRENT_LIST_DIR}/extract.cpp)
target_link_libraries(bench_extract PRIVATE vx_archive vx_win32)
vx_target_defaults(bench_extract)
