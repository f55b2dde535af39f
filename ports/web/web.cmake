# web.cmake — valmoro.js and valmoro.wasm, and VALMORO_WEB_SITE: the folder of static files that
# any web host can serve as it is (index.html, the program, the icons and the manifest, Datamappe
# packed beside it, and the service worker that keeps them for a visit without a network).
set(VALMORO_WEB_SITE "${CMAKE_BINARY_DIR}/site" CACHE PATH "Where the page's files go")
set(web ${CMAKE_SOURCE_DIR}/toolkit/web)

set_target_properties(valmoro PROPERTIES SUFFIX ".js")
# The toolkit's rules of fit and of the characters keys type, and the machine's sounds, for the
# page's code to call.
target_sources(valmoro PRIVATE ${web}/fit_export.cpp ${web}/keys_export.cpp
               ${web}/sound_export.cpp)
# The game keeps its blocking shape: Asyncify suspends it in the page's waits (page.h) and lets
# the page run meanwhile.
target_link_options(valmoro PRIVATE
  -sASYNCIFY
  # The page's waits, and the detours a call inside a try block takes (see web_deps.cmake): the
  # program's entry runs the game inside one.
  "-sASYNCIFY_IMPORTS=['valmoro_wait_event','valmoro_sleep_until','valmoro_message','invoke_v','invoke_vi','invoke_vii','invoke_viii','invoke_viiii','invoke_ii','invoke_iii','invoke_iiii','invoke_iiiii','invoke_iiiiii','invoke_j']"
  -sASYNCIFY_STACK_SIZE=65536
  # Asyncify instruments only what can be on the stack while the game waits.  It cannot follow a
  # call through a pointer (a form's handlers, the engine's services, a control's host), and
  # would otherwise take every such call for one that waits, libjpeg and the C library included;
  # so pointers are not followed, and what lies on those paths is named: the program's entry, the
  # application and its forms, the engine, the two windows, and the calls of a handler.
  -sASYNCIFY_IGNORE_INDIRECT
  "-sASYNCIFY_ADD=['main','*tk::TApplication::*','*tk::TForm::*','*tk::detail::Form*','*tk::TImage::Refresh*','*tk::ShowMessage*','*Decoded*','*TRullamo::*','*TForm_Rullamo::*','*TForm_Scoreboard::*','*std::__2::function<*>::operator()*','*__value_func<*>::operator()*','*__func<*>::operator()*']"
  "-sEXPORTED_FUNCTIONS=['_main','_valmoro_fit','_valmoro_key_char','_valmoro_sound_make','_valmoro_sound_count']"
  -sENVIRONMENT=web
  -sMALLOC=emmalloc
  # The game's files come from the page's own map of the data's pack (datamappe.js), not from a
  # file system of emscripten's.
  -sFILESYSTEM=0
  -sINCOMING_MODULE_JS_API=['preRun','onAbort','print','printErr']
  --js-library ${web}/library.js
  "SHELL:--js-library ${web}/access.js"  # SHELL: so that CMake keeps a second --js-library
  "SHELL:--js-library ${web}/audio.js"
  --pre-js ${web}/datamappe.js
  # The link optimises too (wasm-opt, a minified loader): most of what a player downloads.
  $<$<CONFIG:Release>:-O3>)
set_property(TARGET valmoro APPEND PROPERTY LINK_DEPENDS ${web}/library.js ${web}/datamappe.js)
set_property(TARGET valmoro APPEND PROPERTY LINK_DEPENDS ${web}/access.js ${web}/audio.js)

