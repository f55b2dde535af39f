# windows.cmake — what the Windows build adds to the game: its resources and the GUI subsystem.
# Included from the top-level CMakeLists.txt; flags for every Windows binary are in mingw-w64.cmake.
enable_language(RC)

set(VALMORO_RC ${CMAKE_CURRENT_LIST_DIR}/valmoro.rc)
# The manifest names the game's version, which only CMake knows.
configure_file(${CMAKE_CURRENT_LIST_DIR}/valmoro.manifest.in ${CMAKE_BINARY_DIR}/valmoro.manifest
               @ONLY)
target_sources(valmoro PRIVATE ${VALMORO_RC})
set_property(SOURCE ${VALMORO_RC} TARGET_DIRECTORY valmoro APPEND PROPERTY INCLUDE_DIRECTORIES
  ${CMAKE_SOURCE_DIR}/resources ${CMAKE_BINARY_DIR})
set_property(SOURCE ${VALMORO_RC} TARGET_DIRECTORY valmoro APPEND PROPERTY COMPILE_DEFINITIONS
  VALMORO_VERSION_MAJOR=${PROJECT_VERSION_MAJOR} VALMORO_VERSION_MINOR=${PROJECT_VERSION_MINOR}
  VALMORO_VERSION_PATCH=${PROJECT_VERSION_PATCH} VALMORO_VERSION_TWEAK=${PROJECT_VERSION_TWEAK})
set_property(SOURCE ${VALMORO_RC} TARGET_DIRECTORY valmoro APPEND PROPERTY OBJECT_DEPENDS
  ${CMAKE_SOURCE_DIR}/resources/valmoro.ico ${CMAKE_BINARY_DIR}/valmoro.manifest)

# A GUI program (-mwindows): no console window opens beside the machine.  MinGW-w64's start-up
# code calls main() for GUI programs too, so neither WinMain nor SDL2main is needed.
set_target_properties(valmoro PROPERTIES WIN32_EXECUTABLE ON)
