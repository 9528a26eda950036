# The packer for Windows, vantoria-pack.exe: the same sources as the Linux packer, with
# the Windows file access, the brotli encoder compiled from its sources, and the launcher
# of the Windows build carried inside, so that both packers write the same bytes.
enable_language(ASM)

set(default_cache "$ENV{XDG_CACHE_HOME}")
if(NOT default_cache)
  set(default_cache "$ENV{HOME}/.cache")
endif()
set(VANTORIA_BROTLI_SOURCE_DIR "${default_cache}/vantoria/brotli-1.0.9" CACHE PATH
  "Folder with the brotli library's sources (holding c/enc and c/dec)")
if(NOT EXISTS "${VANTORIA_BROTLI_SOURCE_DIR}/c/enc/encode.c")
  message(FATAL_ERROR "No brotli sources in ${VANTORIA_BROTLI_SOURCE_DIR}: run scripts/fetch-brotli")
endif()
file(GLOB brotli_sources "${VANTORIA_BROTLI_SOURCE_DIR}/c/common/*.c" "${VANTORIA_BROTLI_SOURCE_DIR}/c/dec/*.c"
                         "${VANTORIA_BROTLI_SOURCE_DIR}/c/enc/*.c")
add_library(vantoria_brotli STATIC ${brotli_sources})
target_include_directories(vantoria_brotli SYSTEM PUBLIC "${VANTORIA_BROTLI_SOURCE_DIR}/c/include")
target_compile_options(vantoria_brotli PRIVATE -O2 -w "-ffile-prefix-map=${VANTORIA_BROTLI_SOURCE_DIR}/=brotli/")

include(${CMAKE_CURRENT_LIST_DIR}/launcher_stub.cmake)

set(win_definitions _WIN32_WINNT=0x0A00 WIN32_LEAN_AND_MEAN UNICODE _UNICODE)
add_executable(vantoria-pack ${packer_main_sources} ${packer_library_sources} ${packer_windows_sources}
  ${launcher_stub_source})
target_include_directories(vantoria-pack PRIVATE ${vantoria_include_dirs})
target_compile_definitions(vantoria-pack PRIVATE ${win_definitions} VANTORIA_VERSION="${PROJECT_VERSION}")
target_compile_options(vantoria-pack PRIVATE $<$<COMPILE_LANGUAGE:CXX>:-O2>)
target_link_libraries(vantoria-pack PRIVATE vantoria_brotli shell32)
# One file to copy, reproducible: no DLL beyond Windows' own, no time stamp.
target_link_options(vantoria-pack PRIVATE -static -s -Wl,--no-insert-timestamp
  -Wl,--dynamicbase -Wl,--high-entropy-va -Wl,--nxcompat
  -Wl,--major-subsystem-version,6 -Wl,--minor-subsystem-version,0)

# Its own icon and file properties, given as the packer gives them to a launcher: by the
# host build's program-resources, run on the program just linked (so the host side is built
# first, as for the launcher it carries).
set(VANTORIA_PROGRAM_RESOURCES "${CMAKE_SOURCE_DIR}/build/host/program-resources" CACHE FILEPATH
  "The host build's program-resources, which writes the packer's icon and file properties")
if(NOT EXISTS "${VANTORIA_PROGRAM_RESOURCES}")
  message(FATAL_ERROR "No ${VANTORIA_PROGRAM_RESOURCES}: build the host side first (cmake --build --preset host)")
endif()
file(STRINGS ${CMAKE_SOURCE_DIR}/LICENSE packer_copyright REGEX "^Copyright " LIMIT_COUNT 1)
set(packer_icon ${CMAKE_SOURCE_DIR}/libs/launcher/resources/vantoria.ico)
add_custom_command(TARGET vantoria-pack POST_BUILD
  COMMAND "${VANTORIA_PROGRAM_RESOURCES}" $<TARGET_FILE:vantoria-pack> ${packer_icon}
    --product-name vantoria --description vantoria-pack
    --file-version ${PROJECT_VERSION} --product-version ${PROJECT_VERSION}
    --copyright "${packer_copyright}" --original-filename vantoria-pack.exe
  VERBATIM)
set_property(TARGET vantoria-pack APPEND PROPERTY LINK_DEPENDS "${VANTORIA_PROGRAM_RESOURCES}" ${packer_icon})

# A test program of the end-to-end tests: the spill file on Windows.
add_executable(spill_probe ${CMAKE_SOURCE_DIR}/tests/win/spill_probe.cpp ${pack_dir}/held_streams.cpp
  ${pack_dir}/pack_names.cpp ${pack_dir}/file_io.cpp ${pack_dir}/file_io_win.cpp ${payload_dir}/utf.cpp
  ${payload_dir}/windows_names.cpp)
target_include_directories(spill_probe PRIVATE ${vantoria_include_dirs})
target_compile_definitions(spill_probe PRIVATE ${win_definitions})
target_compile_options(spill_probe PRIVATE -O2)
target_link_libraries(spill_probe PRIVATE shell32)
target_link_options(spill_probe PRIVATE -static -s -Wl,--no-insert-timestamp)
set_target_properties(spill_probe PROPERTIES RUNTIME_OUTPUT_DIRECTORY ${CMAKE_BINARY_DIR}/tests)
