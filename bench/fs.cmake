# CollectFilesRecursive against find over the same tree.
add_executable(bench_collect_files ${CMAKE_CURRENT_LIST_DIR}/collect_files.cpp)
target_link_libraries(bench_collect_files PRIVATE vx_sys vx_win32)
vx_target_defaults(bench_collect_files)
