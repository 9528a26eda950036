# What both cross builds for 64-bit Windows share; the toolchain file that includes it sets
# `thread_model` (win32 or posix) first.
set(CMAKE_SYSTEM_NAME Windows)
set(CMAKE_SYSTEM_PROCESSOR x86_64)
set(triple x86_64-w64-mingw32)
# The plain names serve as a fallback for the win32 model (scripts/setup points them at it).
if(thread_model STREQUAL "win32")
  set(plain_c ${triple}-gcc)
  set(plain_cxx ${triple}-g++)
endif()
find_program(CMAKE_C_COMPILER NAMES ${triple}-gcc-${thread_model} ${plain_c} REQUIRED)
find_program(CMAKE_CXX_COMPILER NAMES ${triple}-g++-${thread_model} ${plain_cxx} REQUIRED)
set(CMAKE_ASM_COMPILER ${CMAKE_C_COMPILER})
find_program(CMAKE_RC_COMPILER NAMES ${triple}-windres REQUIRED)
set(CMAKE_FIND_ROOT_PATH /usr/${triple})
set(CMAKE_FIND_ROOT_PATH_MODE_PROGRAM NEVER)
set(CMAKE_FIND_ROOT_PATH_MODE_LIBRARY ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_INCLUDE ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_PACKAGE ONLY)
