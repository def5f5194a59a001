# Turns files into C++ sources at build time, re-run whenever the file changes.
set(MORVELLE_EMBED_SCRIPT ${CMAKE_CURRENT_LIST_DIR}/EmbedFile.cmake)

function(morvelle_embed_binary input output symbol)
  add_custom_command(OUTPUT ${output}
    COMMAND ${CMAKE_COMMAND} -DINPUT=${input} -DOUTPUT=${output} -DSYMBOL=${symbol} -DMODE=binary
            -P ${MORVELLE_EMBED_SCRIPT}
    DEPENDS ${input} ${MORVELLE_EMBED_SCRIPT}
    COMMENT "Embedding ${input}")
endfunction()

function(morvelle_embed_text input output symbol)
  add_custom_command(OUTPUT ${output}
    COMMAND ${CMAKE_COMMAND} -DINPUT=${input} -DOUTPUT=${output} -DSYMBOL=${symbol} -DMODE=text
            -P ${MORVELLE_EMBED_SCRIPT}
    DEPENDS ${input} ${MORVELLE_EMBED_SCRIPT}
    COMMENT "Embedding ${input}")
endfunction()
