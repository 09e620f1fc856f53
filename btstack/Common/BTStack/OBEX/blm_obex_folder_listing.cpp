// Converters, sizes and lookups of folder-listing records.
#include <cstring>

#include "azurn_log.h"
#include "blm_obex_folder_listing.h"

namespace
{

// Reads at most n digits starting at the given offset and stops at the first other character, the
// closing zero included. No digit at all gives 0, so the caller's range checks see a number in
// every case.
uint32_t decimal(const char *text, uint32_t at, uint32_t n)
{
    uint32_t v = 0;
    for (uint32_t i = 0; i < n && text[at + i] >= '0' && text[at + i] <= '9'; ++i)
        v = v * 10 + static_cast<uint32_t>(text[at + i] - '0');
    return v;
}

// Counts the closing zero, so "abc" takes 4 bytes, while a null or empty text takes none and needs
// no copy.
uint16_t text_size(const char *text)
{
    return text != nullptr && text[0] != 0 ? static_cast<uint16_t>(std::strlen(text) + 1) : 0;
}

// Texts of a folder or a file; 1 (size 0) without a record or a name.
template <typename Record> uint32_t additional_size(const Record *r, uint16_t extra, uint16_t *size)
{
    *size = 0;
    // An empty name counts as no name, because text_size gives 0 for both.
    if (r == nullptr || text_size(r->name) == 0)
        return 1;
    *size = static_cast<uint16_t>(text_size(r->name) + text_size(r->group) + text_size(r->owner) +
                                  text_size(r->language) + extra);
    return 0;
}

// Compares lengths first, so "doc" does not match "docs" and memcmp stays inside both texts. Case
// matters, and records with a null name are passed over.
template <typename Record> bool on_chain(const Record *r, const char *name)
{
    const size_t n = std::strlen(name);
    for (; r != nullptr; r = r->next)
        if (r->name != nullptr && std::strlen(r->name) == n && std::memcmp(r->name, name, n) == 0)
            return true;
    return false;
}

} // namespace

