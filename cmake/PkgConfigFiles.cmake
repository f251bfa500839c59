# tandrel.pc, tandrel-protocol.pc, tandrel-peer.pc and tandrel-router.pc, for builds that do not use
# CMake.
#
# The files find their prefix from their own place (${pcfiledir}), so that an install with
# `cmake --install --prefix`, a Debian package unpacked anywhere, or a moved tree all work without
# PKG_CONFIG_SYSROOT_DIR, which would also prefix the paths of libzmq and glog taken from the system.
set(TANDREL_PKGCONFIG_DIR ${CMAKE_INSTALL_LIBDIR}/pkgconfig)
if(IS_ABSOLUTE ${CMAKE_INSTALL_LIBDIR} OR IS_ABSOLUTE ${CMAKE_INSTALL_INCLUDEDIR})
  # Directories given as absolute paths do not move with the prefix.
  set(TANDREL_PC_PREFIX ${CMAKE_INSTALL_PREFIX})
  set(TANDREL_PC_LIBDIR ${CMAKE_INSTALL_FULL_LIBDIR})
  set(TANDREL_PC_INCLUDEDIR ${CMAKE_INSTALL_FULL_INCLUDEDIR})
else()
  file(RELATIVE_PATH up_to_prefix /${TANDREL_PKGCONFIG_DIR} /)
  string(REGEX REPLACE "/$" "" up_to_prefix ${up_to_prefix})
  set(TANDREL_PC_PREFIX "\${pcfiledir}/${up_to_prefix}")
  set(TANDREL_PC_LIBDIR "\${prefix}/${CMAKE_INSTALL_LIBDIR}")
  set(TANDREL_PC_INCLUDEDIR "\${prefix}/${CMAKE_INSTALL_INCLUDEDIR}")
endif()

# The public headers include Boost's, which come with no .pc file: the directory they were found in
# is named unless the compiler searches it anyway. libzmq and glog come through Requires, because
# the headers include zmq.h and glog and their inline code calls both libraries.
set(TANDREL_PC_EXTRA_CFLAGS "")
set(TANDREL_PC_ZMQPP_LIBS "")
get_target_property(header_dirs Boost::headers INTERFACE_INCLUDE_DIRECTORIES)
if(TANDREL_ZMQPP STREQUAL "system")
  list(APPEND header_dirs ${ZMQPP_INCLUDE_DIR})
  set(TANDREL_PC_ZMQPP_LIBS " ${ZMQPP_LIBRARY}")
endif()
list(REMOVE_DUPLICATES header_dirs)
foreach(dir ${header_dirs})
  if(NOT dir IN_LIST CMAKE_CXX_IMPLICIT_INCLUDE_DIRECTORIES)
    string(APPEND TANDREL_PC_EXTRA_CFLAGS " -I${dir}")
  endif()
endforeach()

set(names tandrel tandrel-protocol tandrel-peer tandrel-router)
foreach(name ${names})
  configure_file(${CMAKE_CURRENT_LIST_DIR}/${name}.pc.in ${PROJECT_BINARY_DIR}/${name}.pc @ONLY)
  install(FILES ${PROJECT_BINARY_DIR}/${name}.pc DESTINATION ${TANDREL_PKGCONFIG_DIR} COMPONENT Development)
endforeach()
