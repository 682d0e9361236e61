list(APPEND PARVELLE_CORE_SOURCES
  platform/Status.h
  platform/Text.h
  platform/FileIO.h platform/FileIO.cpp
  platform/FolderItem.h platform/FolderItem.cpp
  platform/BinaryStream.h platform/BinaryStream.cpp
  platform/FileType.h platform/FileType.cpp)
list(APPEND PARVELLE_UI_SOURCES
  platform/Framework.h platform/Framework.cpp
  platform/Controls.h platform/Controls.cpp)
