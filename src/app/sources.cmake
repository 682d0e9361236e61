list(APPEND PARVELLE_CORE_SOURCES
  app/OrluGlobals.h app/StringClassExtensions.h app/FolderItemExtensions.h app/Helpers.cpp
  app/RegGlobals.h app/RegGlobals.cpp
  app/FileTypes.h app/FileTypes.cpp)
list(APPEND PARVELLE_UI_SOURCES
  app/App.h app/App.cpp
  app/MenuBar1.h app/MenuBar1.cpp
  app/Startup.h app/Startup.cpp
  app/AboutWin.h app/AboutWin.cpp
  app/Braidlet.h app/Braidlet.cpp
  app/Prefs.h app/Prefs.cpp
  app/PushButtonCentering.h app/PushButtonCentering.cpp)
