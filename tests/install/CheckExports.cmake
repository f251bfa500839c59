cmake_policy(VERSION 3.25)
# Script mode: every defined dynamic symbol of LIBRARY belongs to Kelstra (or is the type information
# of a zmqpp exception that the library lets through), and the exported API is all there. Given
# OBJDUMP, LIBRARY is a DLL, whose export table is read instead; GCC exports there, with an exported
# exception class, the type information of the standard exceptions it derives from.
if(DEFINED OBJDUMP)
  execute_process(COMMAND ${OBJDUMP} -p ${LIBRARY} OUTPUT_VARIABLE table RESULT_VARIABLE result)
  # The names follow the addresses, in a table of their own.
  string(FIND "${table}" "[Ordinal/Name Pointer] Table" start)
  string(SUBSTRING "${table}" ${start} -1 table)
  string(REGEX MATCHALL "\t\\[ *[0-9]+\\] [^\n]+" lines "${table}")
  list(TRANSFORM lines REPLACE "^\t\\[ *[0-9]+\\] " "")
  set(allowed "^_Z(NK?7Kelstra|T[ISV]N7Kelstra|TISt)")
else()
  execute_process(COMMAND nm -D --defined-only ${LIBRARY} OUTPUT_VARIABLE table RESULT_VARIABLE result)
  string(REPLACE "\n" ";" lines "${table}")
  list(TRANSFORM lines REPLACE "^[0-9a-f]* *[A-Za-z] " "")
  set(allowed "^_Z(NK?7Kelstra|T[ISV]N7Kelstra|T[ISV]N5zmqpp)")
endif()
if(NOT result EQUAL 0 OR NOT lines)
  message(FATAL_ERROR "no symbol table read from ${LIBRARY}")
endif()
set(names "")
foreach(name ${lines})
  list(APPEND names ${name})
  if(NOT name MATCHES "${allowed}")
    message(SEND_ERROR "exported but not part of the API: ${name}")
  endif()
endforeach()
execute_process(COMMAND c++filt ${names} OUTPUT_VARIABLE demangled)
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
  # exceptions it lets through; a system zmqpp (ZMQPP_MODE system) carries its own in libzmqpp, and a
  # DLL none (given no ZMQPP_MODE: Windows matches type information by name).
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
