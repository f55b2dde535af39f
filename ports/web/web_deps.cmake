# web_deps.cmake — libjpeg as WebAssembly, from the prefix that ports/web/deps.sh fills.
set(VALMORO_WEB_DEPS "" CACHE PATH "Prefix of the WebAssembly libraries (ports/web/deps.sh)")
if(NOT EXISTS "${VALMORO_WEB_DEPS}/lib/libjpeg.a")
  message(FATAL_ERROR "VALMORO_WEB_DEPS must name the prefix that ports/web/deps.sh filled "
                      "(got \"${VALMORO_WEB_DEPS}\"); make web does both")
endif()
add_library(JPEG::JPEG STATIC IMPORTED)
set_target_properties(JPEG::JPEG PROPERTIES
  IMPORTED_LOCATION "${VALMORO_WEB_DEPS}/lib/libjpeg.a"
  INTERFACE_INCLUDE_DIRECTORIES "${VALMORO_WEB_DEPS}/include")
# C++ exceptions carry the picture loader's errors to the game, as on the desktop; no build path
# goes into the output, so that every clone builds the same bytes.
# Catching costs every call that might throw a detour through JavaScript, and Asyncify then has
# to instrument each caller: only the functions that catch may (the program's entry, the
# engine's loading of its bitmaps, the page's decoding of a stored picture).  An exception goes
# through the frames between without their destructors: only a failed start does that.
set(VALMORO_WEB_CATCHING
    "-sEXCEPTION_CATCHING_ALLOWED=['main','_ZN8TRullamo4InitERKNSt3__212basic_stringIcNS0_11char_traitsIcEENS0_9allocatorIcEEEERKNS0_5arrayIPN2tk6TImageELm3EEESF_RKNS9_ISC_Lm5EEESC_','_ZN2tk6detail7DecodedERKNS_8TPictureE']")
add_compile_options(-fexceptions "${VALMORO_WEB_CATCHING}" "-ffile-prefix-map=${CMAKE_SOURCE_DIR}=."
                    "-ffile-prefix-map=${CMAKE_BINARY_DIR}=build")
add_link_options(-fexceptions "${VALMORO_WEB_CATCHING}")
# Optimised for speed, not size: the browser compiles each function on its first call, on the
# way to the first frame, and code built for size came out larger once Asyncify had instrumented
# it, and slower to start (bench/RESULTS.md).
set(CMAKE_CXX_FLAGS_RELEASE "-O2 -DNDEBUG" CACHE STRING "" FORCE)
set(CMAKE_C_FLAGS_RELEASE "-O2 -DNDEBUG" CACHE STRING "" FORCE)
