# mingw-w64.cmake — CMake toolchain for 64-bit Windows with Debian's MinGW-w64 cross compilers.
#
# Libraries are looked up in the prefix that ports/windows/deps.sh fills (VALMORO_WINDOWS_DEPS,
# by default build-windows/deps/prefix in the source tree) and in the MinGW-w64 system root only,
# never among the host's Linux libraries.
set(CMAKE_SYSTEM_NAME Windows)
set(CMAKE_SYSTEM_PROCESSOR AMD64)

set(VALMORO_MINGW x86_64-w64-mingw32)
# The posix-threads flavour, so that std::thread and std::mutex are there should the game want them.
set(CMAKE_C_COMPILER ${VALMORO_MINGW}-gcc-posix)
set(CMAKE_CXX_COMPILER ${VALMORO_MINGW}-g++-posix)
set(CMAKE_RC_COMPILER ${VALMORO_MINGW}-windres)
set(CMAKE_ASM_NASM_COMPILER nasm)

if(NOT VALMORO_WINDOWS_DEPS)
  if(DEFINED ENV{VALMORO_WINDOWS_DEPS})
    set(VALMORO_WINDOWS_DEPS $ENV{VALMORO_WINDOWS_DEPS})
  else()
    get_filename_component(VALMORO_WINDOWS_DEPS ${CMAKE_CURRENT_LIST_DIR}/../../build-windows/deps/prefix
                           ABSOLUTE)
  endif()
endif()
# try_compile projects read this file again; hand them the same prefix.
list(APPEND CMAKE_TRY_COMPILE_PLATFORM_VARIABLES VALMORO_WINDOWS_DEPS)

set(CMAKE_FIND_ROOT_PATH /usr/${VALMORO_MINGW} ${VALMORO_WINDOWS_DEPS})
set(CMAKE_PREFIX_PATH ${VALMORO_WINDOWS_DEPS})
set(CMAKE_FIND_ROOT_PATH_MODE_PROGRAM NEVER)
set(CMAKE_FIND_ROOT_PATH_MODE_LIBRARY ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_INCLUDE ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_PACKAGE ONLY)
