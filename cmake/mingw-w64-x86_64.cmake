# Cross build for 64-bit Windows with Debian's mingw-w64 (win32 thread model).
set(thread_model win32)
include(${CMAKE_CURRENT_LIST_DIR}/mingw-w64-x86_64-common.cmake)
