# embed.cmake — turns files into C++ byte arrays, so the stored pictures live inside the program.
#
# valmoro_embed(OUTPUT out.cpp NAMESPACE ns FILES a.bmp b.jpg) writes out.cpp at build time with
#   namespace ns { extern const std::span<const std::uint8_t> a_bmp; ... }
# defined; declare them in a header of your own.

set(VALMORO_EMBED_SCRIPT ${CMAKE_CURRENT_LIST_DIR}/embed_file.cmake)

function(valmoro_embed)
  cmake_parse_arguments(E "" "OUTPUT;NAMESPACE" "FILES" ${ARGN})
  add_custom_command(
    OUTPUT ${E_OUTPUT}
    COMMAND ${CMAKE_COMMAND} -DOUTPUT=${E_OUTPUT} -DNAMESPACE=${E_NAMESPACE} "-DFILES=${E_FILES}"
            -P ${VALMORO_EMBED_SCRIPT}
    DEPENDS ${E_FILES} ${VALMORO_EMBED_SCRIPT}
    COMMENT "Embedding ${E_FILES}"
    VERBATIM)
endfunction()
