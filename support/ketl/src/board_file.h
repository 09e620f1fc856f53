// Resource paths of the library resolved through the board root.
#pragma once

#include <stddef.h>

namespace ketl
{
// Longest resolved path, terminator included.
constexpr size_t kBoardPathSize = 512;

// Writes the resolved board path; false when it does not fit.
bool board_file(const char *board_path, char (&out)[kBoardPathSize]);
} // namespace ketl
