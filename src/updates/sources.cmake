list(APPEND PARVELLE_CORE_SOURCES
  updates/Version.h updates/Version.cpp
  updates/HTTPSocket.h updates/HTTPSocket.cpp
  updates/MyDownloadSocket.h updates/MyDownloadSocket.cpp)
list(APPEND PARVELLE_UI_SOURCES
  updates/UpdatesWindow.h updates/UpdatesWindow.cpp)
