# ParseCatalogBuffer and the readers over it: any stored bytes must parse or
# fail without harm. The catalog sources are built into the target so that
# the fuzzer's coverage sees them.
add_executable(fuzz_catalog ${CMAKE_CURRENT_SOURCE_DIR}/fuzz_catalog.cpp
               ${PROJECT_SOURCE_DIR}/catalog/ByteTable.cpp ${PROJECT_SOURCE_DIR}/catalog/Catalog.cpp
               ${PROJECT_SOURCE_DIR}/catalog/Mirror.cpp)
target_include_directories(fuzz_catalog PRIVATE ${PROJECT_SOURCE_DIR})
target_compile_definitions(fuzz_catalog PRIVATE TIXML_USE_STL VX_MIRROR_BASE="${VEXILOR_MIRROR_BASE}")
target_link_libraries(fuzz_catalog PRIVATE tinyxml vx_win32_base)
target_compile_options(fuzz_catalog PRIVATE -fsanitize=fuzzer,address,undefined)
target_link_options(fuzz_catalog PRIVATE -fsanitize=fuzzer,address,undefined)
vx_target_defaults(fuzz_catalog)
