# Linking files into a program as named resources (FindResourceW and its
# companions find them), and the skin archive made from resources/skin.
include_guard(GLOBAL)

set(VX_RESOURCES_DIR ${CMAKE_CURRENT_LIST_DIR})

# vx_add_build_settings(target): the two build settings the program reads,
# as compile definitions: VEXILOR_SKIN_PASSWORD and VEXILOR_WEB_URL, both
# wide (u"...") literals.
function(vx_add_build_settings target)
  target_compile_definitions(${target} PRIVATE
    "VEXILOR_SKIN_PASSWORD=u\"${VEXILOR_SKIN_PASSWORD}\""
    "VEXILOR_WEB_URL=u\"${VEXILOR_WEB_URL}\"")
endfunction()

# vx_add_resource(target TYPE NAME FILE [DEPENDS ...]): links FILE into
# target as the resource NAME of type TYPE. Integer ids are written "#1";
# the standard types by their numbers (icon group: "#14").
function(vx_add_resource target type name file)
  cmake_parse_arguments(R "" "" "DEPENDS" ${ARGN})
  string(MAKE_C_IDENTIFIER "vx_res_${target}_${type}_${name}" symbol)
  set(source ${CMAKE_CURRENT_BINARY_DIR}/${symbol}.cpp)
  file(CONFIGURE OUTPUT ${source} CONTENT [=[
// Generated: links @file@ in as the resource "@name@" of type "@type@".
#include "win32/resources.h"

__asm__(".section .rodata\n"
        ".balign 16\n"
        "@symbol@_begin:\n"
        ".incbin \"@file@\"\n"
        "@symbol@_end:\n"
        ".byte 0\n"
        ".previous\n");
extern "C" const unsigned char @symbol@_begin[] __asm__("@symbol@_begin");
extern "C" const unsigned char @symbol@_end[] __asm__("@symbol@_end");

namespace {
const vx::win32::ResourceRegistration registration(u"@type@", u"@name@", @symbol@_begin,
                                                   static_cast<size_t>(@symbol@_end - @symbol@_begin));
}
]=] @ONLY)
  set_source_files_properties(${source} PROPERTIES OBJECT_DEPENDS "${file};${R_DEPENDS}")
  target_sources(${target} PRIVATE ${source})
endfunction()

# vx_add_skin_archive(target [FOLDERS folder...]): packs resources/skin/**
# and, when the target vx_catalog_stored exists, the files of
# ${CMAKE_BINARY_DIR}/catalog-stored (at the archive root) into the skin
# archive, encrypted under VEXILOR_SKIN_PASSWORD, and links it into target as
# "IDR_ZIPRES" of type "ZIPRES". FOLDERS packs those folders instead (tests).
# Also adds the build settings (vx_add_build_settings).
function(vx_add_skin_archive target)
  cmake_parse_arguments(S "" "" "FOLDERS" ${ARGN})
  set(zip ${CMAKE_CURRENT_BINARY_DIR}/${target}_skin.zip)
  if(S_FOLDERS)
    set(folders ${S_FOLDERS})
  else()
    set(folders ${VX_RESOURCES_DIR}/skin $<$<TARGET_EXISTS:vx_catalog_stored>:${CMAKE_BINARY_DIR}/catalog-stored>)
  endif()
  # Always run: the packer itself skips the work when nothing changed.
  add_custom_target(${target}_skin_archive
    COMMAND ${CMAKE_COMMAND} -E env "VX_SKIN_PASSWORD=${VEXILOR_SKIN_PASSWORD}"
            $<TARGET_FILE:vx_skinpack> ${zip} ${folders}
    BYPRODUCTS ${zip}
    DEPENDS vx_skinpack
    COMMENT "Packing the skin archive of ${target}"
    COMMAND_EXPAND_LISTS VERBATIM)
  add_dependencies(${target} ${target}_skin_archive)
  # The catalog packer may be defined after the caller: look once the whole
  # tree is configured.
  # (EVAL: a deferred call reads its arguments only when it runs.)
  cmake_language(EVAL CODE
    "cmake_language(DEFER DIRECTORY \"${CMAKE_SOURCE_DIR}\" CALL _vx_skin_archive_after_catalog \"${target}\")")
  vx_add_resource(${target} ZIPRES IDR_ZIPRES ${zip})
  vx_add_build_settings(${target})
endfunction()

function(_vx_skin_archive_after_catalog target)
  if(TARGET vx_catalog_stored)
    add_dependencies(${target}_skin_archive vx_catalog_stored)
  endif()
endfunction()
