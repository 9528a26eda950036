# Generates the assembler source that takes VANTORIA_LAUNCHER_STUB into the packer:
# sets launcher_stub_source. The path becomes a quoted assembler string, so that no
# character in it (a "//", a folder named like a macro) changes what is taken in.
enable_language(ASM)
if(VANTORIA_LAUNCHER_STUB MATCHES "[\n\r]")
  message(FATAL_ERROR "The launcher's path may not hold a line break: ${VANTORIA_LAUNCHER_STUB}")
endif()
string(REPLACE "\\" "\\\\" stub_path "${VANTORIA_LAUNCHER_STUB}")
string(REPLACE "\"" "\\\"" stub_path "${stub_path}")
if(CMAKE_SYSTEM_NAME STREQUAL "Windows")
  set(stub_section ".rdata,\"dr\"")
  set(stub_trailer "")
else()
  set(stub_section ".rodata")
  set(stub_trailer "    .section .note.GNU-stack,\"\",@progbits")
endif()
set(launcher_stub_source ${CMAKE_BINARY_DIR}/launcher_stub_gnu.s)
configure_file(${CMAKE_SOURCE_DIR}/tools/pack/launcher_stub_gnu.s.in ${launcher_stub_source} @ONLY)
set_source_files_properties(${launcher_stub_source} PROPERTIES OBJECT_DEPENDS "${VANTORIA_LAUNCHER_STUB}")
