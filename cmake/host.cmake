# The host side: the packer, the unit tests of the portable logic (with sanitizers) and
# the benchmarks.
find_package(PkgConfig REQUIRED)
pkg_check_modules(BROTLI REQUIRED IMPORTED_TARGET libbrotlienc libbrotlidec)

# The packer links only the part of the portable logic that it uses.
add_library(vantoria_pack_library STATIC ${packer_library_sources})
target_include_directories(vantoria_pack_library PUBLIC ${portable_dir} ${CMAKE_SOURCE_DIR}/tools/pack)
target_compile_options(vantoria_pack_library PRIVATE -O2)
target_link_libraries(vantoria_pack_library PUBLIC PkgConfig::BROTLI)

find_package(Threads REQUIRED)
add_executable(vantoria-pack ${packer_main_sources})
target_compile_options(vantoria-pack PRIVATE -O2)
target_compile_definitions(vantoria-pack PRIVATE VANTORIA_VERSION="${PROJECT_VERSION}")
target_link_libraries(vantoria-pack PRIVATE vantoria_pack_library Threads::Threads)

if(VANTORIA_TOOLS_ONLY)
  return()
endif()

# All the portable logic, the packer's included, for the benchmarks and (with
# AddressSanitizer and UBSan) for the unit tests.
set(portable_host_sources ${portable_sources} ${host_stand_in_sources} ${packer_own_sources})
add_library(vantoria_portable STATIC ${portable_host_sources})
target_include_directories(vantoria_portable PUBLIC ${portable_dir} ${CMAKE_SOURCE_DIR}/tools/pack)
target_compile_options(vantoria_portable PRIVATE -O2)
target_link_libraries(vantoria_portable PUBLIC PkgConfig::BROTLI)

set(sanitize -fsanitize=address,undefined -fno-sanitize-recover=all -fno-omit-frame-pointer)
add_library(vantoria_portable_checked STATIC ${portable_host_sources})
target_include_directories(vantoria_portable_checked PUBLIC ${portable_dir} ${CMAKE_SOURCE_DIR}/tools/pack)
target_compile_options(vantoria_portable_checked PUBLIC ${sanitize})
target_link_options(vantoria_portable_checked PUBLIC ${sanitize})
target_link_libraries(vantoria_portable_checked PUBLIC PkgConfig::BROTLI)

find_package(GTest REQUIRED)
find_package(OpenSSL REQUIRED)
enable_testing()
include(GoogleTest)
add_executable(unit_tests ${unit_test_sources})
target_link_libraries(unit_tests PRIVATE vantoria_portable_checked GTest::gtest_main OpenSSL::Crypto)
gtest_discover_tests(unit_tests DISCOVERY_TIMEOUT 60)

find_package(benchmark REQUIRED)
foreach(source ${benchmark_sources})
  get_filename_component(name ${source} NAME_WE)
  add_executable(${name} ${source})
  target_compile_options(${name} PRIVATE -O2)
  target_link_libraries(${name} PRIVATE vantoria_portable benchmark::benchmark OpenSSL::Crypto Threads::Threads)
endforeach()