extern "C" {

// Clears the links and text pointers without freeing what they point to, so a record that owns
// texts must release them before this call.
uint32_t BLM_OBEX_XML_InitFolderObject(BLM_OBEX_FOLDER_OBJECT *folder)
{
    if (folder == nullptr)
        return BLM_OBEX_XML_NULL_RECORD;
    std::memset(folder, 0, sizeof *folder);
    return BLM_OBEX_XML_OK;
}

uint32_t BLM_OBEX_XML_InitFileObject(BLM_OBEX_FILE_OBJECT *file)
{
    if (file == nullptr)
        return BLM_OBEX_XML_NULL_RECORD;
    std::memset(file, 0, sizeof *file);
    return BLM_OBEX_XML_OK;
}

// Packs the digits into the bit fields of BLM_OBEX_DATE. "20240131T123045Z" gives date 2024<<9 |
// 1<<5 | 31 = 1036351, time 12<<12 | 30<<6 | 45 = 51117 and utc 1. The record is cleared first, so
// an empty text succeeds with zeros. After a bad field, the parts stored before it remain, so the
// result code must be checked before the record is used.
uint32_t BLM_OBEX_FOLDER_LISTING_DateConverter(const char *text, BLM_OBEX_DATE *date)
{
    static const char *const fn = "BLM_OBEX_FOLDER_LISTING_DateConverter";
    std::memset(date, 0, sizeof *date);
    const size_t n = std::strlen(text);
    if (n == 0)
        return BLM_OBEX_XML_OK;
    // 14 characters are the bare digits, 15 add either the "T" or the "Z", and 16 have both. The
    // lower limit also keeps the fixed offsets below inside the text.
    if (n < 14 || n > 16) {
        OZL_LOG(BT_OBEXXML, SUP_LOG_INFO, "%s : The input string is not correct", fn);
        return BLM_OBEX_XML_BAD_LENGTH;
    }
    uint32_t t = 8;
    if (text[8] == 'T')
        t = 9;
    else
        OZL_LOG(BT_OBEXXML, SUP_LOG_INFO, "%s : Special Samsung U600b case (no T)", fn);
    const uint32_t year = decimal(text, 0, 4), month = decimal(text, 4, 2),
                   day = decimal(text, 6, 2), hour = decimal(text, t, 2),
                   minute = decimal(text, t + 2, 2), second = decimal(text, t + 4, 2);
    // The mask keeps the year within its 13 bits, 9 to 21.
    date->date = (year & 0x1FFF) << 9;
    if (month > 12) {
        OZL_LOG(BT_OBEXXML, SUP_LOG_INFO, "%s : The month field is not correct! (value=%d)", fn,
                month);
        return BLM_OBEX_XML_BAD_FIELD;
    }
    date->date |= month << 5;
    if (day > 31) {
        OZL_LOG(BT_OBEXXML, SUP_LOG_INFO, "%s : The day field is not correct", fn);
        return BLM_OBEX_XML_BAD_FIELD;
    }
    date->date |= day;
    // Hour 24 is accepted, and it still fits the five bits 12 to 16.
    if (hour > 24) {
        OZL_LOG(BT_OBEXXML, SUP_LOG_INFO, "%s : The hour field is not correct", fn);
        return BLM_OBEX_XML_BAD_FIELD;
    }
    date->time = hour << 12;
    if (minute > 59) {
        OZL_LOG(BT_OBEXXML, SUP_LOG_INFO, "%s : The minute field is not correct", fn);
        return BLM_OBEX_XML_BAD_FIELD;
    }
    date->time |= minute << 6;
    if (second > 59) {
        OZL_LOG(BT_OBEXXML, SUP_LOG_INFO, "%s : The second field is not correct", fn);
        return BLM_OBEX_XML_BAD_FIELD;
    }
    date->time |= second;
    // The length test comes first, so a text that ends with the seconds has no suffix to read.
    // Another trailing character is ignored and leaves utc 0.
    date->utc = n > t + 6 && text[t + 6] == 'Z';
    return BLM_OBEX_XML_OK;
}

// Sets one bit per letter: "rw" gives 1 | 2 = 3, and an empty text succeeds with 0. On a bad or
// repeated letter the bits found before it stay in *perm, so "RR" fails with 1 stored.
uint32_t BLM_OBEX_FOLDER_LISTING_PermConverter(const char *text, uint32_t *perm)
{
    static const char *const fn = "BLM_OBEX_FOLDER_LISTING_PermConverter";
    *perm = 0;
    const size_t n = std::strlen(text);
    // There are three letters, each allowed once, so four characters can never be right.
    if (n >= 4) {
        OZL_LOG(BT_OBEXXML, SUP_LOG_INFO, "%s : The size of the input string is not correct", fn);
        return BLM_OBEX_XML_BAD_LENGTH;
    }
    for (size_t i = 0; i < n; ++i) {
        // Lower-case ASCII letters lie 32 above the capitals, so 'r' (114) becomes 'R' (82).
        const char c = text[i] >= 'a' && text[i] <= 'z' ? static_cast<char>(text[i] - 32) : text[i];
        const uint32_t bit = c == 'R'   ? BLM_OBEX_PERM_READ
                             : c == 'W' ? BLM_OBEX_PERM_WRITE
                             : c == 'D' ? BLM_OBEX_PERM_DELETE
                                        : 0;
        if (bit == 0) {
            OZL_LOG(BT_OBEXXML, SUP_LOG_INFO, "%s : The input string is not correct", fn);
            return BLM_OBEX_XML_BAD_FIELD;
        }
        if (*perm & bit)
            return BLM_OBEX_XML_BAD_FIELD;
        *perm |= bit;
    }
    return BLM_OBEX_XML_OK;
}

uint32_t BLM_OBEX_FOLDER_LISTING_CalculateFolderAdditionalSize(const BLM_OBEX_FOLDER_OBJECT *f,
                                                               uint16_t *size)
{
    return additional_size(f, 0, size);
}

uint32_t BLM_OBEX_FOLDER_LISTING_CalculateFileAdditionalSize(const BLM_OBEX_FILE_OBJECT *f,
                                                             uint16_t *size)
{
    // The type is read before additional_size can reject a null record, hence the check here. Name
    // "a.txt" with type "text/plain" and no other text needs 6 + 11 = 17 bytes.
    return additional_size(f, f != nullptr ? text_size(f->type) : uint16_t{0}, size);
}

uint32_t BLM_OBEX_FindFolderInFolderListingObject(const BLM_OBEX_FOLDER_LISTING_OBJECT *listing,
                                                  const char *name)
{
    // Both null tests must come before on_chain, which takes the length of the name at once. An
    // empty chain gives 0.
    return listing != nullptr && name != nullptr && on_chain(listing->folders, name);
}

uint32_t BLM_OBEX_FindFileInFolderListingObject(const BLM_OBEX_FOLDER_LISTING_OBJECT *listing,
                                                const char *name)
{
    return listing != nullptr && name != nullptr && on_chain(listing->files, name);
}

} // extern "C"
