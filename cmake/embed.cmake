# embed.cmake — turns files into C++ byte arrays, so the stored pictures live inside the program.
#
# valmoro_embed(OUTPUT out.cpp NAMESPACE ns FILES a.bmp b.jpg DECODED c.bmp) writes out.cpp at
# build time with
#   namespace ns { extern const std::span<const std::uint8_t> a_bmp, b_jpg, c_rgb; }
# defined; declare them in a header of your own.  A DECODED bitmap (24 bits, uncompressed) is
# stored as the toolkit's "rgb" pixels, so that the program shows it from where it is stored
# instead of decoding a copy onto the heap.

set(VALMORO_EMBED_SCRIPT ${CMAKE_CURRENT_LIST_DIR}/embed_file.cmake)

function(valmoro_embed)
  cmake_parse_arguments(E "" "OUTPUT;NAMESPACE" "FILES;DECODED" ${ARGN})
  add_custom_command(
    OUTPUT ${E_OUTPUT}
    COMMAND ${CMAKE_COMMAND} -DOUTPUT=${E_OUTPUT} -DNAMESPACE=${E_NAMESPACE} "-DFILES=${E_FILES}"
            "-DDECODED=${E_DECODED}" -P ${VALMORO_EMBED_SCRIPT}
    DEPENDS ${E_FILES} ${E_DECODED} ${VALMORO_EMBED_SCRIPT}
    COMMENT "Embedding ${E_FILES} ${E_DECODED}"
    VERBATIM)
endfunction()
