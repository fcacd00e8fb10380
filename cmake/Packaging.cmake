# Installation layout and the Debian package.
#
#   /usr/bin/orvanta-recorder, /usr/bin/orvanta                 the programs
#   /usr/libexec/orvanta/orvanta-validator, orvanta-relaunch    the helpers
#   /usr/lib/<triplet>/orvanta/libCaptureExtras.so              the Wayland screen capture add-on
#   /usr/share/orvanta/                                         resources
#   /usr/share/applications/orvanta-recorder.desktop            menu entry, orvanta-recorder: URLs
#   /usr/share/icons/hicolor/scalable/apps/orvanta-recorder.svg the icon
#   /usr/lib/libreoffice/share/extensions/orvanta-impress/      the Impress extension, unpacked
#
# `cpack -G DEB` in the build folder makes orvanta-recorder_<version>_<arch>.deb from these rules,
# from what was built: installing does not build everything first (tests and benchmarks are not
# installed, and a package made right after the programs were built needs nothing more).
set(CMAKE_SKIP_INSTALL_ALL_DEPENDENCY TRUE)

install(TARGETS orvanta-recorder orvanta RUNTIME DESTINATION bin)
install(TARGETS orvanta-validator orvanta-relaunch RUNTIME DESTINATION ${ORVANTA_INSTALL_HELPERDIR})
install(TARGETS CaptureExtras LIBRARY DESTINATION ${ORVANTA_INSTALL_EXTRASDIR})
install(TARGETS ProviderPage LIBRARY DESTINATION ${ORVANTA_INSTALL_EXTRASDIR})
install(FILES resources/Resources.json DESTINATION ${ORVANTA_INSTALL_RESOURCEDIR})
install(DIRECTORY resources/presets DESTINATION ${ORVANTA_INSTALL_RESOURCEDIR})
install(FILES packaging/orvanta-recorder.desktop DESTINATION share/applications)
install(FILES packaging/orvanta-recorder.svg DESTINATION share/icons/hicolor/scalable/apps)

# Manual pages and the package's change log, compressed the way Debian wants them (no time stamp).
set(_pkg_dir ${CMAKE_BINARY_DIR}/packaging)
configure_file(packaging/changelog.in ${_pkg_dir}/changelog @ONLY)
set(_gzipped)
foreach(_src packaging/orvanta-recorder.1 packaging/orvanta.1 ${_pkg_dir}/changelog)
  get_filename_component(_name ${_src} NAME)
  get_filename_component(_abs ${_src} ABSOLUTE BASE_DIR ${CMAKE_SOURCE_DIR})
  add_custom_command(OUTPUT ${_pkg_dir}/${_name}.gz
                     COMMAND gzip -9n -c ${_abs} > ${_pkg_dir}/${_name}.gz
                     DEPENDS ${_abs} VERBATIM)
  list(APPEND _gzipped ${_pkg_dir}/${_name}.gz)
endforeach()
add_custom_target(orvanta_package_files ALL DEPENDS ${_gzipped})
install(FILES ${_pkg_dir}/orvanta-recorder.1.gz ${_pkg_dir}/orvanta.1.gz DESTINATION share/man/man1)
install(FILES ${_pkg_dir}/changelog.gz packaging/copyright DESTINATION share/doc/orvanta-recorder)

# The LibreOffice Impress extension (target orvanta_impress_oxt, making orvanta-impress.oxt) goes
# unpacked into LibreOffice's folder of bundled extensions, where every user's LibreOffice finds it
# without an install step.
install(CODE "set(ORVANTA_OXT_FILE \"${ORVANTA_IMPRESS_OXT}\")
set(ORVANTA_OXT_FOLDER \"lib/libreoffice/share/extensions/orvanta-impress\")
include(\"${CMAKE_SOURCE_DIR}/cmake/InstallUnpackedExtension.cmake\")")

set(CPACK_GENERATOR DEB)
set(CPACK_PACKAGE_NAME orvanta-recorder)
set(CPACK_PACKAGE_VERSION ${PROJECT_VERSION})
set(CPACK_PACKAGE_VENDOR "Orvanta")
set(CPACK_PACKAGE_CONTACT "Orvanta Developer <dev@orvanta.example>")
set(CPACK_PACKAGING_INSTALL_PREFIX /usr)
set(CPACK_STRIP_FILES ON)
set(CPACK_PACKAGE_DESCRIPTION_SUMMARY "lecture recorder for camera, screen and slides")
set(CPACK_DEBIAN_PACKAGE_DESCRIPTION "Orvanta Recorder records a lecture: the camera and the microphone, the screen
(X11, or Wayland through the desktop's screen sharing) and the slide changes
of a LibreOffice Impress show or a PDF presentation. Recordings can be paused
and resumed, are kept on this computer and are uploaded to an Orvanta server
in checked chunks that survive restarts.
.
This package holds the desktop program orvanta-recorder, the command-line
program orvanta and the LibreOffice Impress extension.")
set(CPACK_DEBIAN_FILE_NAME DEB-DEFAULT)
set(CPACK_DEBIAN_PACKAGE_SECTION video)
set(CPACK_DEBIAN_PACKAGE_PRIORITY optional)
set(CPACK_DEBIAN_PACKAGE_SHLIBDEPS ON)
# Crash reports and presentation copies are zipped with the zip program.
set(CPACK_DEBIAN_PACKAGE_DEPENDS "zip")
# The Impress extension runs in LibreOffice's Python and talks over the session bus; movies are
# handed to the desktop's player.
set(CPACK_DEBIAN_PACKAGE_RECOMMENDS "python3-uno, python3-gi, gir1.2-glib-2.0, xdg-utils")
set(CPACK_DEBIAN_PACKAGE_CONTROL_STRICT_PERMISSION ON)
set(CPACK_DEBIAN_COMPRESSION_TYPE xz)
include(CPack)

# Builds the package, checks it, installs it, runs it from the menu and removes it again. It changes
# /usr, so it runs only as root (else it is skipped) and alone; never in the sanitizer build.
if(ORVANTA_BUILD_TESTS AND NOT ORVANTA_SANITIZE)
  add_test(NAME Package.BuildInstallRunRemove
           COMMAND bash ${CMAKE_SOURCE_DIR}/tests/package/check-package.sh ${CMAKE_BINARY_DIR})
  set_tests_properties(Package.BuildInstallRunRemove PROPERTIES LABELS package RUN_SERIAL TRUE TIMEOUT 900
                       SKIP_RETURN_CODE 77)
endif()
