# The page is real files, a skeleton and the parts it names, inlined into one
# page (embed.cmake) and embedded at build time as a byte array: the rule that
# makes `out` from the page under `root`. Sets BMP_PAGE_CC to `out`.
function(bmp_embed_page root out)
  set(parts style.css cards.js views.js app.js)
  list(TRANSFORM parts PREPEND ${root}/page/ OUTPUT_VARIABLE files)
  string(JOIN "," names ${parts})
  add_custom_command(
    OUTPUT ${out}
    COMMAND ${CMAKE_COMMAND} -DIN=${root}/page/index.html -DPARTS=${names} -DOUT=${out}
            -P ${root}/cmake/embed.cmake
    DEPENDS ${root}/page/index.html ${files} ${root}/cmake/embed.cmake
    COMMENT "Embedding page/index.html with ${names}")
  set(BMP_PAGE_CC ${out} PARENT_SCOPE)
endfunction()
