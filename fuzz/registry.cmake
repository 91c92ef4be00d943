# The system.reg reader: any text must parse without harm. The reader's
# source is built into the target so that the fuzzer's coverage sees it.
add_executable(fuzz_registry ${CMAKE_CURRENT_SOURCE_DIR}/fuzz_registry.cpp ${PROJECT_SOURCE_DIR}/win32/registry.cpp)
target_include_directories(fuzz_registry PRIVATE ${PROJECT_SOURCE_DIR})
target_link_libraries(fuzz_registry PRIVATE vx_win32_fs vx_win32_base)
target_compile_options(fuzz_registry PRIVATE -fsanitize=fuzzer,address,undefined)
target_link_options(fuzz_registry PRIVATE -fsanitize=fuzzer,address,undefined)
vx_target_defaults(fuzz_registry)
