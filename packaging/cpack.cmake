# Two Debian packages from one build (`cpack -G DEB` in the build folder), their library
# dependencies computed by dpkg-shlibdeps:
#   gifsplit      the command line, its manual page and bash completion (links no Qt)
#   gifsplit-gui  the window, its manual page, desktop entry, icons and AppStream metadata
# The window shares no file with the command line, so neither depends on the other. A third
# package, python3-gifsplit, is built by its own script and is not part of this configuration.
# The maintainer is set at configure time: -DIE_PACKAGE_MAINTAINER="Name <address>" (or the
# DEBFULLNAME and DEBEMAIL environment variables); without one cpack refuses to build.
set(CPACK_PACKAGE_NAME gifsplit)
set(CPACK_PACKAGE_VENDOR "The gifsplit developers")
# Each package has a summary of its own, the first line of its description below.
set(CPACK_PACKAGE_DESCRIPTION_SUMMARY "")
if(IE_PACKAGE_MAINTAINER)
  set(CPACK_PACKAGE_CONTACT "${IE_PACKAGE_MAINTAINER}")
  set(CPACK_DEBIAN_PACKAGE_MAINTAINER "${IE_PACKAGE_MAINTAINER}")
else()
  message(STATUS "No package maintainer: give -DIE_PACKAGE_MAINTAINER=\"Name <address>\" to build the packages")
endif()
set(CPACK_RESOURCE_FILE_LICENSE ${PROJECT_SOURCE_DIR}/LICENSE)
set(CPACK_PACKAGING_INSTALL_PREFIX /usr)
set(CPACK_GENERATOR DEB)
set(CPACK_DEB_COMPONENT_INSTALL ON)
set(CPACK_DEBIAN_FILE_NAME DEB-DEFAULT)
set(CPACK_DEBIAN_PACKAGE_SECTION graphics)
set(CPACK_DEBIAN_PACKAGE_HOMEPAGE "${IE_HOMEPAGE_URL}")
set(CPACK_DEBIAN_PACKAGE_SHLIBDEPS ON)
set(CPACK_DEBIAN_PACKAGE_GENERATE_SHLIBS OFF)
set(CPACK_STRIP_FILES ON)

set(CPACK_COMPONENTS_ALL ${IE_CLI_COMPONENT})
set(CPACK_DEBIAN_UNSPECIFIED_PACKAGE_NAME gifsplit)
set(CPACK_DEBIAN_UNSPECIFIED_PACKAGE_SECTION graphics)
# The first line is the summary; an empty line separates paragraphs (CPack indents the rest).
set(CPACK_DEBIAN_UNSPECIFIED_DESCRIPTION "split animated GIFs into PNG frames (command line)
gifsplit writes every frame of animated GIF files as a PNG file, one folder
per GIF, each frame composed as an animation viewer shows it. It splits
files and whole folders, on every core, and can remove a pure black
background, name the frames by a template, write a frames.json description
and report in JSON for scripts.

This package holds the command line; the window is in gifsplit-gui.")
if(IE_BUILD_GUI)
  list(APPEND CPACK_COMPONENTS_ALL gui)
  set(CPACK_DEBIAN_GUI_PACKAGE_NAME gifsplit-gui)
  set(CPACK_DEBIAN_GUI_PACKAGE_SECTION graphics)
  set(CPACK_DEBIAN_GUI_DESCRIPTION "split animated GIFs into PNG frames (window)
gifsplit-gui is a small window that splits animated GIF files into PNG
frames: drop GIF files or folders onto it, preview the frames, and press
the split button. It speaks English and Chinese.

The same job runs from the command line with the gifsplit package.")
  # Not among the libraries' dependencies: the font and Qt's translations (its file dialogs)
  # that the Chinese window wants, and the command line beside it.
  set(CPACK_DEBIAN_GUI_PACKAGE_RECOMMENDS "qt6-translations-l10n, fonts-wqy-microhei")
  set(CPACK_DEBIAN_GUI_PACKAGE_SUGGESTS "gifsplit")
endif()
include(CPack)
