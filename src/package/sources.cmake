list(APPEND PARVELLE_CORE_SOURCES
  package/MakeMXP.h package/MakeMXP.cpp
  package/BSClassExtensions.h package/BSClassExtensions.cpp
  package/MxiDocument.h package/MxiDocument.cpp)
