# Manual pages and the README in the install tree, and the Debian package
# that CPack builds from that tree (cpack -G DEB).

# Debian keeps a package's documents under the package's name, kumv, not the
# project's; a CMAKE_INSTALL_DOCDIR given on the command line still wins.
if("$CACHE{CMAKE_INSTALL_DOCDIR}" STREQUAL "")
  set(CMAKE_INSTALL_DOCDIR ${CMAKE_INSTALL_DATAROOTDIR}/doc/kumv)
endif()
install(FILES README.md DESTINATION ${CMAKE_INSTALL_DOCDIR})

if(WIN32)
  return()
endif()

set(KUMV_MAN_PAGES ${PROJECT_SOURCE_DIR}/docs/KUMV.1)
if(TARGET kumv-gen)
  list(APPEND KUMV_MAN_PAGES ${PROJECT_SOURCE_DIR}/docs/kumv-gen.1)
endif()
install(FILES ${KUMV_MAN_PAGES} DESTINATION ${CMAKE_INSTALL_MANDIR}/man1)
# "man kumv" finds the page through a link, as the program has one too.
file(MAKE_DIRECTORY ${PROJECT_BINARY_DIR}/man_links)
file(CREATE_LINK KUMV.1 ${PROJECT_BINARY_DIR}/man_links/kumv.1 SYMBOLIC)
install(FILES ${PROJECT_BINARY_DIR}/man_links/kumv.1 DESTINATION ${CMAKE_INSTALL_MANDIR}/man1)

set(CPACK_GENERATOR DEB)
set(CPACK_PACKAGE_NAME kumv)
set(CPACK_PACKAGE_VERSION ${PROJECT_VERSION})
set(CPACK_PACKAGE_VENDOR "Kuvo")
set(CPACK_PACKAGE_CONTACT "Kuvo KUMV maintainers <kumv@kuvo.example>")
set(CPACK_PACKAGE_DESCRIPTION_SUMMARY
    "Kuvo Monivex Analyser: dump, report and chart Monivex recordings")
string(JOIN "\n" CPACK_PACKAGE_DESCRIPTION
  "KUMV reads one Monivex recording in a single pass. It dumps the event"
  "records as text lines, reports the distributions of their dwell and mill"
  "times (bins, count, mean, standard deviation, modal value, median and"
  "outliers) and draws both distributions as text bar charts."
  ""
  "kumv-gen writes recordings, random or from a CSV file, for trying and"
  "measuring KUMV.")
set(CPACK_PACKAGING_INSTALL_PREFIX /usr)
set(CPACK_STRIP_FILES ON)
set(CPACK_DEBIAN_PACKAGE_MAINTAINER "${CPACK_PACKAGE_CONTACT}")
set(CPACK_DEBIAN_PACKAGE_SECTION utils)
set(CPACK_DEBIAN_PACKAGE_PRIORITY optional)
# Depends comes from the binaries themselves (dpkg-shlibdeps, in dpkg-dev).
set(CPACK_DEBIAN_PACKAGE_SHLIBDEPS ON)
set(CPACK_DEBIAN_FILE_NAME DEB-DEFAULT)
include(CPack)

if(BUILD_TESTING)
  add_subdirectory(tests/packaging)
endif()
