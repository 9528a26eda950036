# The host side: the packer, the unit tests of the portable logic (with sanitizers) and
# the benchmarks.
find_package(PkgConfig REQUIRED)
pkg_check_modules(BROTLI REQUIRED IMPORTED_TARGET libbrotlienc libbrotlidec)

set(portable_host_sources ${portable_sources} ${portable_dir}/messages_host.cpp)
file(GLOB pack_library_sources CONFIGURE_DEPENDS ${CMAKE_SOURCE_DIR}/tools/pack/*.cpp)
list(FILTER pack_library_sources EXCLUDE REGEX "/vantoria_pack\\.cpp$")

add_library(vantoria_portable STATIC ${portable_host_sources} ${pack_library_sources})
target_include_directories(vantoria_portable PUBLIC ${portable_dir} ${CMAKE_SOURCE_DIR}/tools/pack)
target_compile_options(vantoria_portable PRIVATE -O2)
target_link_libraries(vantoria_portable PUBLIC PkgConfig::BROTLI)

find_package(Threads REQUIRED)
add_executable(vantoria-pack ${CMAKE_SOURCE_DIR}/tools/pack/vantoria_pack.cpp)
target_compile_options(vantoria-pack PRIVATE -O2)
target_compile_definitions(vantoria-pack PRIVATE VANTORIA_VERSION="${PROJECT_VERSION}")
target_link_libraries(vantoria-pack PRIVATE vantoria_portable Threads::Threads)

if(VANTORIA_TOOLS_ONLY)
  return()
endif()

# The same logic again, built with AddressSanitizer and UBSan for the unit tests.
set(sanitize -fsanitize=address,undefined -fno-sanitize-recover=all -fno-omit-frame-pointer)
add_library(vantoria_portable_checked STATIC ${portable_host_sources} ${pack_library_sources})
target_include_directories(vantoria_portable_checked PUBLIC ${portable_dir} ${CMAKE_SOURCE_DIR}/tools/pack)
target_compile_options(vantoria_portable_checked PUBLIC ${sanitize})
target_link_options(vantoria_portable_checked PUBLIC ${sanitize})
target_link_libraries(vantoria_portable_checked PUBLIC PkgConfig::BROTLI)

find_package(GTest REQUIRED)
find_package(OpenSSL REQUIRED)
find_package(ZLIB REQUIRED)  # an independent CRC for the tests' PNG pictures
enable_testing()
include(GoogleTest)
file(GLOB unit_test_sources CONFIGURE_DEPENDS ${CMAKE_SOURCE_DIR}/tests/unit/*_test.cpp)
add_executable(unit_tests ${unit_test_sources})
target_link_libraries(unit_tests PRIVATE vantoria_portable_checked GTest::gtest_main OpenSSL::Crypto ZLIB::ZLIB)
gtest_discover_tests(unit_tests DISCOVERY_TIMEOUT 60)

find_package(benchmark REQUIRED)
file(GLOB bench_sources CONFIGURE_DEPENDS ${CMAKE_SOURCE_DIR}/bench/*_bench.cpp)
foreach(source ${bench_sources})
  get_filename_component(name ${source} NAME_WE)
  add_executable(${name} ${source})
  target_compile_options(${name} PRIVATE -O2)
  target_link_libraries(${name} PRIVATE vantoria_portable benchmark::benchmark OpenSSL::Crypto Threads::Threads)
endforeach()
