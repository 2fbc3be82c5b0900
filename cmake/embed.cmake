# Writes the bytes of IN as `indexPage` into the C++ source OUT.
file(READ ${IN} hex HEX)
string(LENGTH "${hex}" n)
math(EXPR size "${n} / 2")
string(REGEX REPLACE "([0-9a-f][0-9a-f])" "'\\\\x\\1'," bytes "${hex}")
file(WRITE ${OUT}
  "// Generated from page/index.html at build time. Do not edit.\n"
  "#include <string_view>\n"
  "namespace { const char kPage[] = {${bytes} 0};}\n"
  "extern const std::string_view indexPage(kPage, ${size});\n")
