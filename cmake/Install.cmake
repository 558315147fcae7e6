# What `cmake --install` puts under the prefix, and the Debian package CPack makes of it
# (`cpack -G DEB` in the build folder: ambrel_<version>_amd64.deb).
#
# Every install writes <prefix>/share/ambrel/installed: an executable in <prefix>/bin
# beside it is an installed copy, which keeps Ambrel.ini and the saved trees in
# $XDG_CONFIG_HOME/ambrel instead of its own folder (FindProgramDir in settings/).
include(GNUInstallDirs)
set(AMBREL_PACKAGE_MAINTAINER "Ambrel developers <maintainers@ambrel.org>" CACHE STRING
  "The Maintainer field of the Debian package and its change log")

if(TARGET ambrel-scan)
  install(TARGETS ambrel-scan RUNTIME DESTINATION ${CMAKE_INSTALL_BINDIR})
endif()
set(AMBREL_MAN_PAGES ambrel-scan)
if(TARGET ambrel)
  install(TARGETS ambrel RUNTIME DESTINATION ${CMAKE_INSTALL_BINDIR})
  install(FILES ${CMAKE_SOURCE_DIR}/resources/ambrel.desktop DESTINATION ${CMAKE_INSTALL_DATADIR}/applications)
  install(FILES ${CMAKE_SOURCE_DIR}/resources/ambrel.metainfo.xml
    DESTINATION ${CMAKE_INSTALL_DATADIR}/metainfo RENAME org.ambrel.ambrel.metainfo.xml)
  foreach(size 16 32 48 64 128 256)
    install(FILES ${CMAKE_SOURCE_DIR}/resources/ambrel-${size}.png
      DESTINATION ${CMAKE_INSTALL_DATADIR}/icons/hicolor/${size}x${size}/apps RENAME ambrel.png)
  endforeach()
  list(APPEND AMBREL_MAN_PAGES ambrel)
endif()

# The prefix marker.
file(WRITE ${CMAKE_BINARY_DIR}/installed
  "Ambrel ${PROJECT_VERSION} is installed in this prefix: its programs keep Ambrel.ini and\n"
  "the saved trees (Drive_*.dat) in $XDG_CONFIG_HOME/ambrel (default ~/.config/ambrel).\n")
install(FILES ${CMAKE_BINARY_DIR}/installed DESTINATION ${CMAKE_INSTALL_DATADIR}/ambrel)

# Man pages, compressed the way Debian wants them (-n: no name or time stamp inside).
find_program(AMBREL_GZIP gzip)
if(AMBREL_GZIP)
  set(AMBREL_MAN_GZ)
  foreach(page ${AMBREL_MAN_PAGES})
    set(gz ${CMAKE_BINARY_DIR}/man/${page}.1.gz)
    add_custom_command(OUTPUT ${gz}
      COMMAND ${CMAKE_COMMAND} -E make_directory ${CMAKE_BINARY_DIR}/man
      COMMAND ${AMBREL_GZIP} -9nc ${CMAKE_SOURCE_DIR}/man/${page}.1 > ${gz}
      DEPENDS ${CMAKE_SOURCE_DIR}/man/${page}.1 VERBATIM)
    list(APPEND AMBREL_MAN_GZ ${gz})
  endforeach()
  add_custom_target(ambrel_man ALL DEPENDS ${AMBREL_MAN_GZ})
  install(FILES ${AMBREL_MAN_GZ} DESTINATION ${CMAKE_INSTALL_MANDIR}/man1)
endif()

# The package's copyright and change log (Debian keeps them in share/doc/<package>).
install(FILES ${CMAKE_SOURCE_DIR}/resources/copyright DESTINATION ${CMAKE_INSTALL_DATADIR}/doc/ambrel)
if(AMBREL_GZIP)
  string(TIMESTAMP AMBREL_CHANGELOG_DATE "%a, %d %b %Y %H:%M:%S +0000" UTC)
  file(WRITE ${CMAKE_BINARY_DIR}/changelog
    "ambrel (${PROJECT_VERSION}) unstable; urgency=medium\n\n"
    "  * Ambrel ${PROJECT_VERSION}.\n\n"
    " -- ${AMBREL_PACKAGE_MAINTAINER}  ${AMBREL_CHANGELOG_DATE}\n")
  add_custom_command(OUTPUT ${CMAKE_BINARY_DIR}/changelog.gz
    COMMAND ${AMBREL_GZIP} -9nc ${CMAKE_BINARY_DIR}/changelog > ${CMAKE_BINARY_DIR}/changelog.gz
    DEPENDS ${CMAKE_BINARY_DIR}/changelog VERBATIM)
  add_custom_target(ambrel_changelog ALL DEPENDS ${CMAKE_BINARY_DIR}/changelog.gz)
  install(FILES ${CMAKE_BINARY_DIR}/changelog.gz DESTINATION ${CMAKE_INSTALL_DATADIR}/doc/ambrel)
endif()

# The Debian package.
set(CPACK_GENERATOR DEB)
set(CPACK_PACKAGE_NAME ambrel)
set(CPACK_PACKAGE_VERSION ${PROJECT_VERSION})
set(CPACK_PACKAGING_INSTALL_PREFIX /usr)
set(CPACK_STRIP_FILES ON)
set(CPACK_PACKAGE_DESCRIPTION_SUMMARY "disk space analyser with a Japanese user interface")
# The long description below the summary line; an empty line separates paragraphs.
set(CPACK_DEBIAN_PACKAGE_DESCRIPTION
  "Ambrel scans a volume's folder tree and lists each folder with its size,\n"
  "the space it occupies, its file and folder counts and how its files divide\n"
  "among categories such as pictures, music and archives. Folders can be\n"
  "deleted to the trash or for good and moved from the list, and the tree of\n"
  "each volume is kept so that a later start resumes it.\n"
  "\n"
  "The package holds the Qt window (ambrel) and the command-line report\n"
  "(ambrel-scan).")
string(REPLACE ";" "" CPACK_DEBIAN_PACKAGE_DESCRIPTION "${CPACK_DEBIAN_PACKAGE_DESCRIPTION}")
set(CPACK_DEBIAN_FILE_NAME DEB-DEFAULT)  # ambrel_<version>_<architecture>.deb
set(CPACK_DEBIAN_PACKAGE_SECTION utils)
set(CPACK_DEBIAN_PACKAGE_PRIORITY optional)
set(CPACK_DEBIAN_PACKAGE_MAINTAINER "${AMBREL_PACKAGE_MAINTAINER}")
# The libraries the programs link (libqt6widgets6, libstdc++6, ...) come from
# dpkg-shlibdeps; what they load at run time is named here: the X11 and Wayland platform
# plugins, a Japanese font and Qt's own Japanese texts.
set(CPACK_DEBIAN_PACKAGE_SHLIBDEPS ON)
set(CPACK_DEBIAN_PACKAGE_DEPENDS "qt6-qpa-plugins, fonts-ipafont-gothic | fonts-noto-cjk, qt6-translations-l10n")
set(CPACK_DEBIAN_PACKAGE_RECOMMENDS "qt6-wayland")
set(CPACK_DEBIAN_PACKAGE_CONTROL_STRICT_PERMISSION ON)
include(CPack)
