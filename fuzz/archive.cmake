# ExtractArchiveTo on arbitrary bytes saved as an archive, and the 7z header
# reader on its own. The archive layer's sources are built into each target
# so that the fuzzer's coverage sees them.
pkg_check_modules(VX_FUZZ_LIBARCHIVE REQUIRED IMPORTED_TARGET libarchive)
pkg_check_modules(VX_FUZZ_LZMA REQUIRED IMPORTED_TARGET liblzma)

foreach(target fuzz_extract fuzz_stored_attributes)
  if(target STREQUAL fuzz_extract)
    set(sources ${PROJECT_SOURCE_DIR}/archive/extract.cpp ${PROJECT_SOURCE_DIR}/archive/stored_attributes.cpp)
  else()
    set(sources ${PROJECT_SOURCE_DIR}/archive/stored_attributes.cpp)
  endif()
  add_executable(${target} ${CMAKE_CURRENT_SOURCE_DIR}/${target}.cpp ${sources})
  target_include_directories(${target} PRIVATE ${PROJECT_SOURCE_DIR})
  target_link_libraries(${target} PRIVATE vx_win32 PkgConfig::VX_FUZZ_LIBARCHIVE PkgConfig::VX_FUZZ_LZMA)
  target_compile_options(${target} PRIVATE -fsanitize=fuzzer,address,undefined)
  target_link_options(${target} PRIVATE -fsanitize=fuzzer,address,undefined)
  vx_target_defaults(${target})
endforeach()
