# Installation of the five tools, their manual pages and bash completion (GNUInstallDirs), the
# copyright and changelog a Debian package carries, and the Debian package that CPack makes of it:
# dependencies from dpkg-shlibdeps, installed under /usr.
include(GNUInstallDirs)

foreach(tool IN ITEMS trelmoka quastel bravinto nodeadd virdane)
  if(TARGET ${tool})
    install(TARGETS ${tool} RUNTIME DESTINATION "${CMAKE_INSTALL_BINDIR}")
  endif()
endforeach()

# The package's changelog, compressed as Debian keeps it (gzip -9n: no name or time, reproducible).
set(debianSource "${PROJECT_SOURCE_DIR}/cmake/debian")
set(changelog "${PROJECT_BINARY_DIR}/changelog.Debian")
add_custom_command(
  OUTPUT "${changelog}.gz"
  COMMAND "${CMAKE_COMMAND}" -E copy "${debianSource}/changelog" "${changelog}"
  COMMAND "${GZIP_PROGRAM}" -9nf "${changelog}"
  DEPENDS "${debianSource}/changelog"
  COMMENT "Compressing the package's changelog"
  VERBATIM)
add_custom_target(changelog ALL DEPENDS "${changelog}.gz")
install(FILES "${debianSource}/copyright" "${changelog}.gz" DESTINATION "${CMAKE_INSTALL_DOCDIR}")
install(FILES "${debianSource}/lintian-overrides" DESTINATION "${CMAKE_INSTALL_DATADIR}/lintian/overrides"
        RENAME boardtools)

set(CPACK_GENERATOR DEB)
set(CPACK_PACKAGE_NAME boardtools)
set(CPACK_PACKAGE_VERSION "${PROJECT_VERSION}")
set(CPACK_PACKAGE_VENDOR "Board network tools project")
set(CPACK_PACKAGE_DESCRIPTION_SUMMARY "console tools for the operator of a store-and-forward board network")
# The long description, in lines short enough for the package's control file.
set(CPACK_PACKAGE_DESCRIPTION
    "Five small console utilities for the operator of a bulletin-board system
in a store-and-forward message network: trelmoka builds a request record
for every node of a node list, quastel a packet that sends a file to every
node of a node list; bravinto derives a node list from the network's
connection list, nodeadd builds one from typed node numbers, and virdane
lists one.")
set(CPACK_PACKAGING_INSTALL_PREFIX /usr)
set(CPACK_PACKAGE_DIRECTORY "${PROJECT_BINARY_DIR}/packages")
set(CPACK_STRIP_FILES ON)

set(CPACK_DEBIAN_FILE_NAME DEB-DEFAULT)
set(CPACK_DEBIAN_PACKAGE_RELEASE 1)
set(CPACK_DEBIAN_PACKAGE_MAINTAINER "Board network tools project <boardtools@example.org>")
set(CPACK_DEBIAN_PACKAGE_SECTION utils)
set(CPACK_DEBIAN_PACKAGE_PRIORITY optional)
set(CPACK_DEBIAN_PACKAGE_SHLIBDEPS ON)
# Folders 0755 and files 0644 or 0755, owned by root, whatever the build folder's umask.
set(CPACK_DEBIAN_PACKAGE_CONTROL_STRICT_PERMISSION ON)

include(CPack)
