# Cross-compiles native 64-bit Windows executables with MinGW-w64 (Debian
# package g++-mingw-w64-x86-64-posix); ctest runs them under Wine.
set(CMAKE_SYSTEM_NAME Windows)
set(CMAKE_SYSTEM_PROCESSOR x86_64)

set(KUMV_MINGW_PREFIX x86_64-w64-mingw32)
set(CMAKE_C_COMPILER ${KUMV_MINGW_PREFIX}-gcc-posix)
set(CMAKE_CXX_COMPILER ${KUMV_MINGW_PREFIX}-g++-posix)
set(CMAKE_RC_COMPILER ${KUMV_MINGW_PREFIX}-windres)

set(CMAKE_FIND_ROOT_PATH /usr/${KUMV_MINGW_PREFIX})
set(CMAKE_FIND_ROOT_PATH_MODE_PROGRAM NEVER)
set(CMAKE_FIND_ROOT_PATH_MODE_LIBRARY ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_INCLUDE ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_PACKAGE ONLY)

# Fully static: with only -static-libgcc -static-libstdc++ the executables
# still need libwinpthread-1.dll, which Wine cannot find.
set(CMAKE_EXE_LINKER_FLAGS_INIT -static)

find_program(KUMV_WINE NAMES wine wine64)
if(KUMV_WINE)
  set(CMAKE_CROSSCOMPILING_EMULATOR ${KUMV_WINE})
endif()
