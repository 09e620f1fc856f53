// Bytes written as spaced hex pairs ("02 0A FF"), as the tests' golden frames are.
#pragma once

#include <stdint.h>

#include <string>
#include <vector>

inline std::vector<uint8_t> hex(const std::string &text)
{
    std::vector<uint8_t> out;
    for (size_t i = 0; i + 1 < text.size(); i += 3)
        out.push_back(static_cast<uint8_t>(std::stoul(text.substr(i, 2), nullptr, 16)));
    return out;
}
