# The Windows side: the launcher without a payload, the sample application, and the
# small Windows programs the end-to-end tests drive it with.
enable_language(RC)
include(${CMAKE_CURRENT_LIST_DIR}/brotli.cmake)

set(win_definitions _WIN32_WINNT=0x0A00 WIN32_LEAN_AND_MEAN UNICODE _UNICODE)
# Reproducible, hardened images: no time stamp, ASLR with high-entropy addresses, NX.
set(win_link_options -static -s
  -Wl,--no-insert-timestamp
  -Wl,--dynamicbase -Wl,--high-entropy-va -Wl,--nxcompat
  -Wl,--major-subsystem-version,6 -Wl,--minor-subsystem-version,0)

# The packer copies the launcher into every packed application, so it is built for size:
# -Oz, one section per function for --gc-sections, and neither exceptions nor their tables,
# since nothing in it throws (a failed allocation and the C++ library's misuse reports end
# the run with the fatal report). The hot paths - MD5, decoding with its buffers, and the
# Brotli decoder - stay at -O2. Neither IPA-SRA clones nor constructors made into one local
# clone for size: each unit would otherwise carry its own local copies of the string
# library's inline functions (reduced to its arguments) and of the strings' constructors.
set(launcher_size_options -Oz -ffunction-sections -fno-exceptions -fno-rtti -fno-asynchronous-unwind-tables -fno-ipa-sra -fno-declone-ctor-dtor)
set(launcher_hot_sources ${payload_dir}/md5.cpp ${payload_dir}/md5_lanes.cpp ${payload_dir}/stream_decoder.cpp
  ${launcher_dir}/decompress.cpp ${launcher_dir}/buffer_pool.cpp)
set_source_files_properties(${launcher_hot_sources} PROPERTIES COMPILE_OPTIONS "-O2;-fipa-sra")
# The eight-lane rounds stay at -Oz: measured, smaller and no slower there (3.2 GB/s natively
# against 2.9 at -O2), unlike the four-lane ones (1.1 against 1.5).

# The decoder's static dictionary would be half the launcher: it is left out of the decoder
# and carried compressed instead (cmake/pack_dictionary.py), decoded by the first run that
# has a file to write.
if(NOT VANTORIA_BROTLI_SOURCE_DIR)
  message(FATAL_ERROR "The launcher needs the brotli decoder's sources: run scripts/fetch-brotli, "
    "or set VANTORIA_BROTLI_SOURCE_DIR")
endif()
target_compile_definitions(vantoria_brotlidec PRIVATE BROTLI_EXTERNAL_DICTIONARY_DATA)
target_compile_options(vantoria_brotlidec PRIVATE -ffunction-sections -fno-asynchronous-unwind-tables)
find_package(Python3 REQUIRED COMPONENTS Interpreter)
set(packed_dictionary_path ${CMAKE_BINARY_DIR}/brotli_dictionary.br)
add_custom_command(OUTPUT ${packed_dictionary_path}
  COMMAND ${Python3_EXECUTABLE} ${CMAKE_CURRENT_LIST_DIR}/pack_dictionary.py
    ${VANTORIA_BROTLI_SOURCE_DIR}/c/common/dictionary.c ${packed_dictionary_path}
  DEPENDS ${CMAKE_CURRENT_LIST_DIR}/pack_dictionary.py ${VANTORIA_BROTLI_SOURCE_DIR}/c/common/dictionary.c
  COMMENT "Compressing the Brotli dictionary")
# The path becomes a quoted assembler string, as for the packer's copy of the launcher.
if(packed_dictionary_path MATCHES "[\n\r]")
  message(FATAL_ERROR "The build folder's path may not hold a line break: ${CMAKE_BINARY_DIR}")
endif()
string(REPLACE "\\" "\\\\" packed_dictionary_asm_path "${packed_dictionary_path}")
string(REPLACE "\"" "\\\"" packed_dictionary_asm_path "${packed_dictionary_asm_path}")
set(packed_dictionary_source ${CMAKE_BINARY_DIR}/brotli_dictionary_gnu.s)
configure_file(${launcher_dir}/brotli_dictionary_gnu.s.in ${packed_dictionary_source} @ONLY)
set_source_files_properties(${packed_dictionary_source} PROPERTIES OBJECT_DEPENDS ${packed_dictionary_path})
enable_language(ASM)

add_library(vantoria_core STATIC ${portable_sources} ${windows_sources} ${launcher_windows_sources}
  ${packed_dictionary_source})
