# Starting a trivial Windows program through CreateProcessW and waiting for
# it, against `wine prog.exe` run by hand. Needs a Wine prefix (the tests'
# shared one will do): bench_process_start <prefix> [runs].
if(COMMAND vx_mingw_program)
  vx_mingw_program(bench_trivial SOURCES ${CMAKE_CURRENT_LIST_DIR}/trivial.c)
  get_target_property(VX_BENCH_TRIVIAL mingw_bench_trivial VX_OUTPUT)
  add_executable(bench_process_start ${CMAKE_CURRENT_LIST_DIR}/process_start.cpp)
  target_link_libraries(bench_process_start PRIVATE vx_win32)
  target_include_directories(bench_process_start PRIVATE ${PROJECT_SOURCE_DIR})
  target_compile_definitions(bench_process_start PRIVATE VX_BENCH_TRIVIAL="${VX_BENCH_TRIVIAL}")
  add_dependencies(bench_process_start mingw_bench_trivial)
  vx_target_defaults(bench_process_start)
endif()
