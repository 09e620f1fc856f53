/*
 * Maps between language codes and their index in one fixed table, so the order of the strings
 * defines the ids.
 */
#include "ozl/ozl_lang.h"

#include <cstring>

namespace
{

const char *const lang_codes[OZL_LANG_COUNT] = {
    "en-US", "ar-XA", "cs-CZ", "da-DK", "de-DE", "en-AU", "en-GB", "es-ES",
    "es-MX", "fr-CA", "fr-FR", "it-IT", "ja-JP", "ko-KR", "nl-NL", "pl-PL",
    "pt-BR", "pt-PT", "ru-RU", "sv-SE", "tr-TR", "th-TH", "zh-CN",
};

} // namespace

extern "C" const char *ozl_lang_name(unsigned int index)
{
    return index < OZL_LANG_COUNT ? lang_codes[index] : nullptr;
}

// Matches exactly and case-sensitively: "de-DE" gives 4. Null or unknown codes give
// OZL_LANG_COUNT, which ozl_lang_name turns into null.
extern "C" unsigned int ozl_lang_id(const char *code)
{
    if (code == nullptr)
        return OZL_LANG_COUNT;
    for (unsigned int i = 0; i < OZL_LANG_COUNT; ++i) {
        if (std::strcmp(lang_codes[i], code) == 0)
            return i;
    }
    return OZL_LANG_COUNT;
}
