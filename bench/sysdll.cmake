# The system DLL scan: its comparison one by one against its index, and the
# whole scan of a large System32 against find over the same folders.
if(TARGET vx_scan)
  add_executable(bench_system_dll_compare ${CMAKE_CURRENT_LIST_DIR}/system_dll_compare.cpp)
  target_link_libraries(bench_system_dll_compare PRIVATE vx_scan)
  vx_target_defaults(bench_system_dll_compare)
endif()
# Its list comes from the tests' loopback server.
if(TARGET vx_scan AND TARGET vx_test_server)
  add_executable(bench_system_dll_scan ${CMAKE_CURRENT_LIST_DIR}/system_dll_scan.cpp)
  target_link_libraries(bench_system_dll_scan PRIVATE vx_scan vx_test_server)
  target_include_directories(bench_system_dll_scan PRIVATE ${PROJECT_SOURCE_DIR})
  vx_target_defaults(bench_system_dll_scan)
endif()
