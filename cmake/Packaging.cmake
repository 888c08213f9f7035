# Manual pages and a user's README in the install tree, and the Debian
# package that CPack builds from that tree (cpack -G DEB).

# Debian keeps a package's documents under the package's name, kumv, not the
# project's; a CMAKE_INSTALL_DOCDIR given on the command line still wins.
if("$CACHE{CMAKE_INSTALL_DOCDIR}" STREQUAL "")
  set(CMAKE_INSTALL_DOCDIR ${CMAKE_INSTALL_DATAROOTDIR}/doc/kumv)
endif()
# Windows has no manual pages: the project's README goes with the programs.
# Elsewhere a short page for users (packaging/README) points to the manual
# pages, and names only what is installed beside it.
if(WIN32)
  install(FILES README.md DESTINATION ${CMAKE_INSTALL_DOCDIR})
  return()
endif()
install(FILES ${PROJECT_SOURCE_DIR}/packaging/README DESTINATION ${CMAKE_INSTALL_DOCDIR})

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
# The Python module's package has its own folder of documents, as every
# Debian package has: the same copyright and change log.
if(KUMV_PYTHON_MODULE)
  install(FILES ${KUMV_COMPRESSED_DIR}/changelog.gz ${PROJECT_SOURCE_DIR}/packaging/copyright
          DESTINATION ${CMAKE_INSTALL_DATAROOTDIR}/doc/python3-kumv COMPONENT python)
endif()

# A stripped install (cpack, cmake --install --strip) drops the compiler's
# name and version from the programs too, as Debian's own packages do.
if(NOT CMAKE_OBJCOPY)
  message(FATAL_ERROR "objcopy not found (binutils)")
endif()
set(kumv_programs $<TARGET_FILE_NAME:KUMV> $<TARGET_FILE_NAME:kumv-stats>)
if(TARGET kumv-gen)
  list(APPEND kumv_programs $<TARGET_FILE_NAME:kumv-gen>)
