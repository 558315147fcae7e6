# The Qt program: a static library of everything that needs Qt (so the window tests can
# link it) and the executable `ambrel` made of app/main.cpp alone.
find_package(Qt6 REQUIRED COMPONENTS Widgets DBus)
set(CMAKE_AUTOMOC ON)

file(GLOB AMBREL_GUI_SOURCES CONFIGURE_DEPENDS
  ${CMAKE_SOURCE_DIR}/app/*.cpp
  ${CMAKE_SOURCE_DIR}/settings/Config*.cpp
  ${CMAKE_SOURCE_DIR}/view/DList*.cpp
  ${CMAKE_SOURCE_DIR}/platform/qt/*.cpp)
list(FILTER AMBREL_GUI_SOURCES EXCLUDE REGEX "/app/(main|ambrel-scan)\\.cpp$")
file(GLOB AMBREL_GUI_HEADERS CONFIGURE_DEPENDS
  ${CMAKE_SOURCE_DIR}/app/*.h
  ${CMAKE_SOURCE_DIR}/settings/Config*.h
  ${CMAKE_SOURCE_DIR}/view/DList*.h
  ${CMAKE_SOURCE_DIR}/platform/qt/*.h)

qt_add_resources(AMBREL_GUI_RESOURCES ${CMAKE_SOURCE_DIR}/resources/ambrel.qrc)

add_library(ambrel_gui STATIC ${AMBREL_GUI_SOURCES} ${AMBREL_GUI_HEADERS} ${AMBREL_GUI_RESOURCES})
target_link_libraries(ambrel_gui PUBLIC ambrel_logic Qt6::Widgets Qt6::DBus)
target_include_directories(ambrel_gui PUBLIC ${CMAKE_SOURCE_DIR})
# The resources live in the static library: keep their registration from being dropped.
set_target_properties(ambrel_gui PROPERTIES AUTORCC OFF)

add_executable(ambrel app/main.cpp)
target_link_libraries(ambrel PRIVATE ambrel_gui)

include(GNUInstallDirs)
install(TARGETS ambrel RUNTIME DESTINATION ${CMAKE_INSTALL_BINDIR})
install(FILES ${CMAKE_SOURCE_DIR}/resources/ambrel.desktop
  DESTINATION ${CMAKE_INSTALL_DATADIR}/applications)
install(FILES ${CMAKE_SOURCE_DIR}/resources/ambrel-48.png
  DESTINATION ${CMAKE_INSTALL_DATADIR}/icons/hicolor/48x48/apps RENAME ambrel.png)
install(FILES ${CMAKE_SOURCE_DIR}/resources/ambrel-16.png
  DESTINATION ${CMAKE_INSTALL_DATADIR}/icons/hicolor/16x16/apps RENAME ambrel.png)
