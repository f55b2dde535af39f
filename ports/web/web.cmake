# web.cmake — valmoro.js and valmoro.wasm, and VALMORO_WEB_SITE: the folder of static files that
# any web host can serve as it is (index.html, the program, the icon, Datamappe beside it).
set(VALMORO_WEB_SITE "${CMAKE_BINARY_DIR}/site" CACHE PATH "Where the page's files go")
set(web ${CMAKE_SOURCE_DIR}/toolkit/web)

set_target_properties(valmoro PROPERTIES SUFFIX ".js")
# The game keeps its blocking shape: Asyncify suspends it in the page's waits (page.h) and lets
# the page run meanwhile.
target_link_options(valmoro PRIVATE
  -sASYNCIFY
  "-sASYNCIFY_IMPORTS=['valmoro_wait_event','valmoro_sleep_until','valmoro_message']"
  -sASYNCIFY_STACK_SIZE=65536
  -sENVIRONMENT=web
  -sMALLOC=emmalloc
  -sDISABLE_EXCEPTION_CATCHING=0
  -sINCOMING_MODULE_JS_API=['preRun','onAbort','print','printErr']
  --js-library ${web}/library.js
  --pre-js ${web}/datamappe.js
  # The link optimises too (wasm-opt, a minified loader): most of what a player downloads.
  $<$<CONFIG:Release>:-Oz>)
set_property(TARGET valmoro APPEND PROPERTY LINK_DEPENDS ${web}/library.js ${web}/datamappe.js)

file(GLOB_RECURSE VALMORO_DATA_FILES RELATIVE ${CMAKE_SOURCE_DIR}/Datamappe
     CONFIGURE_DEPENDS ${CMAKE_SOURCE_DIR}/Datamappe/*.bmp)
list(SORT VALMORO_DATA_FILES)
list(JOIN VALMORO_DATA_FILES "\n" VALMORO_DATA_LIST)
file(WRITE ${CMAKE_BINARY_DIR}/files.txt "${VALMORO_DATA_LIST}\n")

add_custom_target(web_site ALL
  COMMAND ${CMAKE_COMMAND} -E rm -rf ${VALMORO_WEB_SITE}
  COMMAND ${CMAKE_COMMAND} -E make_directory ${VALMORO_WEB_SITE}
  COMMAND ${CMAKE_COMMAND} -E copy ${web}/index.html $<TARGET_FILE:valmoro>
          $<TARGET_FILE_DIR:valmoro>/valmoro.wasm ${VALMORO_WEB_SITE}
  COMMAND ${CMAKE_COMMAND} -E copy ${CMAKE_SOURCE_DIR}/resources/icons/32x32/valmoro.png
          ${VALMORO_WEB_SITE}/icon.png
  COMMAND ${CMAKE_COMMAND} -E copy_directory ${CMAKE_SOURCE_DIR}/Datamappe
          ${VALMORO_WEB_SITE}/Datamappe
  COMMAND ${CMAKE_COMMAND} -E copy ${CMAKE_BINARY_DIR}/files.txt
          ${VALMORO_WEB_SITE}/Datamappe/files.txt
  DEPENDS valmoro ${web}/index.html
  COMMENT "Putting the page together in ${VALMORO_WEB_SITE}"
  VERBATIM)

# The bare page of the start-up benchmark (bench/web_bench.py), built as the game is.
add_executable(bare_web ${CMAKE_SOURCE_DIR}/bench/bare_web.c)
set_target_properties(bare_web PROPERTIES SUFFIX ".js"
                      RUNTIME_OUTPUT_DIRECTORY ${CMAKE_BINARY_DIR}/bench-site)
target_link_options(bare_web PRIVATE -sASYNCIFY -sENVIRONMENT=web -sMALLOC=emmalloc
                    $<$<CONFIG:Release>:-Oz>)
add_custom_command(TARGET bare_web POST_BUILD
  COMMAND ${CMAKE_COMMAND} -E copy ${CMAKE_SOURCE_DIR}/bench/bare_web.html
          ${CMAKE_BINARY_DIR}/bench-site/index.html VERBATIM)
