# The checks of one runtime-library scan on a large prefix, with the full
# catalog as the build packs it.
if(TARGET vx_scan AND TARGET vx_catalog_stored)
  add_executable(bench_scan_checks ${CMAKE_CURRENT_LIST_DIR}/scan_checks.cpp)
  target_link_libraries(bench_scan_checks PRIVATE vx_scan vx_catalog vx_sys vx_win32)
  target_compile_definitions(bench_scan_checks PRIVATE VX_CATALOG_STORED="${CMAKE_BINARY_DIR}/catalog-stored")
  add_dependencies(bench_scan_checks vx_catalog_stored)
  vx_target_defaults(bench_scan_checks)
endif()
