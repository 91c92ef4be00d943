# The system DLL scan: its comparison one by one against its index, and the
# whole scan of a large System32 against find over the same folders.
if(TARGET vx_scan)
  add_executable(bench_system_dll_compare ${CMAKE_CURRENT_LIST_DIR}/system_dll_compare.cpp)
  target_link_libraries(bench_system_dll_compare PRIVATE vx_scan)
  vx_target_defaults(bench_system_dll_compare)
endif()
