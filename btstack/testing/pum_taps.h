// What the user manager's tests read through their taps (see pum_taps.cpp).
#pragma once

#include <cstddef>

namespace azurn_testing
{

// Records opened by user_find and not closed since.
size_t records_left_open();

} // namespace azurn_testing
