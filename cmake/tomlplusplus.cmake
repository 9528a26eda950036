# toml++, the header-only TOML reader of the config file. Its headers come from the build
# machine's /usr/include/toml++; a folder holding only a link to them is put on the include
# path, so that the Windows build finds toml++ and none of the machine's other headers.
set(VANTORIA_TOMLPLUSPLUS_DIR "/usr/include/toml++" CACHE PATH "Folder of toml++'s headers (holding toml.h)")
if(NOT EXISTS "${VANTORIA_TOMLPLUSPLUS_DIR}/toml.h")
  message(FATAL_ERROR "No toml++ in ${VANTORIA_TOMLPLUSPLUS_DIR}: install libtomlplusplus-dev (scripts/setup)")
endif()
set(vantoria_toml_include "${CMAKE_BINARY_DIR}/toml-include")
file(MAKE_DIRECTORY "${vantoria_toml_include}")
file(CREATE_LINK "${VANTORIA_TOMLPLUSPLUS_DIR}" "${vantoria_toml_include}/toml++" SYMBOLIC)
# Only the config file's reader includes it.
set_source_files_properties(${pack_dir}/pack_config.cpp PROPERTIES COMPILE_OPTIONS "-isystem;${vantoria_toml_include}")
