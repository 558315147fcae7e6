# The Qt program: a static library of everything that needs Qt (so the window tests can
# link it) and the executable `ambrel` made of app/main.cpp alone.
find_package(Qt6 REQUIRED COMPONENTS Widgets DBus)
set(CMAKE_AUTOMOC ON)

# Every Qt source lives under app/ and is listed here by name.
set(AMBREL_GUI_SOURCES
  app/Config.cpp app/Config.h
  app/DList.cpp app/DList.h
  app/MainControls.h
  app/Mainform.cpp app/Mainform.h
  app/MoveFile.cpp app/MoveFile.h
  app/OperationProgress.cpp app/OperationProgress.h
  app/OptionForms.cpp app/OptionForms.h
  app/TreemapWindow.cpp app/TreemapWindow.h
  app/LargestFilesWindow.cpp app/LargestFilesWindow.h
  app/FileTypesWindow.cpp app/FileTypesWindow.h
  app/SurveyTask.cpp app/SurveyTask.h
  app/CommandLine.cpp app/CommandLine.h
  app/FolderOps.cpp app/FolderOps.h
  app/ImportedScans.cpp
  app/Navigation.cpp app/Navigation.h
  app/qt/ImageCanvas.cpp app/qt/ImageCanvas.h
  app/qt/ImageList.cpp app/qt/ImageList.h
  app/qt/JapaneseFont.h
  app/qt/PanelBar.cpp app/qt/PanelBar.h
  app/qt/QtCanvas.cpp app/qt/QtCanvas.h
  app/qt/QtTranslations.cpp app/qt/QtTranslations.h
  app/qt/ScreenFit.cpp app/qt/ScreenFit.h
  app/qt/StringGrid.cpp app/qt/StringGrid.h)
list(TRANSFORM AMBREL_GUI_SOURCES PREPEND ${CMAKE_SOURCE_DIR}/)

qt_add_resources(AMBREL_GUI_RESOURCES ${CMAKE_SOURCE_DIR}/resources/ambrel.qrc)

add_library(ambrel_gui STATIC ${AMBREL_GUI_SOURCES} ${AMBREL_GUI_RESOURCES})
target_link_libraries(ambrel_gui PUBLIC ambrel_logic Qt6::Widgets Qt6::DBus)
target_include_directories(ambrel_gui PUBLIC ${CMAKE_SOURCE_DIR})
# The resources live in the static library: keep their registration from being dropped.
set_target_properties(ambrel_gui PROPERTIES AUTORCC OFF)

add_executable(ambrel app/main.cpp)
target_link_libraries(ambrel PRIVATE ambrel_gui)
