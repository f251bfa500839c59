cmake_policy(VERSION 3.25)
# Included by the install and package scripts (script mode). Expects CONSUMER_DIR, CXX_COMPILER,
# CXX_FLAGS, GENERATOR, LIBDIR (the install's library directory, relative) and ZMQPP_LIBRARY (the
# system zmqpp's library, empty in bundled mode).

# run(<command>...): fails the test with the command's output unless it succeeds; the output is
# left in last_output.
function(run)
  execute_process(COMMAND ${ARGN} RESULT_VARIABLE result OUTPUT_VARIABLE output ERROR_VARIABLE output)
  if(NOT result EQUAL 0)
    message(FATAL_ERROR "failed (${result}): ${ARGN}\n${output}")
  endif()
  set(last_output "${output}" PARENT_SCOPE)
endfunction()

# consume(<prefix> <work dir>): builds and runs the consumer against the Tandrel files under prefix,
# once through the CMake package and once for each pkg-config file with nothing but its flags; the
# consumer with an embedded router both ways too.
function(consume prefix work)
  set(libdir ${prefix}/${LIBDIR})
  set(core_output "from consumer to router type = Hello\n")
  set(peer_output "${core_output}peer: unreachable")

  run(${CMAKE_COMMAND} -S ${CONSUMER_DIR} -B ${work}/cmake -G ${GENERATOR}
      -DCMAKE_PREFIX_PATH=${prefix} -DCMAKE_CXX_COMPILER=${CXX_COMPILER} "-DCMAKE_CXX_FLAGS=${CXX_FLAGS}")
  run(${CMAKE_COMMAND} --build ${work}/cmake)
  run(${work}/cmake/consumer)
  if(NOT last_output MATCHES "${peer_output}")
    message(FATAL_ERROR "unexpected output of the consumer built with CMake:\n${last_output}")
  endif()

  # An application with the router inside, through the package too.
  run(${CMAKE_COMMAND} -S ${CONSUMER_DIR}-with-router -B ${work}/with-router -G ${GENERATOR}
      -DCMAKE_PREFIX_PATH=${prefix} -DCMAKE_CXX_COMPILER=${CXX_COMPILER} "-DCMAKE_CXX_FLAGS=${CXX_FLAGS}")
  run(${CMAKE_COMMAND} --build ${work}/with-router)
  call_through_embedded_router("CMake" ${work}/with-router/consumer-with-router)

  set(loader_path ${libdir})
  if(ZMQPP_LIBRARY)
    get_filename_component(zmqpp_dir ${ZMQPP_LIBRARY} DIRECTORY)
    string(APPEND loader_path ":${zmqpp_dir}")
  endif()
  separate_arguments(compiler_flags UNIX_COMMAND "${CXX_FLAGS}")
  foreach(package tandrel tandrel-peer)
    run(${CMAKE_COMMAND} -E env PKG_CONFIG_PATH=${libdir}/pkgconfig pkg-config --cflags --libs ${package})
    separate_arguments(package_flags UNIX_COMMAND "${last_output}")
    if(package STREQUAL "tandrel")
      set(expected "${core_output}")
      set(defines -DCONSUMER_CORE_ONLY)
    else()
      set(expected "${peer_output}")
      set(defines "")
    endif()
    set(program ${work}/${package}-consumer)
    run(${CXX_COMPILER} -std=c++17 ${compiler_flags} ${defines} ${CONSUMER_DIR}/main.cpp -o ${program}
        ${package_flags})
    run(${CMAKE_COMMAND} -E env LD_LIBRARY_PATH=${loader_path} ${program})
    if(NOT last_output MATCHES "${expected}")
      message(FATAL_ERROR "unexpected output of the consumer built with ${package}.pc:\n${last_output}")
    endif()
  endforeach()

  # The router, with the peer library for the consumer's client and service.
  run(${CMAKE_COMMAND} -E env PKG_CONFIG_PATH=${libdir}/pkgconfig pkg-config --cflags --libs tandrel-router tandrel-peer)
  separate_arguments(package_flags UNIX_COMMAND "${last_output}")
  set(program ${work}/tandrel-router-consumer)
  run(${CXX_COMPILER} -std=c++17 ${compiler_flags} ${CONSUMER_DIR}-with-router/main.cpp -o ${program}
      ${package_flags} -pthread)
  call_through_embedded_router("tandrel-router.pc" ${CMAKE_COMMAND} -E env LD_LIBRARY_PATH=${loader_path} ${program})
endfunction()

# call_through_embedded_router(<how it was built> <command>...): runs the consumer with an embedded
# router, a service and a client on an ipc endpoint of its own (short, for the length limit of socket
# paths), which must make its one call.
function(call_through_embedded_router how)
  string(RANDOM LENGTH 12 tag)
  set(socket_file /tmp/tandrel-consumer-${tag})
  execute_process(COMMAND ${ARGN} ipc://${socket_file} RESULT_VARIABLE result OUTPUT_VARIABLE output
    ERROR_VARIABLE output)
  file(REMOVE ${socket_file})
  if(NOT result EQUAL 0 OR NOT output MATCHES "embedded router: result: int=42")
    message(FATAL_ERROR "the consumer with an embedded router built with ${how} failed (${result}):\n${output}")
  endif()
endfunction()
