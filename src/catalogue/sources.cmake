list(APPEND PARVELLE_CORE_SOURCES
  catalogue/ConfigScan.h catalogue/ConfigScan.cpp)
list(APPEND PARVELLE_UI_SOURCES
  catalogue/SBListWin.h catalogue/SBListWin.cpp
  catalogue/SBListWinBundle.cpp)
list(APPEND PARVELLE_CORE_SOURCES
  catalogue/FileCollection.h catalogue/FileCollection.cpp
  catalogue/BuildFolder.h catalogue/BuildFolder.cpp)
list(APPEND PARVELLE_UI_SOURCES
  catalogue/BundleDesc.h catalogue/BundleDesc.cpp)
