# Writes the page as `indexPage` into the C++ source OUT: the skeleton IN
# with every part it names inlined, so that the program serves one page whose
# Content-Security-Policy needs no source beyond the page itself.
#
#   <link rel="stylesheet" href="NAME">  becomes  <style>\nCONTENT</style>
#   <script src="NAME"></script>         becomes  <script>\nCONTENT</script>
#
# NAME is a file beside IN. PARTS (comma-separated) lists the parts that the
# build depends on (cmake/page.cmake); the skeleton must name exactly those, so that a change to
# any part makes the page again.
cmake_minimum_required(VERSION 3.25)

get_filename_component(dir ${IN} DIRECTORY)
get_filename_component(skeleton ${IN} NAME)
file(READ ${IN} page)
string(REPLACE "," ";" listed "${PARTS}")

set(named)
foreach(form "<link rel=\"stylesheet\" href=\"([^\"]+)\">" "<script src=\"([^\"]+)\"></script>")
  string(REGEX MATCHALL "${form}" tags "${page}")
  foreach(tag IN LISTS tags)
    string(REGEX MATCH "${form}" _ "${tag}")
    set(name ${CMAKE_MATCH_1})
    if(NOT name IN_LIST listed)
      message(FATAL_ERROR "${skeleton} names ${name}, which cmake/page.cmake does not list")
    endif()
    file(READ ${dir}/${name} part)
    string(TOLOWER "${part}" lower)
    if(tag MATCHES "^<link")
      set(element style)
    else()
      set(element script)
    endif()
    # The browser would end the element at the first closing tag inside it.
    string(FIND "${lower}" "</${element}" inside)
    if(NOT inside EQUAL -1)
      message(FATAL_ERROR "${name} holds \"</${element}\", which would end its inlined element early")
    endif()
    string(REPLACE "${tag}" "<${element}>\n${part}</${element}>" page "${page}")
    list(APPEND named ${name})
  endforeach()
endforeach()

foreach(name IN LISTS listed)
  if(NOT name IN_LIST named)
    message(FATAL_ERROR "cmake/page.cmake lists ${name}, which ${skeleton} does not name")
  endif()
endforeach()
# A part named in another form would be fetched from the server, which serves
# nothing but the page.
string(REGEX MATCH "<script [^>]*src=|<link [^>]*rel=\"stylesheet\"" left "${page}")
if(left)
  message(FATAL_ERROR "${skeleton} names a part in a form this build does not inline: ${left}")
endif()

string(HEX "${page}" hex)
string(LENGTH "${hex}" n)
math(EXPR size "${n} / 2")
string(REGEX REPLACE "([0-9a-f][0-9a-f])" "'\\\\x\\1'," bytes "${hex}")
file(WRITE ${OUT}
  "// Generated from page/${skeleton} and its parts (${PARTS}) at build time. Do not edit.\n"
  "#include <string_view>\n"
  "namespace { const char kPage[] = {${bytes} 0};}\n"
  "namespace core { extern const std::string_view indexPage(kPage, ${size}); }\n")
