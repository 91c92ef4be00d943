# FetchToMemory against a loopback server whose whole answer is the fuzz
# input: headers, codings, lengths and redirects of any shape reach the
# memory sink through libcurl. The client's source is built into the target.
pkg_check_modules(VX_FUZZ_CURL REQUIRED IMPORTED_TARGET libcurl)

add_executable(fuzz_fetch ${CMAKE_CURRENT_SOURCE_DIR}/fuzz_fetch.cpp ${PROJECT_SOURCE_DIR}/net/http_client.cpp)
target_include_directories(fuzz_fetch PRIVATE ${PROJECT_SOURCE_DIR})
target_link_libraries(fuzz_fetch PRIVATE vx_win32 PkgConfig::VX_FUZZ_CURL Threads::Threads)
target_compile_options(fuzz_fetch PRIVATE -fsanitize=fuzzer,address,undefined)
target_link_options(fuzz_fetch PRIVATE -fsanitize=fuzzer,address,undefined)
vx_target_defaults(fuzz_fetch)
