# cpack -G DEB: one package, pcx, with the tool, the libraries, the headers,
# the man page and the completion, its dependencies found by dpkg-shlibdeps,
# and what Debian asks of every package (copyright, changelog, shlibs, the
# ldconfig trigger).
set(CPACK_GENERATOR DEB)
set(CPACK_PACKAGE_NAME pcx)
set(CPACK_PACKAGE_VERSION ${PROJECT_VERSION})
set(CPACK_PACKAGE_CONTACT "PCX filter developers <pcx-filter@example.org>")
set(CPACK_PACKAGE_DESCRIPTION_SUMMARY "converter and filter library for PCX and DCX images")
set(CPACK_DEBIAN_PACKAGE_DESCRIPTION "pcx reads and writes PCX images and DCX multi-page files, to and from\n PNG and netpbm, through a filter library loaded as an imaging toolkit\n loads it. Appends to DCX files never lose a page already there.")
set(CPACK_DEBIAN_PACKAGE_SECTION graphics)
set(CPACK_DEBIAN_PACKAGE_SHLIBDEPS ON)
set(CPACK_DEBIAN_PACKAGE_GENERATE_SHLIBS ON)
set(CPACK_DEBIAN_FILE_NAME DEB-DEFAULT)
set(CPACK_PACKAGING_INSTALL_PREFIX /usr)
set(CPACK_STRIP_FILES ON)
file(WRITE ${CMAKE_BINARY_DIR}/debian/triggers "activate-noawait ldconfig\n")
set(CPACK_DEBIAN_PACKAGE_CONTROL_EXTRA ${CMAKE_BINARY_DIR}/debian/triggers)
set(CPACK_DEBIAN_PACKAGE_CONTROL_STRICT_PERMISSION ON)

# /usr/share/doc/pcx: the copyright in Debian's format, and a changelog.
file(READ ${CMAKE_SOURCE_DIR}/LICENSE PCX_LICENSE_TEXT)
string(REGEX REPLACE "\n\n" "\n .\n" PCX_LICENSE_TEXT "${PCX_LICENSE_TEXT}")
string(REGEX REPLACE "\n([^ \n])" "\n \\1" PCX_LICENSE_TEXT "${PCX_LICENSE_TEXT}")
file(WRITE ${CMAKE_BINARY_DIR}/debian/copyright
  "Format: https://www.debian.org/doc/packaging-manuals/copyright-format/1.0/\n"
  "Upstream-Name: pcx\n\nFiles: *\nCopyright: 2026 The PCX filter authors\nLicense: Expat\n ${PCX_LICENSE_TEXT}")
file(WRITE ${CMAKE_BINARY_DIR}/debian/changelog
  "pcx (${PROJECT_VERSION}) unstable; urgency=medium\n\n  * Release ${PROJECT_VERSION}.\n\n"
  " -- PCX filter developers <pcx-filter@example.org>  Thu, 24 Dec 2026 00:00:00 +0000\n")
add_custom_command(OUTPUT ${CMAKE_BINARY_DIR}/debian/changelog.gz
  COMMAND gzip -9n -c ${CMAKE_BINARY_DIR}/debian/changelog > ${CMAKE_BINARY_DIR}/debian/changelog.gz
  DEPENDS ${CMAKE_BINARY_DIR}/debian/changelog)
add_custom_target(pcx_changelog ALL DEPENDS ${CMAKE_BINARY_DIR}/debian/changelog.gz)
install(FILES ${CMAKE_BINARY_DIR}/debian/copyright ${CMAKE_BINARY_DIR}/debian/changelog.gz
  DESTINATION ${CMAKE_INSTALL_DATADIR}/doc/pcx)
include(CPack)
