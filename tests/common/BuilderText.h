#pragma once

// The comment block that heads a builder-made dialog's initializeUI function, as the builder
// writes it: the mark the scan looks for. Shared by the tests and the scan benchmark.
inline constexpr char kInitializeUIHeader[] =
    "//--------------------------------------------------------------------\n"
    "// FUNCTION:\n"
    "//   initializeUI\n"
    "//\n"
    "// DESCRIPTION:\n"
    "//   Prepare the dialog and controls for user input\n"
    "//\n"
    "// ARGUMENTS:\n"
    "//   none\n"
    "//\n"
    "// RETURNS:\n"
    "//   nothing\n"
    "//--------------------------------------------------------------------\n";
