# Asio and Beast belong to the http floor alone. `bmp_network_floor_check(t)`
# makes target `t` wait for a check of every other product file (src/, but
# src/http/), which stops the build on an include of either, naming the file.

function(bmp_network_floor_check target)
  file(GLOB_RECURSE files CONFIGURE_DEPENDS ${CMAKE_SOURCE_DIR}/src/*.cc ${CMAKE_SOURCE_DIR}/src/*.h)
  list(FILTER files EXCLUDE REGEX "/src/http/")
  set(list ${CMAKE_BINARY_DIR}/network_floor_files.txt)
  set(stamp ${CMAKE_BINARY_DIR}/network_floor.stamp)
  file(CONFIGURE OUTPUT ${list} CONTENT "${files}")
  add_custom_command(
    OUTPUT ${stamp}
    COMMAND ${CMAKE_COMMAND} -DLIST=${list} -DSTAMP=${stamp}
            -P ${CMAKE_SOURCE_DIR}/cmake/network_floor_check.cmake
    DEPENDS ${list} ${files} ${CMAKE_SOURCE_DIR}/cmake/network_floor_check.cmake
    COMMENT "Checking that only src/http includes Asio and Beast")
  add_custom_target(${target}_network_floor DEPENDS ${stamp})
  add_dependencies(${target} ${target}_network_floor)
endfunction()
