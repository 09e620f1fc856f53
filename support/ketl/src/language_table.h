// The language table shared by the loader and the getters.
#pragma once

#include "ketl/ketl_mngt.h"

namespace ketl
{
struct LanguageTable {
    KETL_LANG_PARAMS *records; // one per section read
    uint8_t count;
    uint8_t current;  // record index
    uint8_t *display; // record indices in display order, NULL until built
};
extern LanguageTable languages;

// Appends an empty record; false when the table is full.
bool append_language();
// Stores a heap copy of the value under the key of the last record.
void set_language_value(uint32_t key, const char *value, size_t length);
} // namespace ketl
