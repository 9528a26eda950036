# Cross build for 64-bit Windows with Debian's mingw-w64, POSIX thread model: the Windows
# packer needs std::thread, which the win32 model of GCC 12 lacks. winpthread is linked
# statically, so the program still needs no DLL beyond Windows' own.
set(thread_model posix)
include(${CMAKE_CURRENT_LIST_DIR}/mingw-w64-x86_64-common.cmake)
