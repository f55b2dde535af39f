# mingw-w64.cmake — CMake toolchain for 64-bit Windows with Debian's MinGW-w64 cross compilers.
#
# Libraries are looked up in the prefix that ports/windows/deps.sh fills (the folder
# VALMORO_WINDOWS_DEPS, by default build-windows/deps in the source tree, holds it as prefix/)
# and in the MinGW-w64 system root only, never among the host's Linux libraries.  The game and
# the libraries are built alike: hardened, and free of time stamps and build folders, so that
# every build gives the same bytes.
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
    get_filename_component(VALMORO_WINDOWS_DEPS ${CMAKE_CURRENT_LIST_DIR}/../../build-windows/deps
                           ABSOLUTE)
  endif()
endif()
set(VALMORO_WINDOWS_PREFIX ${VALMORO_WINDOWS_DEPS}/prefix)
# try_compile projects read this file again; hand them the same folder.
list(APPEND CMAKE_TRY_COMPILE_PLATFORM_VARIABLES VALMORO_WINDOWS_DEPS)

set(CMAKE_FIND_ROOT_PATH /usr/${VALMORO_MINGW} ${VALMORO_WINDOWS_PREFIX})
set(CMAKE_PREFIX_PATH ${VALMORO_WINDOWS_PREFIX})
set(CMAKE_FIND_ROOT_PATH_MODE_PROGRAM NEVER)
set(CMAKE_FIND_ROOT_PATH_MODE_LIBRARY ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_INCLUDE ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_PACKAGE ONLY)

# Hardening.  ld already makes every image relocatable with high-entropy ASLR and marks it DEP
# compatible.  On top: a stack protector with a canary drawn at start-up (GCC's libssp, which
# the link adds by itself for this flag), and _FORTIFY_SOURCE's checked string and memory
# functions (also libssp's).  The flags go on the link line as well, so that it pulls libssp in.
set(VALMORO_HARDENING "-fstack-protector-strong -D_FORTIFY_SOURCE=2")
# The same bytes from every build: source and build folders leave no trace in the code
# (__FILE__ of assertions), and the PE header holds no time stamp.
set(VALMORO_NO_PATHS
    "-ffile-prefix-map=${CMAKE_SOURCE_DIR}=src -ffile-prefix-map=${CMAKE_BINARY_DIR}=build")
set(CMAKE_C_FLAGS_INIT "${VALMORO_HARDENING} ${VALMORO_NO_PATHS}")
set(CMAKE_CXX_FLAGS_INIT "${VALMORO_HARDENING} ${VALMORO_NO_PATHS}")
# -static: libgcc, libstdc++, winpthread and libssp are linked into each program and DLL, so
# that only SDL2.dll ships beside valmoro.exe.  Import libraries of DLLs stay what they are.
set(CMAKE_EXE_LINKER_FLAGS_INIT "-static -Wl,--no-insert-timestamp")
set(CMAKE_SHARED_LINKER_FLAGS_INIT "-static -Wl,--no-insert-timestamp")
