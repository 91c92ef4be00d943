# The PE reader under the version resources and the Authenticode check: any
# file must be read without harm. The readers' sources are built into the
# target so that the fuzzer's coverage sees them.
find_package(OpenSSL REQUIRED)
add_executable(fuzz_pe_image ${CMAKE_CURRENT_SOURCE_DIR}/fuzz_pe_image.cpp ${PROJECT_SOURCE_DIR}/win32/pe.cpp
               ${PROJECT_SOURCE_DIR}/win32/version.cpp ${PROJECT_SOURCE_DIR}/win32/authenticode.cpp)
target_include_directories(fuzz_pe_image PRIVATE ${PROJECT_SOURCE_DIR})
target_link_libraries(fuzz_pe_image PRIVATE vx_win32_fs vx_win32_base OpenSSL::Crypto)
target_compile_options(fuzz_pe_image PRIVATE -fsanitize=fuzzer,address,undefined)
target_link_options(fuzz_pe_image PRIVATE -fsanitize=fuzzer,address,undefined)
vx_target_defaults(fuzz_pe_image)
