// Checks on a program's output for the tests that run tamber-prog as a whole.
#pragma once

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace testing_app
{

// Whether the lines appear in text in this order; the first one missing fails the test.
inline bool in_order(const std::string &text, const std::vector<std::string> &lines)
{
    size_t at = 0;
    for (const auto &line : lines) {
        at = text.find(line, at);
        if (at == std::string::npos) {
            ADD_FAILURE() << "missing or out of order: " << line;
            return false;
        }
        at += line.size();
    }
    return true;
}

} // namespace testing_app
