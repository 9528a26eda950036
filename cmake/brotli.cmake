# Provides the target vantoria_brotlidec: the reference brotli decoder.
#
# Where VANTORIA_BROTLI_SOURCE_DIR holds the library's sources (scripts/fetch-brotli puts
# Debian's source package there), the decoder is compiled from them with this build's
# compiler, which is how the Windows launcher gets it. Otherwise an installed brotli is
# used, through its CMake package or pkg-config.
set(VANTORIA_BROTLI_SOURCE_DIR "" CACHE PATH "Folder with the brotli library's sources (holding c/dec)")

if(NOT VANTORIA_BROTLI_SOURCE_DIR AND CMAKE_CROSSCOMPILING)
  set(default_cache "$ENV{XDG_CACHE_HOME}")
  if(NOT default_cache)
    set(default_cache "$ENV{HOME}/.cache")
  endif()
  if(EXISTS "${default_cache}/vantoria/brotli-1.0.9/c/dec/decode.c")
    set(VANTORIA_BROTLI_SOURCE_DIR "${default_cache}/vantoria/brotli-1.0.9" CACHE PATH "" FORCE)
  endif()
endif()

if(VANTORIA_BROTLI_SOURCE_DIR)
  file(GLOB brotli_sources "${VANTORIA_BROTLI_SOURCE_DIR}/c/common/*.c"
                           "${VANTORIA_BROTLI_SOURCE_DIR}/c/dec/*.c")
  add_library(vantoria_brotlidec STATIC ${brotli_sources})
  target_include_directories(vantoria_brotlidec SYSTEM PUBLIC "${VANTORIA_BROTLI_SOURCE_DIR}/c/include")
  target_compile_options(vantoria_brotlidec PRIVATE -O2 -w
    "-ffile-prefix-map=${VANTORIA_BROTLI_SOURCE_DIR}/=brotli/")
  return()
endif()

find_package(unofficial-brotli CONFIG QUIET)
if(TARGET unofficial::brotli::brotlidec)
  add_library(vantoria_brotlidec INTERFACE)
  target_link_libraries(vantoria_brotlidec INTERFACE unofficial::brotli::brotlidec)
  return()
endif()

find_package(PkgConfig REQUIRED)
pkg_check_modules(BROTLIDEC REQUIRED IMPORTED_TARGET libbrotlidec)
add_library(vantoria_brotlidec INTERFACE)
target_link_libraries(vantoria_brotlidec INTERFACE PkgConfig::BROTLIDEC)
