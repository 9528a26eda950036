# The host side: the packer, the unit tests of the portable logic (with sanitizers) and
# the benchmarks.
find_package(PkgConfig REQUIRED)
pkg_check_modules(BROTLI REQUIRED IMPORTED_TARGET libbrotlienc libbrotlidec)

# The packer is one file to copy: brotli goes into it statically. It links only the part
# of the portable logic that it uses.
foreach(part brotlienc brotlidec brotlicommon)
  find_library(${part}_static NAMES lib${part}.a REQUIRED)
  list(APPEND brotli_static ${${part}_static})
endforeach()
add_library(vantoria_pack_library STATIC ${packer_library_sources} ${packer_posix_sources})
target_include_directories(vantoria_pack_library PUBLIC ${vantoria_include_dirs})
target_include_directories(vantoria_pack_library SYSTEM PUBLIC ${BROTLI_INCLUDE_DIRS})
target_compile_options(vantoria_pack_library PRIVATE -O2)
target_link_libraries(vantoria_pack_library PUBLIC ${brotli_static})

# The packer carries the launcher built by the Windows side, which therefore comes first.
include(${CMAKE_CURRENT_LIST_DIR}/launcher_stub.cmake)

find_package(Threads REQUIRED)
add_executable(vantoria-pack ${packer_main_sources} ${launcher_stub_source})
target_compile_options(vantoria-pack PRIVATE $<$<COMPILE_LANGUAGE:CXX>:-O2>)
target_compile_definitions(vantoria-pack PRIVATE VANTORIA_VERSION="${PROJECT_VERSION}")
target_link_libraries(vantoria-pack PRIVATE vantoria_pack_library Threads::Threads)
option(VANTORIA_STATIC_PACKER "Link the packer fully statically and stripped, to run on any Linux" OFF)
if(VANTORIA_STATIC_PACKER)
  # No library floor: glibc goes in too, which is fine while the packer uses no name
  # service, dlopen or locale loading (the link would warn about each).
  target_link_options(vantoria-pack PRIVATE -static -s)
else()
  # One file to copy: no library beyond glibc.
  target_link_options(vantoria-pack PRIVATE -static-libstdc++ -static-libgcc)
endif()

# Run by the Windows packer's build on the program it links (cmake/packer_windows.cmake).
add_executable(program-resources ${program_resources_main_sources})
target_compile_options(program-resources PRIVATE -O2)
target_link_libraries(program-resources PRIVATE vantoria_pack_library)

# What a user gets: the packer, its manual page and the texts written for its user (the
# release's README, the user's documents, the licences; the brotli licence from the brotli
# sources that scripts/fetch-brotli keeps, where they are). The contributor's documents stay
# in the source tree.
include(GNUInstallDirs)
install(TARGETS vantoria-pack RUNTIME DESTINATION ${CMAKE_INSTALL_BINDIR})
install(FILES ${CMAKE_SOURCE_DIR}/packaging/vantoria-pack.1 DESTINATION ${CMAKE_INSTALL_MANDIR}/man1)
set(default_cache "$ENV{XDG_CACHE_HOME}")
if(NOT default_cache)
  set(default_cache "$ENV{HOME}/.cache")
endif()
set(VANTORIA_BROTLI_LICENSE "${default_cache}/vantoria/brotli-1.0.9/LICENSE" CACHE FILEPATH
  "The brotli library's licence text, installed with the packer")
install(FILES ${CMAKE_SOURCE_DIR}/packaging/README.md ${CMAKE_SOURCE_DIR}/LICENSE
  ${CMAKE_SOURCE_DIR}/packaging/copyright DESTINATION ${CMAKE_INSTALL_DOCDIR})
set(user_docs ci format list-json packing signing using)
list(TRANSFORM user_docs PREPEND ${CMAKE_SOURCE_DIR}/docs/)
list(TRANSFORM user_docs APPEND .md)
install(FILES ${user_docs} DESTINATION ${CMAKE_INSTALL_DOCDIR}/docs)
if(EXISTS "${VANTORIA_BROTLI_LICENSE}")
  install(FILES "${VANTORIA_BROTLI_LICENSE}" DESTINATION ${CMAKE_INSTALL_DOCDIR} RENAME LICENSE.brotli)
else()
  install(CODE "message(FATAL_ERROR \"No brotli licence at ${VANTORIA_BROTLI_LICENSE}: run scripts/fetch-brotli\")")
endif()

if(VANTORIA_TOOLS_ONLY)
  return()
endif()

# The sample application, packed: a bare image and a launcher written by the packer.
set(demo_app ${VANTORIA_WINDOWS_BUILD}/demo-app)
set(demo_payload ${CMAKE_BINARY_DIR}/demo-payload.bin)
set(demo_launcher ${CMAKE_BINARY_DIR}/demo.exe)
add_custom_command(OUTPUT ${demo_payload} ${demo_launcher}
  COMMAND vantoria-pack ${demo_app} vantoria.exe -o ${demo_payload} --image-only
  COMMAND vantoria-pack ${demo_app} vantoria.exe -o ${demo_launcher}
  DEPENDS vantoria-pack ${VANTORIA_WINDOWS_BUILD}/demo-app.stamp
  COMMENT "Packing the demo application")
add_custom_target(demo ALL DEPENDS ${demo_payload} ${demo_launcher})

# All the portable logic, the packer's included, for the benchmarks and (with
# AddressSanitizer and UBSan) for the unit tests.
set(portable_host_sources ${portable_sources} ${host_stand_in_sources} ${packer_own_sources} ${packer_posix_sources})
add_library(vantoria_portable STATIC ${portable_host_sources})
target_include_directories(vantoria_portable PUBLIC ${vantoria_include_dirs})
target_compile_options(vantoria_portable PRIVATE -O2)
target_link_libraries(vantoria_portable PUBLIC PkgConfig::BROTLI)

set(sanitize -fsanitize=address,undefined -fno-sanitize-recover=all -fno-omit-frame-pointer)
add_library(vantoria_portable_checked STATIC ${portable_host_sources})
target_include_directories(vantoria_portable_checked PUBLIC ${vantoria_include_dirs})
target_compile_options(vantoria_portable_checked PUBLIC ${sanitize})
target_link_options(vantoria_portable_checked PUBLIC ${sanitize})
target_link_libraries(vantoria_portable_checked PUBLIC PkgConfig::BROTLI)

find_package(GTest REQUIRED)
find_package(OpenSSL REQUIRED)
find_package(ZLIB REQUIRED)  # an independent CRC for the tests' PNG pictures
enable_testing()
include(GoogleTest)
add_executable(unit_tests ${unit_test_sources})
target_link_libraries(unit_tests PRIVATE vantoria_portable_checked GTest::gtest_main OpenSSL::Crypto ZLIB::ZLIB)
gtest_discover_tests(unit_tests DISCOVERY_TIMEOUT 60)

find_package(benchmark REQUIRED)
foreach(source ${benchmark_sources})
  get_filename_component(name ${source} NAME_WE)
  add_executable(${name} ${source})
  target_compile_options(${name} PRIVATE -O2)
  target_link_libraries(${name} PRIVATE vantoria_portable benchmark::benchmark OpenSSL::Crypto Threads::Threads)
endforeach()
