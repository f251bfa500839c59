# Script mode: install the built libraries into a fresh prefix and build consumers against it.
include(${CMAKE_CURRENT_LIST_DIR}/Consume.cmake)
file(REMOVE_RECURSE ${WORK_DIR})
set(prefix ${WORK_DIR}/prefix)

run(${CMAKE_COMMAND} --install ${BUILD_DIR} --prefix ${prefix})
# Nothing outside the prefix: files for the system's own places (a systemd unit, /etc) are the
# packages' alone.
string(REGEX MATCHALL "-- (Installing|Up-to-date): [^\n]*" installed "${last_output}")
foreach(line ${installed})
  string(REGEX REPLACE "^-- [A-Za-z-]+: " "" path "${line}")
  if(NOT path MATCHES "^${prefix}/")
    message(SEND_ERROR "installed outside the prefix ${prefix}: ${path}")
  endif()
endforeach()
if(NOT installed)
  message(FATAL_ERROR "cmake --install listed no file:\n${last_output}")
endif()
consume(${prefix} ${WORK_DIR})

if(ZMQPP_MODE STREQUAL "bundled")
  execute_process(COMMAND ${CMAKE_COMMAND} -S ${CONSUMER_DIR}-with-zmqpp -B ${WORK_DIR}/with-zmqpp
      -G ${GENERATOR} -DCMAKE_PREFIX_PATH=${prefix} -DCMAKE_CXX_COMPILER=${CXX_COMPILER}
    RESULT_VARIABLE result OUTPUT_VARIABLE output ERROR_VARIABLE output)
  # CMake wraps the message's lines; its parts are matched one by one.
  if(result EQUAL 0 OR NOT output MATCHES "bundled zmqpp binding" OR NOT output MATCHES "target 'zmqpp'")
    message(FATAL_ERROR "a project with a real zmqpp took the bundled-mode package:\n${output}")
  endif()
endif()