target_include_directories(vantoria_core PUBLIC ${vantoria_include_dirs})
target_include_directories(vantoria_core SYSTEM PRIVATE ${VANTORIA_BROTLI_SOURCE_DIR}/c)
target_compile_definitions(vantoria_core PUBLIC ${win_definitions})
target_compile_options(vantoria_core PRIVATE $<$<COMPILE_LANGUAGE:CXX>:${launcher_size_options}>)
# Each function's section aligned to one byte rather than 16, which the assembler would pad
# every one of them to, and each string literal kept once for all units (cmake/pack_code.py).
set(launcher_code_packer ${Python3_EXECUTABLE} ${CMAKE_CURRENT_LIST_DIR}/pack_code.py)
set_target_properties(vantoria_core PROPERTIES CXX_COMPILER_LAUNCHER "${launcher_code_packer}")
set_property(SOURCE ${portable_sources} ${windows_sources} ${launcher_windows_sources} ${launcher_main_sources}
  APPEND PROPERTY OBJECT_DEPENDS ${CMAKE_CURRENT_LIST_DIR}/pack_code.py)
target_link_libraries(vantoria_core PUBLIC vantoria_brotlidec)

# --- the launcher and the sample application -----------------------------------------------
# The launcher is built once, without a payload: the packer writes each packed launcher
# from it, adding the payload image as a section of its own.
add_executable(launcher WIN32
  ${launcher_main_sources}
  ${launcher_dir}/resources/launcher.rc)
set_target_properties(launcher PROPERTIES OUTPUT_NAME vantoria-launcher)
target_compile_options(launcher PRIVATE $<$<COMPILE_LANGUAGE:CXX>:${launcher_size_options}>)
set_target_properties(launcher PROPERTIES CXX_COMPILER_LAUNCHER "${launcher_code_packer}")
target_link_libraries(launcher PRIVATE vantoria_core)
# Sections aligned to pages in the file too, so that the loader can map the payload
# section straight from the file instead of reading all of it in at start (Wine does the
# latter for any smaller file alignment, which costs the whole image in time and memory).
# That costs every section whole pages, so the launcher's own link script merges the small
# ones into their neighbours (given to the driver as -TPATH, which a comma in the path
# cannot split as it would -Wl,-T,PATH).
target_link_options(launcher PRIVATE ${win_link_options} -Wl,--file-alignment,0x1000
  -Wl,--gc-sections -T${CMAKE_CURRENT_LIST_DIR}/launcher.ld)
set_target_properties(launcher PROPERTIES LINK_DEPENDS ${CMAKE_CURRENT_LIST_DIR}/launcher.ld)

add_executable(hello ${CMAKE_SOURCE_DIR}/samples/hello/hello.c)
target_compile_definitions(hello PRIVATE ${win_definitions})
target_link_options(hello PRIVATE -municode ${win_link_options})

# The sample application's folder; the host build packs it.
set(demo_app ${CMAKE_BINARY_DIR}/demo-app)
add_custom_command(OUTPUT ${CMAKE_BINARY_DIR}/demo-app.stamp
  COMMAND ${CMAKE_COMMAND} -E rm -rf ${demo_app}
  COMMAND ${CMAKE_COMMAND} -E make_directory ${demo_app}/data
  COMMAND ${CMAKE_COMMAND} -E copy $<TARGET_FILE:hello> ${demo_app}/vantoria.exe
  COMMAND ${CMAKE_COMMAND} -E copy ${CMAKE_SOURCE_DIR}/samples/hello/readme.txt ${demo_app}/readme.txt
  COMMAND ${CMAKE_COMMAND} -E copy ${CMAKE_SOURCE_DIR}/samples/hello/data/greeting.txt ${demo_app}/data/greeting.txt
  COMMAND ${CMAKE_COMMAND} -E touch ${CMAKE_BINARY_DIR}/demo-app.stamp
  DEPENDS hello ${CMAKE_SOURCE_DIR}/samples/hello/readme.txt ${CMAKE_SOURCE_DIR}/samples/hello/data/greeting.txt
  COMMENT "Assembling the demo application")
add_custom_target(demo_app ALL DEPENDS ${CMAKE_BINARY_DIR}/demo-app.stamp)

# --- Windows programs of the end-to-end tests --------------------------------------------
foreach(source ${windows_test_program_sources})
  get_filename_component(name ${source} NAME_WE)
  add_executable(${name} ${source})
  target_compile_definitions(${name} PRIVATE ${win_definitions})
  target_link_options(${name} PRIVATE -municode ${win_link_options})
  if(source MATCHES "\\.cpp$")
    target_link_libraries(${name} PRIVATE vantoria_core)
  endif()
  target_link_libraries(${name} PRIVATE shell32 version)
  set_target_properties(${name} PROPERTIES RUNTIME_OUTPUT_DIRECTORY ${CMAKE_BINARY_DIR}/tests)
endforeach()
