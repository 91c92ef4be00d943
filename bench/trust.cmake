# WinVerifyTrust of a 100 MB signed PE against `osslsigncode verify`.
add_executable(bench_verify_trust ${CMAKE_CURRENT_LIST_DIR}/verify_trust.cpp)
target_link_libraries(bench_verify_trust PRIVATE vx_win32)
target_compile_definitions(bench_verify_trust PRIVATE VX_MAKE_SIGNED_PE="${CMAKE_CURRENT_LIST_DIR}/make_signed_pe.sh")
vx_target_defaults(bench_verify_trust)
