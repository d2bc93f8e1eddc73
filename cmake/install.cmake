# SPDX-License-Identifier: MIT
# Installation of the five tools (GNUInstallDirs), their bash completion (completion/) and, unless
# BOARDTOOLS_INSTALL_DOCS is off, their manual pages (man/) and the copyright and changelog. The
# Debian package (debian/) installs from here too, the pages and documents through debhelper.
include(GNUInstallDirs)

install(TARGETS ${BOARDTOOLS_TOOLS} RUNTIME DESTINATION "${CMAKE_INSTALL_BINDIR}")

if(BOARDTOOLS_INSTALL_DOCS)
  # The changelog compressed as Debian keeps it (gzip -9n: no name or time, reproducible).
  set(changelog "${PROJECT_BINARY_DIR}/changelog")
  add_custom_command(
    OUTPUT "${changelog}.gz"
    COMMAND "${CMAKE_COMMAND}" -E copy "${PROJECT_SOURCE_DIR}/debian/changelog" "${changelog}"
    COMMAND "${GZIP_PROGRAM}" -9nf "${changelog}"
    DEPENDS "${PROJECT_SOURCE_DIR}/debian/changelog"
    COMMENT "Compressing the changelog"
    VERBATIM)
  add_custom_target(changelog ALL DEPENDS "${changelog}.gz")
  install(FILES "${PROJECT_SOURCE_DIR}/debian/copyright" "${changelog}.gz" DESTINATION "${CMAKE_INSTALL_DOCDIR}")
endif()
