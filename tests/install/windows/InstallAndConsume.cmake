# Script mode: install the Windows build into a fresh prefix, build the consumer against its CMake
# package and run it under Wine. FIND_ROOT is the build's CMAKE_FIND_ROOT_PATH, joined by "|".
include(${CMAKE_CURRENT_LIST_DIR}/../Consume.cmake)
file(REMOVE_RECURSE ${WORK_DIR})
set(prefix ${WORK_DIR}/prefix)
string(REPLACE "|" ";" find_root "${FIND_ROOT}")

run(${CMAKE_COMMAND} --install ${BUILD_DIR} --prefix ${prefix})
foreach(file bin/libtandrel.dll lib/libtandrel.dll.a lib/cmake/Tandrel/TandrelConfig.cmake)
  if(NOT EXISTS ${prefix}/${file})
    message(FATAL_ERROR "the install has no ${file}")
  endif()
endforeach()

# Not through run(), whose arguments would split the list of roots.
execute_process(COMMAND ${CMAKE_COMMAND} -S ${CONSUMER_DIR} -B ${WORK_DIR}/cmake -G ${GENERATOR}
    --toolchain ${TOOLCHAIN} "-DCMAKE_FIND_ROOT_PATH=${prefix};${find_root}"
  RESULT_VARIABLE result OUTPUT_VARIABLE output ERROR_VARIABLE output)
if(NOT result EQUAL 0)
  message(FATAL_ERROR "the consumer's configuration failed:\n${output}")
endif()
run(${CMAKE_COMMAND} --build ${WORK_DIR}/cmake)
# Wine takes the installed DLL from WINEPATH, ahead of the dependencies'.
string(REPLACE "/" "\\" bin "Z:${prefix}/bin")
set(ENV{WINEPATH} "${bin};$ENV{WINEPATH}")
run(${EMULATOR} ${WORK_DIR}/cmake/consumer.exe)
if(NOT last_output MATCHES "from service to client cmd = Twice {42;}.*task_key_type task_key_target task_not_found")
  message(FATAL_ERROR "unexpected output of the consumer:\n${last_output}")
endif()
