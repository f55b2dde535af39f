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
add_compile_options(-fexceptions "-ffile-prefix-map=${CMAKE_SOURCE_DIR}=."
                    "-ffile-prefix-map=${CMAKE_BINARY_DIR}=build")
add_link_options(-fexceptions)
# A page is downloaded at every first visit: the smallest code wins over the fastest.
set(CMAKE_CXX_FLAGS_RELEASE "-Oz -DNDEBUG" CACHE STRING "" FORCE)
set(CMAKE_C_FLAGS_RELEASE "-Oz -DNDEBUG" CACHE STRING "" FORCE)
