#pragma once

#include <QString>

namespace RegGlobals {

// A dotted version as one number whose order follows the versions' order while every part
// after the first stays below 1000: "1.2.3" gives 1.002003, "1.10" gives 1.01 (above 1.9's 1.009).
float vers2num(const QString& version);

} // namespace RegGlobals