# The data folder packed into one file, so that the page gets it in one request.
find_package(Python3 REQUIRED COMPONENTS Interpreter)
file(GLOB_RECURSE VALMORO_DATA_FILES CONFIGURE_DEPENDS ${CMAKE_SOURCE_DIR}/Datamappe/*)
set(VALMORO_DATA_PACK ${CMAKE_BINARY_DIR}/Datamappe.pack)
add_custom_command(OUTPUT ${VALMORO_DATA_PACK}
  COMMAND Python3::Interpreter ${CMAKE_CURRENT_LIST_DIR}/pack_data.py ${CMAKE_SOURCE_DIR}/Datamappe
          ${VALMORO_DATA_PACK}
  DEPENDS ${VALMORO_DATA_FILES} ${CMAKE_CURRENT_LIST_DIR}/pack_data.py
  COMMENT "Packing Datamappe for the page" VERBATIM)

add_custom_target(web_site ALL
  COMMAND ${CMAKE_COMMAND} -E rm -rf ${VALMORO_WEB_SITE}
  COMMAND ${CMAKE_COMMAND} -E make_directory ${VALMORO_WEB_SITE}
  COMMAND ${CMAKE_COMMAND} -E copy ${web}/index.html $<TARGET_FILE:valmoro>
          $<TARGET_FILE_DIR:valmoro>/valmoro.wasm ${VALMORO_WEB_SITE}
  COMMAND ${CMAKE_COMMAND} -E copy ${CMAKE_SOURCE_DIR}/resources/icons/32x32/valmoro.png
          ${VALMORO_WEB_SITE}/icon.png
  COMMAND ${CMAKE_COMMAND} -E copy ${VALMORO_DATA_PACK} ${web}/manifest.webmanifest
          ${CMAKE_SOURCE_DIR}/resources/web/icon-192.png
          ${CMAKE_SOURCE_DIR}/resources/web/icon-512.png ${VALMORO_WEB_SITE}
  # Last: the service worker and the version it keeps, from every file above.
  COMMAND Python3::Interpreter ${CMAKE_CURRENT_LIST_DIR}/make_worker.py ${VALMORO_WEB_SITE}
  DEPENDS valmoro ${web}/index.html ${web}/sw.js ${web}/manifest.webmanifest
          ${CMAKE_SOURCE_DIR}/resources/web/icon-192.png
          ${CMAKE_SOURCE_DIR}/resources/web/icon-512.png ${CMAKE_CURRENT_LIST_DIR}/make_worker.py
          ${VALMORO_DATA_PACK}
  COMMENT "Putting the page together in ${VALMORO_WEB_SITE}"
  VERBATIM)

# The bare page of the start-up benchmark (bench/web_bench.py), built as the game is.
add_executable(bare_web ${CMAKE_SOURCE_DIR}/bench/bare_web.c)
set_target_properties(bare_web PROPERTIES SUFFIX ".js"
                      RUNTIME_OUTPUT_DIRECTORY ${CMAKE_BINARY_DIR}/bench-site)
target_link_options(bare_web PRIVATE -sASYNCIFY -sENVIRONMENT=web -sMALLOC=emmalloc
                    $<$<CONFIG:Release>:-O3>)
# Its page, with the game's service worker for its own three files.
set(bench_site ${CMAKE_BINARY_DIR}/bench-site)
add_custom_command(OUTPUT ${bench_site}/index.html ${bench_site}/sw.js
  COMMAND ${CMAKE_COMMAND} -E copy ${CMAKE_SOURCE_DIR}/bench/bare_web.html
          ${bench_site}/index.html
  COMMAND Python3::Interpreter ${CMAKE_CURRENT_LIST_DIR}/make_worker.py ${bench_site}
          index.html bare_web.js bare_web.wasm
  DEPENDS bare_web ${CMAKE_SOURCE_DIR}/bench/bare_web.html ${web}/sw.js
          ${CMAKE_CURRENT_LIST_DIR}/make_worker.py
  VERBATIM)
add_custom_target(bench_site ALL DEPENDS ${bench_site}/index.html ${bench_site}/sw.js)
# The barest page: the same module without Asyncify or a worker, in a folder of its own.
set(barest_site ${CMAKE_BINARY_DIR}/bench-barest)
add_executable(barest_web ${CMAKE_SOURCE_DIR}/bench/bare_web.c)
set_target_properties(barest_web PROPERTIES SUFFIX ".js" OUTPUT_NAME bare_web
                      RUNTIME_OUTPUT_DIRECTORY ${barest_site})
target_compile_definitions(barest_web PRIVATE BAREST=1)
target_link_options(barest_web PRIVATE -sENVIRONMENT=web -sMALLOC=emmalloc $<$<CONFIG:Release>:-O3>)
add_custom_command(OUTPUT ${barest_site}/index.html
  COMMAND ${CMAKE_COMMAND} -E copy ${CMAKE_SOURCE_DIR}/bench/bare_web.html ${barest_site}/index.html
  DEPENDS barest_web ${CMAKE_SOURCE_DIR}/bench/bare_web.html
  VERBATIM)
add_custom_target(barest_site ALL DEPENDS ${barest_site}/index.html)
