# Windows builds take GLFW, Dear ImGui, stb and GoogleTest from source folders prepared by
# tools/build-windows.sh (Debian's source packages of the same versions the Linux build uses).
set(MORVELLE_WIN_DEPS "" CACHE PATH "folder with glfw/, imgui/, stb/ sources")
if(NOT EXISTS ${MORVELLE_WIN_DEPS}/glfw/CMakeLists.txt)
  message(FATAL_ERROR "Windows dependencies not found in '${MORVELLE_WIN_DEPS}'; run tools/build-windows.sh")
endif()

set(GLFW_BUILD_EXAMPLES OFF CACHE BOOL "" FORCE)
set(GLFW_BUILD_TESTS OFF CACHE BOOL "" FORCE)
set(GLFW_BUILD_DOCS OFF CACHE BOOL "" FORCE)
set(GLFW_INSTALL OFF CACHE BOOL "" FORCE)
add_subdirectory(${MORVELLE_WIN_DEPS}/glfw ${CMAKE_BINARY_DIR}/deps/glfw EXCLUDE_FROM_ALL)

set(IMGUI_DIR ${MORVELLE_WIN_DEPS}/imgui)
add_library(imgui STATIC
  ${IMGUI_DIR}/imgui.cpp ${IMGUI_DIR}/imgui_draw.cpp ${IMGUI_DIR}/imgui_tables.cpp
  ${IMGUI_DIR}/imgui_widgets.cpp ${IMGUI_DIR}/imgui_demo.cpp ${IMGUI_DIR}/backends/imgui_impl_glfw.cpp)
# The same include layout as Debian's package: imgui.h at the top, backends/ below it.
target_include_directories(imgui PUBLIC ${IMGUI_DIR} ${IMGUI_DIR}/backends)
target_link_libraries(imgui PUBLIC glfw)

add_library(stb INTERFACE)
target_include_directories(stb INTERFACE ${MORVELLE_WIN_DEPS}/stb)
