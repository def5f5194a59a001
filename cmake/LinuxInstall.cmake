# `cmake --install`: the program and the render tool, their private copy of wgpu-native, the menu entry, the icons and
# the package documents, under the usual prefixes (/usr/local unless CMAKE_INSTALL_PREFIX says
# otherwise).
include(GNUInstallDirs)

# wgpu-native is no Debian package: it lives in a folder of the program's own, found through a
# run path relative to the program, so an installed tree works wherever its prefix is.
set(MORVELLE_PRIVATE_LIBDIR ${CMAKE_INSTALL_LIBDIR}/morvelle)
file(RELATIVE_PATH MORVELLE_BIN_TO_LIB ${CMAKE_INSTALL_FULL_BINDIR} ${CMAKE_INSTALL_FULL_LIBDIR}/morvelle)
set_target_properties(morvelle morvelle-render PROPERTIES INSTALL_RPATH "$ORIGIN/${MORVELLE_BIN_TO_LIB}")
install(TARGETS morvelle morvelle-render RUNTIME DESTINATION ${CMAKE_INSTALL_BINDIR})
# Installing the program installs the tool beside it, so building the one builds the other.
add_dependencies(morvelle morvelle-render)
install(FILES ${WGPU_LIBRARY} DESTINATION ${MORVELLE_PRIVATE_LIBDIR})
# A stripped install (packages) strips the library too; debug builds keep its symbols.
install(CODE "
  if(CMAKE_INSTALL_DO_STRIP)
    execute_process(COMMAND \"${CMAKE_STRIP}\" --strip-unneeded --remove-section=.comment --remove-section=.note
                            \"\$ENV{DESTDIR}\${CMAKE_INSTALL_PREFIX}/${MORVELLE_PRIVATE_LIBDIR}/libwgpu_native.so\"
                    RESULT_VARIABLE strip_status)
    if(NOT strip_status EQUAL 0)
      message(FATAL_ERROR \"stripping libwgpu_native.so failed: \${strip_status}\")
    endif()
  endif()")

# Icons in the hicolor theme's usual sizes, scaled from the logo at build time. The program needs
# them to be installable, so building it builds them.
set(MORVELLE_ICON_SIZES 16 22 24 32 48 64 128 256 512)
set(MORVELLE_ICON_DIR ${CMAKE_BINARY_DIR}/icons/hicolor)
add_executable(morvelle-icon-maker tools/icon_maker/main.cpp)
target_include_directories(morvelle-icon-maker PRIVATE ${STB_INCLUDE_DIR})
set(icon_files)
foreach(size ${MORVELLE_ICON_SIZES})
  list(APPEND icon_files ${MORVELLE_ICON_DIR}/${size}x${size}/apps/morvelle.png)
endforeach()
add_custom_command(OUTPUT ${icon_files}
  COMMAND morvelle-icon-maker ${CMAKE_SOURCE_DIR}/assets/logo.png ${MORVELLE_ICON_DIR} ${MORVELLE_ICON_SIZES}
  DEPENDS morvelle-icon-maker ${CMAKE_SOURCE_DIR}/assets/logo.png
  COMMENT "Scaling the logo to icon sizes")
add_custom_target(morvelle-icons DEPENDS ${icon_files})
add_dependencies(morvelle morvelle-icons)
foreach(size ${MORVELLE_ICON_SIZES})
  install(FILES ${MORVELLE_ICON_DIR}/${size}x${size}/apps/morvelle.png
          DESTINATION ${CMAKE_INSTALL_DATADIR}/icons/hicolor/${size}x${size}/apps)
endforeach()

# The menu entry names the installed program by its full path, taken from the prefix the install
# goes to (which `cmake --install --prefix` and the package may change after configuring).
install(CODE "
  set(MORVELLE_DESKTOP_TEMPLATE \"${CMAKE_SOURCE_DIR}/packaging/linux/morvelle.desktop.in\")
  set(MORVELLE_BINDIR \"${CMAKE_INSTALL_BINDIR}\")
  set(MORVELLE_APPLICATIONS_DIR \"${CMAKE_INSTALL_DATADIR}/applications\")
  include(\"${CMAKE_SOURCE_DIR}/cmake/InstallDesktopEntry.cmake\")")
