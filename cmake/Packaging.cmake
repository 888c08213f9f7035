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

# Manual pages and the changelog are installed compressed as Debian wants
# them: gzip at its best compression, without the name and time stamp, so
# that the same sources give the same bytes (gzip -9n). The copyright file is
# machine-readable (DEP-5); both come from packaging/.
find_program(KUMV_GZIP gzip REQUIRED)
set(KUMV_MAN_PAGES KUMV.1 kumv-stats.1)
if(TARGET kumv-gen)
  list(APPEND KUMV_MAN_PAGES kumv-gen.1)
endif()
set(KUMV_COMPRESSED_DIR ${PROJECT_BINARY_DIR}/compressed)
set(KUMV_COMPRESSED_MAN_PAGES)
foreach(page IN LISTS KUMV_MAN_PAGES)
  add_custom_command(
    OUTPUT ${KUMV_COMPRESSED_DIR}/${page}.gz
    COMMAND ${CMAKE_COMMAND} -E copy ${PROJECT_SOURCE_DIR}/docs/${page} ${KUMV_COMPRESSED_DIR}/${page}
    COMMAND ${KUMV_GZIP} -9nf ${KUMV_COMPRESSED_DIR}/${page}
    DEPENDS ${PROJECT_SOURCE_DIR}/docs/${page}
    COMMENT "Compressing ${page}"
    VERBATIM)
  list(APPEND KUMV_COMPRESSED_MAN_PAGES ${KUMV_COMPRESSED_DIR}/${page}.gz)
endforeach()
add_custom_command(
  OUTPUT ${KUMV_COMPRESSED_DIR}/changelog.gz
  COMMAND ${CMAKE_COMMAND} -E copy ${PROJECT_SOURCE_DIR}/packaging/changelog ${KUMV_COMPRESSED_DIR}/changelog
  COMMAND ${KUMV_GZIP} -9nf ${KUMV_COMPRESSED_DIR}/changelog
  DEPENDS ${PROJECT_SOURCE_DIR}/packaging/changelog
  COMMENT "Compressing the changelog"
  VERBATIM)
add_custom_target(kumv_compressed_documents ALL
                  DEPENDS ${KUMV_COMPRESSED_MAN_PAGES} ${KUMV_COMPRESSED_DIR}/changelog.gz)

install(FILES ${KUMV_COMPRESSED_MAN_PAGES} DESTINATION ${CMAKE_INSTALL_MANDIR}/man1)
# "man kumv" finds the page through a link, as the program has one too.
file(MAKE_DIRECTORY ${PROJECT_BINARY_DIR}/man_links)
file(CREATE_LINK KUMV.1.gz ${PROJECT_BINARY_DIR}/man_links/kumv.1.gz SYMBOLIC)
install(FILES ${PROJECT_BINARY_DIR}/man_links/kumv.1.gz DESTINATION ${CMAKE_INSTALL_MANDIR}/man1)
# A package whose version has no Debian revision is native: its changelog is
# changelog.gz, not changelog.Debian.gz.
install(FILES ${KUMV_COMPRESSED_DIR}/changelog.gz ${PROJECT_SOURCE_DIR}/packaging/copyright
        DESTINATION ${CMAKE_INSTALL_DOCDIR})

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
  "measuring KUMV."
  ""
  "kumv-stats gives exact statistics and percentiles of recordings, by event"
  "code, thread or priority, as text, CSV or JSON, and compares them.")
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
