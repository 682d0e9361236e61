list(APPEND PARVELLE_UI_SOURCES
  updates/UpdatesWindow.h updates/UpdatesWindow.cpp)
