# The Debian package, made by CPack (tools/package-deb.sh): morvelle_<version>_<arch>.deb with
# what LinuxInstall.cmake installs, under /usr.
set(MORVELLE_MAINTAINER "Morvelle developers <morvelle@example.org>"
    CACHE STRING "Maintainer named in the Debian package and its changelog")

# Debian's tools expect a manual page for every program, and the licence notes and a changelog in
# every package's documentation folder; the changelog and the manual page carry the project version.
string(TIMESTAMP MORVELLE_BUILD_DATE "%a, %d %b %Y %H:%M:%S +0000" UTC)
set(MORVELLE_PACKAGING_DIR ${CMAKE_BINARY_DIR}/packaging)
configure_file(${CMAKE_SOURCE_DIR}/packaging/linux/changelog.in ${MORVELLE_PACKAGING_DIR}/changelog @ONLY)
configure_file(${CMAKE_SOURCE_DIR}/packaging/linux/morvelle.1.in ${MORVELLE_PACKAGING_DIR}/morvelle.1 @ONLY)
configure_file(${CMAKE_SOURCE_DIR}/packaging/linux/morvelle-render.1.in ${MORVELLE_PACKAGING_DIR}/morvelle-render.1
               @ONLY)
find_program(GZIP_PROGRAM gzip REQUIRED)
set(MORVELLE_DOCS changelog morvelle.1 morvelle-render.1)
list(TRANSFORM MORVELLE_DOCS PREPEND ${MORVELLE_PACKAGING_DIR}/ OUTPUT_VARIABLE docs)
list(TRANSFORM docs APPEND .gz OUTPUT_VARIABLE compressed_docs)
add_custom_command(
  OUTPUT ${compressed_docs}
  COMMAND ${GZIP_PROGRAM} -9nkf ${docs}
  DEPENDS ${docs}
  COMMENT "Compressing the changelog and the manual pages")
add_custom_target(morvelle-docs DEPENDS ${compressed_docs})
add_dependencies(morvelle morvelle-docs)
install(FILES ${MORVELLE_PACKAGING_DIR}/morvelle.1.gz ${MORVELLE_PACKAGING_DIR}/morvelle-render.1.gz
        DESTINATION ${CMAKE_INSTALL_MANDIR}/man1)
install(FILES ${CMAKE_SOURCE_DIR}/packaging/linux/copyright ${MORVELLE_PACKAGING_DIR}/changelog.gz
        DESTINATION ${CMAKE_INSTALL_DATADIR}/doc/morvelle)

set(CPACK_GENERATOR DEB)
set(CPACK_PACKAGE_NAME morvelle)
set(CPACK_PACKAGE_VERSION ${PROJECT_VERSION})
set(CPACK_PACKAGE_VENDOR "Morvelle developers")
set(CPACK_PACKAGE_CONTACT "${MORVELLE_MAINTAINER}")
set(CPACK_PACKAGE_DESCRIPTION_SUMMARY "music-driven full-screen visuals, recorded to MP4")
# The summary above is the first line of the Description field; this is the rest.
set(CPACK_DEBIAN_PACKAGE_DESCRIPTION "Morvelle listens to whatever the computer plays and turns it into full-screen
shader visuals: three deep-zoom dives into the Mandelbrot set and a
falling-code visual, reacting to loudness and beats. It records the visuals
with the sound to MP4 files through ffmpeg, and renders song files into
videos (morvelle-render, or a song dropped on the window), every frame at
its own instant.
.
It needs a GPU reachable through Vulkan; Mesa's software driver works, slowly.")
set(CPACK_PACKAGING_INSTALL_PREFIX /usr)
set(CPACK_STRIP_FILES ON)
set(CPACK_DEBIAN_FILE_NAME DEB-DEFAULT)
set(CPACK_DEBIAN_PACKAGE_MAINTAINER "${MORVELLE_MAINTAINER}")
set(CPACK_DEBIAN_PACKAGE_SECTION video)
set(CPACK_DEBIAN_PACKAGE_PRIORITY optional)
# dpkg-shlibdeps names the libraries the program links (GLFW, PulseAudio, D-Bus, the C++ runtime); the
# rest is loaded at run time or started as a program: the Vulkan loader and a driver for it
# (wgpu-native opens them itself), ffmpeg, and the font the controls are drawn with.
set(CPACK_DEBIAN_PACKAGE_SHLIBDEPS ON)
set(CPACK_DEBIAN_PACKAGE_DEPENDS "libvulkan1, mesa-vulkan-drivers | vulkan-icd, ffmpeg, fonts-dejavu-core")
# Without a dialog program a failure at start-up shows only on standard error, which a menu start
# does not show.
set(CPACK_DEBIAN_PACKAGE_RECOMMENDS "zenity | kdialog")
include(CPack)
