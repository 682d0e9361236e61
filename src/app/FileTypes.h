#pragma once

#include "platform/FileType.h"

namespace FileTypes {
inline FileType pText;
inline FileType pAny;
inline FileType pMxi;
// Creates and registers the three file types.
void Initialize();
}
