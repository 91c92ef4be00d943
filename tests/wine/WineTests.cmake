# Windows programs for the tests, cross-built with mingw-w64 once per build,
# and the one Wine prefix that every Wine test of a run shares.

find_program(VX_MINGW_CC x86_64-w64-mingw32-gcc REQUIRED)

# vx_mingw_program(name SOURCES src... [DLL] [DEF file.def] [LIBS lib...])
# Builds ${CMAKE_CURRENT_BINARY_DIR}/<name>.exe (or .dll with DLL), a 64-bit
# Windows program; the target mingw_<name> carries it and the property
# VX_OUTPUT gives its path.
function(vx_mingw_program name)
  cmake_parse_arguments(M "DLL" "DEF" "SOURCES;LIBS;FLAGS" ${ARGN})
  set(ext exe)
  set(kind "")
  if(M_DLL)
    set(ext dll)
    set(kind -shared)
  endif()
  set(out ${CMAKE_CURRENT_BINARY_DIR}/${name}.${ext})
  set(srcs)
  foreach(s ${M_SOURCES})
    get_filename_component(abs ${s} ABSOLUTE)
    list(APPEND srcs ${abs})
  endforeach()
  set(def)
  if(M_DEF)
    get_filename_component(def ${M_DEF} ABSOLUTE)
  endif()
  set(libs)
  foreach(l ${M_LIBS})
    list(APPEND libs -l${l})
  endforeach()
  add_custom_command(OUTPUT ${out}
    COMMAND ${VX_MINGW_CC} -O2 -s ${kind} ${M_FLAGS} -o ${out} ${srcs} ${def} ${libs}
    DEPENDS ${srcs} ${def}
    COMMENT "mingw-w64: ${name}.${ext}"
    VERBATIM)
  add_custom_target(mingw_${name} ALL DEPENDS ${out})
  set_target_properties(mingw_${name} PROPERTIES VX_OUTPUT ${out})
endfunction()

# The shared prefix: made by the first Wine test of a run, its wineserver
# ended by the last.
set(VX_WINE_PREFIX ${CMAKE_BINARY_DIR}/wineprefix)
add_test(NAME wine_prefix_setup
         COMMAND ${CMAKE_CURRENT_LIST_DIR}/make_prefix.sh ${VX_WINE_PREFIX})
set_tests_properties(wine_prefix_setup PROPERTIES
  FIXTURES_SETUP WinePrefix TIMEOUT 300 LABELS wine)
add_test(NAME wine_prefix_cleanup
         COMMAND ${CMAKE_CURRENT_LIST_DIR}/stop_prefix.sh ${VX_WINE_PREFIX})
set_tests_properties(wine_prefix_cleanup PROPERTIES
  FIXTURES_CLEANUP WinePrefix LABELS wine)

# vx_wine_test(test): the test runs after the prefix is made and finds it in
# VX_WINE_PREFIX. Wine tests share one wineserver, so they do not run at once
# with each other (RESOURCE_LOCK); they still run beside the other tests.
function(vx_wine_test test)
  set_property(TEST ${test} APPEND PROPERTY FIXTURES_REQUIRED WinePrefix)
  set_property(TEST ${test} APPEND PROPERTY RESOURCE_LOCK WinePrefix)
  set_property(TEST ${test} APPEND PROPERTY ENVIRONMENT
    "VX_WINE_PREFIX=${VX_WINE_PREFIX}" "WINEDEBUG=-all" "WINEDLLOVERRIDES=mscoree,mshtml=")
endfunction()
