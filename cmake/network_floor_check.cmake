# cmake -DLIST=file -DSTAMP=file -P network_floor_check.cmake
# Fails naming each file of the list in LIST (a CMake list) that includes Asio
# or Beast; touches STAMP when none does.
file(READ ${LIST} FILES)
set(found "")
foreach(f IN LISTS FILES)
  file(STRINGS ${f} hits REGEX "^[ \t]*#[ \t]*include[ \t]*[<\"]boost/(asio|beast)")
  if(hits)
    list(APPEND found "${f}: ${hits}")
  endif()
endforeach()
if(found)
  list(JOIN found "\n  " text)
  message(FATAL_ERROR "Asio and Beast belong to src/http alone; included by:\n  ${text}")
endif()
file(TOUCH ${STAMP})
