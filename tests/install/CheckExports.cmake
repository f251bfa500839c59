# Script mode: every defined dynamic symbol of LIBRARY belongs to Kelstra (or is the type information
# of a zmqpp exception that the library lets through), and the exported API is all there.
execute_process(COMMAND nm -D --defined-only ${LIBRARY} OUTPUT_VARIABLE table RESULT_VARIABLE result)
if(NOT result EQUAL 0)
  message(FATAL_ERROR "nm failed on ${LIBRARY}")
endif()
string(REPLACE "\n" ";" lines "${table}")
set(names "")
foreach(line ${lines})
  string(REGEX REPLACE "^[0-9a-f]* *[A-Za-z] " "" name "${line}")
  list(APPEND names ${name})
  if(NOT name MATCHES "^_Z(NK?7Kelstra|T[ISV]N7Kelstra|T[ISV]N5zmqpp)")
    message(SEND_ERROR "exported but not part of the API: ${name}")
  endif()
endforeach()
execute_process(COMMAND nm -D --defined-only -C ${LIBRARY} OUTPUT_VARIABLE demangled)
# EXPECTED (a "|"-separated list) names the API to find; without it, the core library's.
if(DEFINED EXPECTED)
  string(REPLACE "|" ";" EXPECTED "${EXPECTED}")
else()
  set(EXPECTED
    "Kelstra::Tandrel::Task::s_keyType" "Kelstra::Tandrel::Task::s_socketSendingError"
    "Kelstra::Tandrel::Task::ToJsonString" "Kelstra::Tandrel::ApiVersion::FromString"
    "Kelstra::Tandrel::TaskDetails::TypeName" "Kelstra::Tandrel::Wirekit::ReadMessage"
    "Kelstra::Tandrel::Wirekit::Poller::awakePoller" "Kelstra::Core::JsonSerializer::Deserialize"
    "typeinfo for Kelstra::Core::DataError")
  # The bundled binding is header-only, so the library carries the type information of the zmqpp
  # exceptions it lets through; a system zmqpp (ZMQPP_MODE system) carries its own in libzmqpp.
  if(ZMQPP_MODE STREQUAL "bundled")
    list(APPEND EXPECTED "typeinfo for zmqpp::zmq_internal_exception")
  endif()
endif()
foreach(expected ${EXPECTED})
  string(FIND "${demangled}" "${expected}" at)
  if(at EQUAL -1)
    message(SEND_ERROR "not exported: ${expected}")
  endif()
endforeach()
# HIDDEN (a "|"-separated list) names what must not leave the library, such as its internal parts.
if(DEFINED HIDDEN)
  string(REPLACE "|" ";" HIDDEN "${HIDDEN}")
  foreach(hidden ${HIDDEN})
    string(FIND "${demangled}" "${hidden}" at)
    if(NOT at EQUAL -1)
      message(SEND_ERROR "exported but internal: ${hidden}")
    endif()
  endforeach()
endif()
list(LENGTH names count)
message(STATUS "${count} exported symbols, all of the API")
