# What `cmake --install` puts in place and `cpack -G DEB` packs: the same files either way.
# Paths below are for the /usr prefix a package uses; udev finds the probe in lib/udev.

install(TARGETS quorvelctl RUNTIME DESTINATION bin)
if(TARGET quorvel)
  install(TARGETS quorvel RUNTIME DESTINATION bin)
  install(FILES ${CMAKE_SOURCE_DIR}/packaging/quorvel.desktop DESTINATION share/applications)
  install(FILES ${CMAKE_SOURCE_DIR}/packaging/quorvel.svg
          DESTINATION share/icons/hicolor/scalable/apps)
endif()
if(TARGET quorvel-udev-probe)
  install(TARGETS quorvel-udev-probe RUNTIME DESTINATION lib/udev)
  install(FILES ${CMAKE_SOURCE_DIR}/packaging/60-quorvel.rules DESTINATION lib/udev/rules.d)
endif()

# quorvelctl's page gets its command sections from the command rows.
add_custom_command(
  OUTPUT ${CMAKE_BINARY_DIR}/packaging/quorvelctl.1
  COMMAND ${CMAKE_COMMAND} -E make_directory ${CMAKE_BINARY_DIR}/packaging
  COMMAND quorvelctl-man ${CMAKE_SOURCE_DIR}/packaging/quorvelctl.1.in
          ${CMAKE_BINARY_DIR}/packaging/quorvelctl.1
  DEPENDS quorvelctl-man ${CMAKE_SOURCE_DIR}/packaging/quorvelctl.1.in
  VERBATIM)

# Debian wants manual pages and changelogs compressed with gzip -9n (no name, no timestamp).
set(_packaging_gz)
foreach(_source ${CMAKE_BINARY_DIR}/packaging/quorvelctl.1 ${CMAKE_SOURCE_DIR}/packaging/quorvel.1
                ${CMAKE_SOURCE_DIR}/packaging/changelog)
  get_filename_component(_file ${_source} NAME)
  add_custom_command(
    OUTPUT ${CMAKE_BINARY_DIR}/packaging/${_file}.gz
    COMMAND ${CMAKE_COMMAND} -E make_directory ${CMAKE_BINARY_DIR}/packaging
    COMMAND gzip -9nc ${_source} > ${CMAKE_BINARY_DIR}/packaging/${_file}.gz
    DEPENDS ${_source}
    VERBATIM)
  list(APPEND _packaging_gz ${CMAKE_BINARY_DIR}/packaging/${_file}.gz)
endforeach()
add_custom_target(quorvel_packaging_files ALL DEPENDS ${_packaging_gz})
install(FILES ${CMAKE_BINARY_DIR}/packaging/quorvelctl.1.gz DESTINATION share/man/man1)
if(TARGET quorvel)
  install(FILES ${CMAKE_BINARY_DIR}/packaging/quorvel.1.gz DESTINATION share/man/man1)
endif()
install(FILES ${CMAKE_SOURCE_DIR}/packaging/copyright DESTINATION share/doc/quorvel)
install(FILES ${CMAKE_BINARY_DIR}/packaging/changelog.gz DESTINATION share/doc/quorvel)

set(CPACK_GENERATOR DEB)
set(CPACK_PACKAGE_NAME quorvel)
set(CPACK_PACKAGE_VERSION ${PROJECT_VERSION})
set(CPACK_PACKAGING_INSTALL_PREFIX /usr)
set(CPACK_PACKAGE_CONTACT "ARVELON service tools <service-tools@arvelon.example>")
set(CPACK_PACKAGE_DESCRIPTION_SUMMARY "service and production tool for ARVELON water devices")
# One string: its line breaks are the description's (a list would join with semicolons).
set(CPACK_DEBIAN_PACKAGE_DESCRIPTION "Develops, services and produces ARVELON water-handling devices
over USB: control panels, a live chart, firmware programming over USB DFU and
the front end's UART bootloader, and measurement upload with a text report.
quorvelctl drives the same functions from scripts, several devices at once; a
udev rule gives the user at the seat access to the devices without root.")
set(CPACK_DEBIAN_PACKAGE_SECTION electronics)
set(CPACK_DEBIAN_PACKAGE_PRIORITY optional)
set(CPACK_DEBIAN_FILE_NAME DEB-DEFAULT)
# The dependencies come from the binaries' shared libraries (dpkg-shlibdeps), and Qt's own texts
# in the desktop's language from its translations.
set(CPACK_DEBIAN_PACKAGE_SHLIBDEPS ON)
# Qt SQL loads its drivers as plugins, which dpkg-shlibdeps cannot see: SQLite keeps the station's
# record; the PostgreSQL one is needed only on a line with a HistoryDatabase.
set(CPACK_DEBIAN_PACKAGE_DEPENDS "qt6-translations-l10n, libqt6sql6-sqlite")
set(CPACK_DEBIAN_PACKAGE_RECOMMENDS "libqt6sql6-psql")
set(CPACK_DEBIAN_PACKAGE_CONTROL_STRICT_PERMISSION ON)
set(CPACK_STRIP_FILES ON)
set(CPACK_PACKAGE_FILE_NAME_DEFAULT_SUFFIX "")
include(CPack)
