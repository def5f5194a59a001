# morvelle.exe's manifest, icon and version resource. The icon is scaled from the logo by the
# icon maker, built for the build machine since it runs during the build.
enable_language(RC)
find_program(MORVELLE_HOST_CXX NAMES c++ g++ REQUIRED)
find_path(MORVELLE_HOST_STB_DIR stb_image_resize.h PATHS /usr/include/stb NO_CMAKE_FIND_ROOT_PATH REQUIRED)
set(host_icon_maker ${CMAKE_BINARY_DIR}/host/morvelle-icon-maker)
add_custom_command(OUTPUT ${host_icon_maker}
  COMMAND ${CMAKE_COMMAND} -E make_directory ${CMAKE_BINARY_DIR}/host
  COMMAND ${MORVELLE_HOST_CXX} -std=c++20 -O2 -isystem ${MORVELLE_HOST_STB_DIR}
          ${CMAKE_SOURCE_DIR}/tools/icon_maker/main.cpp -o ${host_icon_maker}
  DEPENDS ${CMAKE_SOURCE_DIR}/tools/icon_maker/main.cpp
  COMMENT "Building the icon maker for the build machine")

# The sizes Windows draws icons at, 16 to 256 pixels (20 and 40: the small icon at 125 % and 250 %).
set(MORVELLE_WINDOWS_ICON_SIZES 16 20 24 32 40 48 64 128 256)
set(MORVELLE_ICON_FILE ${CMAKE_BINARY_DIR}/resources/morvelle.ico)
add_custom_command(OUTPUT ${MORVELLE_ICON_FILE}
  COMMAND ${CMAKE_COMMAND} -E make_directory ${CMAKE_BINARY_DIR}/resources
  COMMAND ${host_icon_maker} ${CMAKE_SOURCE_DIR}/assets/logo.png ${MORVELLE_ICON_FILE} ${MORVELLE_WINDOWS_ICON_SIZES}
  DEPENDS ${host_icon_maker} ${CMAKE_SOURCE_DIR}/assets/logo.png
  COMMENT "Scaling the logo to a Windows icon")

set(MORVELLE_VERSION_QUAD ${PROJECT_VERSION_MAJOR}.${PROJECT_VERSION_MINOR}.${PROJECT_VERSION_PATCH}.0)

# Gives `target` (built as `name`.exe) the manifest, the icon and a version resource that
# describes it as `description`.
function(morvelle_windows_resources target name assembly description)
  set(MORVELLE_RC_NAME ${name})
  set(MORVELLE_RC_ASSEMBLY ${assembly})
  set(MORVELLE_RC_DESCRIPTION ${description})
  set(MORVELLE_MANIFEST_FILE ${CMAKE_BINARY_DIR}/resources/${name}.manifest)
  set(rc_file ${CMAKE_BINARY_DIR}/resources/${name}.rc)
  configure_file(${CMAKE_SOURCE_DIR}/packaging/windows/morvelle.manifest.in ${MORVELLE_MANIFEST_FILE} @ONLY)
  configure_file(${CMAKE_SOURCE_DIR}/packaging/windows/morvelle.rc.in ${rc_file} @ONLY)
  target_sources(${target} PRIVATE ${rc_file})
  set_source_files_properties(${rc_file} PROPERTIES OBJECT_DEPENDS "${MORVELLE_ICON_FILE};${MORVELLE_MANIFEST_FILE}")
endfunction()
