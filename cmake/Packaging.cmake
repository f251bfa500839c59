# Debian packages, made by `cpack -G DEB` in the build directory: libtandrel1 (the shared
# libraries), libtandrel-dev (headers, CMake package, pkg-config files) and tandrel-tools (the
# command, its man pages and completion, the router's systemd unit). Configure with
# -DCMAKE_INSTALL_PREFIX=/usr for Debian's paths (the multiarch library directory, /lib/systemd).
if(NOT TANDREL_ZMQPP STREQUAL "bundled")
  # zmqpp has no Debian package, so packages built against one could not declare what they need.
  message(STATUS "Debian packages are made with the bundled zmqpp binding only")
  return()
endif()

set(CPACK_GENERATOR DEB)
set(CPACK_PACKAGE_VENDOR Kelstra)
set(CPACK_PACKAGE_CONTACT "Kelstra Tandrel team <tandrel@kelstra.invalid>")
# No CPACK_PACKAGE_DESCRIPTION_SUMMARY: CPack would put it before every package's own summary.
set(CPACK_STRIP_FILES ON)
set(CPACK_DEB_COMPONENT_INSTALL ON)
set(CPACK_DEBIAN_FILE_NAME DEB-DEFAULT)
# A component's DEPENDS below becomes "Depends: <its package> (= version)".
set(CPACK_DEBIAN_ENABLE_COMPONENT_DEPENDS ON)
# Each description: its summary line, then lines of at most 80 characters.
set(CPACK_DEBIAN_RUNTIME_PACKAGE_NAME ${TANDREL_RUNTIME_PACKAGE})
set(CPACK_DEBIAN_RUNTIME_PACKAGE_SECTION libs)
set(CPACK_COMPONENT_RUNTIME_DESCRIPTION "messaging over ZeroMQ for the processes of one application
Tandrel gives the processes of one application a common vocabulary of tasks,
JSON objects routed by name through a central router. This package holds the
shared libraries: libtandrel (tasks, API versions and socket helpers),
libtandrel-protocol (what peers and the router agree on), libtandrel-peer (a
client with deadlines and a service with typed handlers) and libtandrel-router
(the router, to run inside an application).")
set(CPACK_DEBIAN_RUNTIME_PACKAGE_SHLIBDEPS ON)
# A shlibs file, so that packages built on these libraries get their dependency from dpkg-shlibdeps.
set(CPACK_DEBIAN_PACKAGE_GENERATE_SHLIBS ON)
set(CPACK_DEBIAN_PACKAGE_GENERATE_SHLIBS_POLICY ">=")
# The loader's cache is renewed by dpkg's ldconfig trigger; the maintainer scripts that CPack writes
# to call ldconfig instead are taken out again by DebianPackages.cmake once the packages are made.
set(CPACK_DEBIAN_RUNTIME_PACKAGE_CONTROL_EXTRA ${PROJECT_SOURCE_DIR}/packaging/triggers)
set(CPACK_POST_BUILD_SCRIPTS ${PROJECT_SOURCE_DIR}/packaging/DebianPackages.cmake)

set(CPACK_DEBIAN_DEVELOPMENT_PACKAGE_NAME libtandrel-dev)
set(CPACK_DEBIAN_DEVELOPMENT_PACKAGE_SECTION libdevel)
set(CPACK_COMPONENT_DEVELOPMENT_DESCRIPTION "messaging over ZeroMQ for the processes of one application (development)
Tandrel gives the processes of one application a common vocabulary of tasks,
JSON objects routed by name through a central router. This package holds what
building against its libraries needs: the headers (with the bundled zmqpp
binding), the CMake package (find_package(Tandrel)) and the pkg-config files
tandrel.pc, tandrel-protocol.pc, tandrel-peer.pc and tandrel-router.pc.")
set(CPACK_COMPONENT_DEVELOPMENT_DEPENDS Runtime)
# What the headers, the CMake package and the .pc files need from Debian 12.
set(CPACK_DEBIAN_DEVELOPMENT_PACKAGE_DEPENDS "libzmq3-dev, libgoogle-glog-dev, libboost1.81-dev, pkgconf")

if(TANDREL_TOOLS)
  set(CPACK_DEBIAN_TOOLS_PACKAGE_NAME tandrel-tools)
  set(CPACK_DEBIAN_TOOLS_PACKAGE_SECTION net)
  set(CPACK_COMPONENT_TOOLS_DESCRIPTION "Tandrel router and command-line tool
Tandrel gives the processes of one application a common vocabulary of tasks,
JSON objects routed by name through a central router. This package holds the
tandrel command: the reference router (with a systemd unit,
tandrel-router.service), a demonstration service, calls, member lists and
status from the shell, certificate pairs for CURVE, and an end-to-end demo.")
  set(CPACK_COMPONENT_TOOLS_DEPENDS Runtime)
  set(CPACK_DEBIAN_TOOLS_PACKAGE_SHLIBDEPS ON)
  # The tools link the libraries of the runtime package, which dpkg-shlibdeps finds in the build tree.
  set(CPACK_DEBIAN_PACKAGE_SHLIBDEPS_PRIVATE_DIRS
    ${PROJECT_BINARY_DIR} ${PROJECT_BINARY_DIR}/Protocol ${PROJECT_BINARY_DIR}/Peer ${PROJECT_BINARY_DIR}/Router)
  # The router's settings are the administrator's: kept on upgrade.
  set(CPACK_DEBIAN_TOOLS_PACKAGE_CONTROL_EXTRA ${PROJECT_SOURCE_DIR}/packaging/conffiles)
endif()

include(CPack)
