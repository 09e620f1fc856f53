#pragma once

#include <cstdint>
#include <string>
#include <utility>

// Describes one shared variable: what its cached value holds and under which name it is known.
struct VarDescription {
    VarDescription(uint32_t typeCode, uint32_t elementSize, uint32_t elementCount, std::string name,
                   uint32_t extraWord, std::string extraText)
        : typeCode(typeCode), elementSize(elementSize), elementCount(elementCount),
          name(std::move(name)), extraWord(extraWord), extraText(std::move(extraText))
    {
    }

    uint32_t typeCode;
    uint32_t elementSize;
    uint32_t elementCount;
    std::string name;
    uint32_t extraWord;
    std::string extraText;
};