endif()
foreach(program IN LISTS kumv_programs)
  install(CODE "if(CMAKE_INSTALL_DO_STRIP)
  execute_process(COMMAND \"${CMAKE_OBJCOPY}\" --remove-section=.comment
                  \"\$ENV{DESTDIR}\${CMAKE_INSTALL_PREFIX}/${CMAKE_INSTALL_BINDIR}/${program}\"
                  COMMAND_ERROR_IS_FATAL ANY)
endif()")
endforeach()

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

# The Python module goes into a package of its own, python3-kumv, as Debian's
# Python policy names a package of a public module, so that the programs do
# not pull in python3 and numpy. Built for one python3 version (the
# extension's name carries it), it depends on that version as dh_python3
# would have it; pandas only serves to_pandas, and Dask and fsspec only the
# runs on a cluster.
if(KUMV_PYTHON_MODULE)
  set(CPACK_DEB_COMPONENT_INSTALL ON)
  set(CPACK_COMPONENTS_ALL Unspecified python)
  set(CPACK_DEBIAN_UNSPECIFIED_PACKAGE_NAME kumv)
  set(CPACK_DEBIAN_UNSPECIFIED_DESCRIPTION
      "${CPACK_PACKAGE_DESCRIPTION_SUMMARY}\n${CPACK_PACKAGE_DESCRIPTION}")
  set(CPACK_DEBIAN_PYTHON_PACKAGE_NAME python3-kumv)
  set(CPACK_DEBIAN_PYTHON_PACKAGE_SECTION python)
  string(REGEX MATCH "^[0-9]+" kumv_python_major ${KUMV_PYTHON_VERSION})
  string(REGEX MATCH "[0-9]+$" kumv_python_minor ${KUMV_PYTHON_VERSION})
  math(EXPR kumv_python_next "${kumv_python_minor} + 1")
  set(CPACK_DEBIAN_PYTHON_PACKAGE_DEPENDS
      "python3 (>= ${KUMV_PYTHON_VERSION}~), python3 (<< ${kumv_python_major}.${kumv_python_next}), python3-numpy")
  set(CPACK_DEBIAN_PYTHON_PACKAGE_RECOMMENDS python3-pandas)
  set(CPACK_DEBIAN_PYTHON_PACKAGE_SUGGESTS "kumv, python3-dask, python3-distributed, python3-fsspec")
  string(JOIN "\n" CPACK_DEBIAN_PYTHON_DESCRIPTION
    "Python 3 module of the Kuvo Monivex Analyser"
    "The module kumv reads Monivex recordings from Python: their events into"
    "numpy structured arrays, with the same rules for skipped and cut records"
    "as KUMV, whole or in chunks, from a path or any binary file object."
    ""
    "It also makes the summaries of kumv-stats (exact statistics and"
    "percentiles by event code, thread or priority), merges them, and gives"
    "them as kumv-stats' JSON and CSV or as a pandas table. kumv.dask merges"
    "them over many recordings on a Dask cluster.")
endif()

# Two builds of one commit give the same package bytes: every time stamp in
# it is that of the latest changelog entry, as Debian's own builds take it,
# unless SOURCE_DATE_EPOCH is already set when cpack runs.
file(STRINGS ${PROJECT_SOURCE_DIR}/packaging/changelog kumv_signature REGEX "^ -- " LIMIT_COUNT 1)
set_property(DIRECTORY APPEND PROPERTY CMAKE_CONFIGURE_DEPENDS ${PROJECT_SOURCE_DIR}/packaging/changelog)
set(kumv_months Jan Feb Mar Apr May Jun Jul Aug Sep Oct Nov Dec)
if(NOT kumv_signature MATCHES
   ">  [A-Z][a-z][a-z], ([0-9]?[0-9]) ([A-Z][a-z][a-z]) ([0-9][0-9][0-9][0-9]) ([0-9][0-9]):([0-9][0-9]):([0-9][0-9]) ([-+])([0-9][0-9])([0-9][0-9])$")
  message(FATAL_ERROR "packaging/changelog: no date in the latest signature line '${kumv_signature}'")
endif()
set(kumv_day ${CMAKE_MATCH_1})
set(kumv_month_name ${CMAKE_MATCH_2})
set(kumv_year ${CMAKE_MATCH_3})
set(kumv_seconds "${CMAKE_MATCH_4} * 3600 + ${CMAKE_MATCH_5} * 60 + ${CMAKE_MATCH_6}")
set(kumv_offset "${CMAKE_MATCH_7}(${CMAKE_MATCH_8} * 3600 + ${CMAKE_MATCH_9} * 60)")
list(FIND kumv_months ${kumv_month_name} kumv_month)
if(kumv_month LESS 0)
  message(FATAL_ERROR "packaging/changelog: no month '${kumv_month_name}' in '${kumv_signature}'")
endif()
# Days since 1970-01-01 of a civil date, with March as the year's first month
# so that the leap day comes last.
math(EXPR kumv_month "${kumv_month} + 1")
if(kumv_month LESS_EQUAL 2)
  math(EXPR kumv_year "${kumv_year} - 1")
  math(EXPR kumv_month "${kumv_month} + 9")
else()
  math(EXPR kumv_month "${kumv_month} - 3")
endif()
math(EXPR kumv_day_of_year "(153 * ${kumv_month} + 2) / 5 + ${kumv_day} - 1")
math(EXPR kumv_days "${kumv_year} * 365 + ${kumv_year} / 4 - ${kumv_year} / 100 + ${kumv_year} / 400 + ${kumv_day_of_year} - 719468")
# The time is local to the offset: UTC is that time less the offset.
math(EXPR KUMV_SOURCE_DATE_EPOCH "${kumv_days} * 86400 + ${kumv_seconds} - ${kumv_offset}")
configure_file(${PROJECT_SOURCE_DIR}/packaging/cpack_project_config.cmake.in
               ${PROJECT_BINARY_DIR}/cpack_project_config.cmake @ONLY)
set(CPACK_PROJECT_CONFIG_FILE ${PROJECT_BINARY_DIR}/cpack_project_config.cmake)
include(CPack)

if(BUILD_TESTING)
  add_subdirectory(tests/packaging)
endif()
