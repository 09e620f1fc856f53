#pragma once

#include <cstdint>
#include <map>
#include <string>

// One named field inside the cached value of a record variable.
struct VarField {
    void *data;
    uint32_t extraWord;
    uint32_t elementSize;
    uint32_t elementCount;
};

struct VarFieldTable {
    std::string prefix;
    std::map<std::string, VarField> entries;
};
