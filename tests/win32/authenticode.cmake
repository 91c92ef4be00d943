# The files the version-resource and Authenticode tests read, all made from
# the sources in authenticode/: the probe program as a 64-bit PE with a
# version resource, the same without one, and a 32-bit PE (linked by hand:
# only the 64-bit mingw-w64 runtime is installed); then, at test time, the
# signed copies of make_fixtures.sh.
set(VX_TRUST_SRC ${CMAKE_CURRENT_SOURCE_DIR}/authenticode)
set(VX_TRUST_BIN ${CMAKE_CURRENT_BINARY_DIR}/authenticode)
get_filename_component(VX_MINGW_BIN ${VX_MINGW_CC} DIRECTORY)
set(VX_MINGW_PREFIX ${VX_MINGW_BIN}/x86_64-w64-mingw32)

add_custom_command(OUTPUT ${VX_TRUST_BIN}/probe64_res.o
  COMMAND ${CMAKE_COMMAND} -E make_directory ${VX_TRUST_BIN}
  COMMAND ${VX_MINGW_PREFIX}-windres -i ${VX_TRUST_SRC}/probe.rc -o ${VX_TRUST_BIN}/probe64_res.o
  DEPENDS ${VX_TRUST_SRC}/probe.rc
  COMMENT "windres: probe.rc (64-bit)"
  VERBATIM)
vx_mingw_program(trust_probe SOURCES ${VX_TRUST_SRC}/probe.c ${VX_TRUST_BIN}/probe64_res.o)
vx_mingw_program(trust_plain SOURCES ${VX_TRUST_SRC}/probe.c)

set(VX_TRUST_PROBE32 ${VX_TRUST_BIN}/trust_probe32.exe)
add_custom_command(OUTPUT ${VX_TRUST_PROBE32}
  COMMAND ${CMAKE_COMMAND} -E make_directory ${VX_TRUST_BIN}
  COMMAND ${VX_MINGW_PREFIX}-windres --target=pe-i386 -i ${VX_TRUST_SRC}/probe.rc -o ${VX_TRUST_BIN}/probe32_res.o
  COMMAND ${VX_MINGW_PREFIX}-as --32 -o ${VX_TRUST_BIN}/start32.o ${VX_TRUST_SRC}/start32.s
  COMMAND ${VX_MINGW_PREFIX}-ld -m i386pe -T ${VX_TRUST_SRC}/pe32.ld -e _start --subsystem console -s
          -o ${VX_TRUST_PROBE32} ${VX_TRUST_BIN}/start32.o ${VX_TRUST_BIN}/probe32_res.o
  DEPENDS ${VX_TRUST_SRC}/probe.rc ${VX_TRUST_SRC}/start32.s ${VX_TRUST_SRC}/pe32.ld
  COMMENT "mingw-w64: trust_probe32.exe (PE32)"
  VERBATIM)
add_custom_target(mingw_trust_probe32 ALL DEPENDS ${VX_TRUST_PROBE32})

get_target_property(VX_TRUST_PROBE64 mingw_trust_probe VX_OUTPUT)
get_target_property(VX_TRUST_PLAIN64 mingw_trust_plain VX_OUTPUT)

add_test(NAME win32_authenticode_fixtures
         COMMAND bash ${VX_TRUST_SRC}/make_fixtures.sh ${VX_TRUST_BIN}/signed ${VX_TRUST_PROBE64} ${VX_TRUST_PROBE32})
set_tests_properties(win32_authenticode_fixtures PROPERTIES
  FIXTURES_SETUP AuthenticodeFiles LABELS win32 TIMEOUT 120)

# Real signed EFI programs from Debian's archive, fetched by
# scripts/fetch_signed_pe.sh; the test skips what is not there.
if(DEFINED ENV{VEXILOR_SIGNED_PE_CACHE})
  set(VX_SIGNED_PE_DEFAULT "$ENV{VEXILOR_SIGNED_PE_CACHE}")
else()
  set(VX_SIGNED_PE_DEFAULT "$ENV{HOME}/.cache/vexilor/signed-pe")
endif()
set(VEXILOR_SIGNED_PE_CACHE "${VX_SIGNED_PE_DEFAULT}" CACHE PATH
    "Where scripts/fetch_signed_pe.sh keeps the real signed PE files the tests read")

foreach(test win32_test_wintrust win32_test_version)
  add_dependencies(${test} mingw_trust_probe mingw_trust_plain mingw_trust_probe32)
  set_property(TEST ${test} APPEND PROPERTY ENVIRONMENT
    "VX_TRUST_FILES=${VX_TRUST_BIN}/signed"
    "VX_TRUST_PROBE64=${VX_TRUST_PROBE64}"
    "VX_TRUST_PROBE32=${VX_TRUST_PROBE32}"
    "VX_TRUST_PLAIN64=${VX_TRUST_PLAIN64}"
    "VX_SIGNED_PE_DIR=${VEXILOR_SIGNED_PE_CACHE}")
endforeach()
set_property(TEST win32_test_wintrust APPEND PROPERTY FIXTURES_REQUIRED AuthenticodeFiles)
