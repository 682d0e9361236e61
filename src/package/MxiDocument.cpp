#include "package/MxiDocument.h"
