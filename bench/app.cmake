# The application from exec to its first row on screen, and how long the
# window thread's loop is kept from running during a full scan of the large
# prefix of bench/scan_checks.cpp. Run under a display (xvfb-run -a).
if(TARGET vx_app AND TARGET vx_catalog_stored)
  add_executable(bench_app_startup ${CMAKE_CURRENT_LIST_DIR}/app_startup.cpp)
  target_link_libraries(bench_app_startup PRIVATE vx_app vx_scan vx_catalog vx_sys vx_win32)
  target_include_directories(bench_app_startup PRIVATE ${CMAKE_CURRENT_LIST_DIR})
  target_compile_definitions(bench_app_startup PRIVATE VX_CATALOG_STORED="${CMAKE_BINARY_DIR}/catalog-stored")
  pkg_check_modules(VX_BENCH_GTK REQUIRED IMPORTED_TARGET gtk+-3.0)
  target_link_libraries(bench_app_startup PRIVATE PkgConfig::VX_BENCH_GTK)
  vx_target_defaults(bench_app_startup)
  vx_add_skin_archive(bench_app_startup FOLDERS
    ${PROJECT_SOURCE_DIR}/resources/skin ${PROJECT_SOURCE_DIR}/resources/web ${CMAKE_BINARY_DIR}/catalog-stored)
endif()

# `vexilor --scan` as a process on the same large prefix, against find.
if(TARGET vexilor AND TARGET vx_catalog_stored)
  add_executable(bench_command_line_scan ${CMAKE_CURRENT_LIST_DIR}/command_line_scan.cpp)
  target_link_libraries(bench_command_line_scan PRIVATE vx_catalog vx_win32)
  target_compile_definitions(bench_command_line_scan PRIVATE
    VX_CATALOG_STORED="${CMAKE_BINARY_DIR}/catalog-stored" VX_VEXILOR="$<TARGET_FILE:vexilor>")
  add_dependencies(bench_command_line_scan vx_catalog_stored vexilor)
  vx_target_defaults(bench_command_line_scan)
endif()
