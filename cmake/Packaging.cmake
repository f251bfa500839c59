# Debian packages, made by `cpack -G DEB` in the build directory: libtandrel1 (the two shared
# libraries), libtandrel-dev (headers, CMake package, pkg-config files) and tandrel-tools.
if(NOT TANDREL_ZMQPP STREQUAL "bundled")
  # zmqpp has no Debian package, so packages built against one could not declare what they need.
  message(STATUS "Debian packages are made with the bundled zmqpp binding only")
  return()
endif()

set(CPACK_GENERATOR DEB)
set(CPACK_PACKAGE_VENDOR Kelstra)
set(CPACK_PACKAGE_CONTACT "Kelstra Tandrel team <tandrel@kelstra.invalid>")
set(CPACK_PACKAGE_DESCRIPTION_SUMMARY "common messaging vocabulary for the processes of one application")
set(CPACK_STRIP_FILES ON)
set(CPACK_DEB_COMPONENT_INSTALL ON)
set(CPACK_DEBIAN_FILE_NAME DEB-DEFAULT)
# A component's DEPENDS below becomes "Depends: <its package> (= version)".
set(CPACK_DEBIAN_ENABLE_COMPONENT_DEPENDS ON)

set(CPACK_DEBIAN_RUNTIME_PACKAGE_NAME libtandrel${PROJECT_VERSION_MAJOR})
set(CPACK_DEBIAN_RUNTIME_PACKAGE_SECTION libs)
set(CPACK_COMPONENT_RUNTIME_DESCRIPTION
  "Tandrel shared libraries\n Tasks as JSON objects, API versions and socket helpers over ZeroMQ (libtandrel),\n and the client and service that call through a router (libtandrel-peer).")
set(CPACK_DEBIAN_RUNTIME_PACKAGE_SHLIBDEPS ON)
# A shlibs file, so that packages built on these libraries get their dependency from dpkg-shlibdeps.
set(CPACK_DEBIAN_PACKAGE_GENERATE_SHLIBS ON)
set(CPACK_DEBIAN_PACKAGE_GENERATE_SHLIBS_POLICY ">=")

set(CPACK_DEBIAN_DEVELOPMENT_PACKAGE_NAME libtandrel-dev)
set(CPACK_DEBIAN_DEVELOPMENT_PACKAGE_SECTION libdevel)
set(CPACK_COMPONENT_DEVELOPMENT_DESCRIPTION
  "Tandrel development files\n Headers, the CMake package (find_package(Tandrel)) and the pkg-config files\n tandrel.pc and tandrel-peer.pc.")
set(CPACK_COMPONENT_DEVELOPMENT_DEPENDS Runtime)
# What the headers, the CMake package and the .pc files need from Debian 12.
set(CPACK_DEBIAN_DEVELOPMENT_PACKAGE_DEPENDS "libzmq3-dev, libgoogle-glog-dev, libboost1.81-dev, pkgconf")

if(TANDREL_TOOLS)
  set(CPACK_DEBIAN_TOOLS_PACKAGE_NAME tandrel-tools)
  set(CPACK_DEBIAN_TOOLS_PACKAGE_SECTION net)
  set(CPACK_COMPONENT_TOOLS_DESCRIPTION
    "Tandrel router and command-line tool\n The reference router, the demonstration service and the tandrel command.")
  set(CPACK_COMPONENT_TOOLS_DEPENDS Runtime)
  set(CPACK_DEBIAN_TOOLS_PACKAGE_SHLIBDEPS ON)
  # The tools link the libraries of the runtime package, which dpkg-shlibdeps finds in the build tree.
  set(CPACK_DEBIAN_PACKAGE_SHLIBDEPS_PRIVATE_DIRS ${PROJECT_BINARY_DIR} ${PROJECT_BINARY_DIR}/Peer ${PROJECT_BINARY_DIR}/Router)
endif()

include(CPack)
