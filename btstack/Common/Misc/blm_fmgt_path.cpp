/*
 * Builds file and folder names under one fixed root folder. The variadic makers check their
 * arguments, choose a storage prefix and let make_path join prefix, root and formatted rest; the
 * module variant takes the storage type from BLMFMGTStorageTable, which BLM_FMGT_Init fills once.
 * The location getters return pointers to static buffers, so a later call that uses the same
 * buffer rewrites the text. The remaining helpers join, measure or split path text in memory and
 * do not touch the file system.
 */
#include "azurn_assert.h"
#include "azurn_log.h"
#include "blm_fmgt.h"

#include <stdarg.h>
#include <stdlib.h>
#include <string.h>

namespace
{

constexpr const char *kRoot = "/data/azurnroot";
// Default folder prefix of each storage type; all empty, so every type is the root itself.
constexpr const char *kStoragePrefix[BLM_FMGT_TYPE_MAX] = {"", "", ""};

// Shared by the default vcard, temporary image and vcard image getters: a pointer kept from one of
// them sees what the next one writes.
char vcard_location[258];
char cover_art_location[275];
char update_location[264];
char hcidump_location[269];

// The prefix, root and slash, then the formatted rest; null when any of it does not fit.
char *make_path(char *out, int32_t out_length, uint32_t storage, const char *format, va_list ap)
{
    const auto size = static_cast<uint32_t>(out_length);
    out[0] = '\0';
    // strncpy also fills the rest of the buffer with zeros, so out_length must be the true size of
    // out, not merely an upper bound on the text.
    strncpy(out, kStoragePrefix[storage], size - 1);
    out[size - 1] = '\0';
    if (BLM_FMGT_AppendPath(out, kRoot, size) == nullptr ||
        BLM_FMGT_AppendPath(out, "/", size) == nullptr)
        return nullptr;
    const size_t used = strlen(out);
    vsnprintf(out + used, size - used, format, ap);
    out[size - 1] = '\0';
    const auto length = static_cast<uint16_t>(strlen(out));
    // vsnprintf cuts silently, so a text that fills the buffer counts as cut. With out_length 20 a
    // result of 18 characters is accepted and one of 19 gives null, although 19 and the terminator
    // would fit. On null, out still holds the partial text.
    return length < static_cast<uint16_t>(out_length - 1) ? out : nullptr;
}

bool buffer_ok(const char *out, int32_t out_length)
{
    // Both checks run before the results are combined, so a null buffer does not hide a bad
    // length.
    const bool ok = AZURN_CHECK(out != nullptr, "outbuffer != NULL");
    return AZURN_CHECK(out_length > 0, "outbufferlength > 0") && ok;
}

} // namespace

extern "C" {

// Storage type of each module, indexed by module number. It has external linkage, so
// makeModulePath checks the range of an entry before using it.
uint32_t BLMFMGTStorageTable[BLM_FMGT_MODULE_MAX];

void BLM_FMGT_SetAzurnRootFS(const char *name)
{
    // The root is a compile-time constant: the name is checked and logged, and paths keep using
    // kRoot.
    AZURN_CHECK(name != nullptr && strlen(name) < AZURN_DYNAMIC_ROOT_FS_MAX_SIZE,
                "name != NULL && strlen(name) < AZURN_DYNAMIC_ROOT_FS_MAX_SIZE");
    OZL_LOG(BT_FMGT, 1, "%s: try to set static azurnroot (%s) to %s", __func__, kRoot,
            name != nullptr ? name : "(null)");
}

const char *BLM_FMGT_GetAzurnRootFS(void)
{
    return kRoot;
}

void BLM_FMGT_Init(void)
{
    // Makes later calls return early, so entries changed after the first call are not reset.
    static bool done = false;
    if (done)
        return;
    done = true;
    for (uint32_t &type : BLMFMGTStorageTable)
        type = BLM_FMGT_TYPE_RWFS;
    OZL_LOG(BT_FMGT, 3, "Default RWFS: %s", kStoragePrefix[BLM_FMGT_TYPE_RWFS]);
    OZL_LOG(BT_FMGT, 3, "Default RAMFS: %s", kStoragePrefix[BLM_FMGT_TYPE_RAMFS]);
    OZL_LOG(BT_FMGT, 3, "Default ROFS: %s", kStoragePrefix[BLM_FMGT_TYPE_ROFS]);
}

uint32_t BLM_FMGT_API_SetModuleStorageType(uint32_t module)
{
    AZURN_CHECK(module < BLM_FMGT_MODULE_MAX, "module < BLM_FMGT_MODULE_MAX");
    BLM_FMGT_Init();
    return 0;
}

const char *BLM_FMGT_getDefaultDir(uint32_t storage)
{
    // An out-of-range type yields an empty string, not null, so the result can be printed or
    // joined directly.
    if (!AZURN_CHECK(storage < BLM_FMGT_TYPE_MAX, "storage < BLM_FMGT_TYPE_MAX"))
        return "";
    return kStoragePrefix[storage];
}

const char *BLM_FMGT_Debug_GetModuleName(uint32_t module)
{
    // Modules without a case here, such as the VCARD, UPDATE and HCIDUMP ones used below, have no
    // text of their own.
    switch (module) {
    case BLM_FMGT_MODULE_OPPBIP:
        return "BLM_FMGT_MODULE_OPPBIP";
    case BLM_FMGT_MODULE_FTPCLIENT:
        return "BLM_FMGT_MODULE_FTPCLIENT";
    case BLM_FMGT_MODULE_VANTORDAT:
        return "BLM_FMGT_MODULE_VANTORDAT";
    case BLM_FMGT_MODULE_MAPTEMP:
        return "BLM_FMGT_MODULE_MAPTEMP";
    case BLM_FMGT_MODULE_MAPATTACH:
        return "BLM_FMGT_MODULE_MAPATTACH";
    case BLM_FMGT_MODULE_PIMIMG:
        return "BLM_FMGT_MODULE_PIMIMG";
    case BLM_FMGT_MODULE_HID:
        return "BLM_FMGT_MODULE_HID";
    case BLM_FMGT_MODULE_AVRCP:
        return "BLM_FMGT_MODULE_AVRCP";
    case BLM_FMGT_MODULE_MAX:
        return "BLM_FMGT_MODULE_MAX";
    default:
        return "UNKNOWN";
    }
}

const char *BLM_FMGT_GetDefaultVcardLocation(void)
{
    snprintf(vcard_location, sizeof vcard_location, "%s/", kRoot);
    return vcard_location;
}

const char *BLM_FMGT_GetTmpImgLocation(void)
{
    // The empty rest leaves just the root and its slash, "/data/azurnroot/"; AppendSlash then
    // finds the slash present and adds no second one.
    if (BLM_FMGT_makeModulePath(vcard_location, sizeof vcard_location, BLM_FMGT_MODULE_VCARD, "%s",
                                "") == nullptr)
        return nullptr;
    BLM_FMGT_AppendSlash(vcard_location, sizeof vcard_location);
    return vcard_location;
}

const char *BLM_FMGT_GetVcardImgLocation(void)
{
    return BLM_FMGT_GetTmpImgLocation();
}

const char *BLM_FMGT_GetCoverArtLocation(void)
{
    // Built straight from the root, without the storage table, and without a slash at the end: the
    // caller adds one before a file name.
    snprintf(cover_art_location, sizeof cover_art_location, "%s/SYNC_COVERART_TMP", kRoot);
    return cover_art_location;
}

const char *BLM_FMGT_GetUpdateLocation(void)
{
    return BLM_FMGT_makeModulePath(update_location, sizeof update_location, BLM_FMGT_MODULE_UPDATE,
                                   "update");
}

const char *BLM_FMGT_GetHcidumpFile(void)
{
    return BLM_FMGT_makeModulePath(hcidump_location, sizeof hcidump_location,
                                   BLM_FMGT_MODULE_HCIDUMP, "hcidump.log");
}

char *BLM_FMGT_makeAzurnPath(char *out, int32_t outLength, uint32_t storage, const char *format,
                             ...)
{
    // Kept in a variable so that the storage check below runs even when the buffer is refused.
    const bool ok = buffer_ok(out, outLength);
    if (!AZURN_CHECK(storage < BLM_FMGT_TYPE_MAX, "storage < BLM_FMGT_TYPE_MAX") || !ok)
        return nullptr;
    va_list ap;
    va_start(ap, format);
    char *result = make_path(out, outLength, storage, format, ap);
    va_end(ap);
    return result;
}

char *BLM_FMGT_makeModulePath(char *out, int32_t outLength, uint32_t module, const char *format,
                              ...)
{
    const bool ok = buffer_ok(out, outLength);
    if (!AZURN_CHECK(module < BLM_FMGT_MODULE_MAX, "module < BLM_FMGT_MODULE_MAX") || !ok)
        return nullptr;
    // The value will index kStoragePrefix, so an entry outside the known types falls back to RWFS
    // instead of reading past the array.
    uint32_t storage = BLMFMGTStorageTable[module];
    if (storage >= BLM_FMGT_TYPE_MAX)
        storage = BLM_FMGT_TYPE_RWFS;
    va_list ap;
    va_start(ap, format);
    char *result = make_path(out, outLength, storage, format, ap);
    va_end(ap);
    return result;
}

char *BLM_FMGT_getModulePath(uint32_t module, const char *name, char *out, int32_t outLength)
{
    // Makes the folder part first, then joins the name as plain text, so a percent sign in it is
    // not taken as a format. Leading slashes of the name are dropped: "/a.txt" gives
    // "/data/azurnroot/a.txt". If the name does not fit, the result is null while out keeps the
    // folder.
    char *result = BLM_FMGT_makeModulePath(out, outLength, module, "%s", "");
    if (result != nullptr && name != nullptr)
        return BLM_FMGT_AppendPath(out, name, static_cast<uint32_t>(outLength));
    return result;
}

// Joins piece to the text already in destination, which must be initialised. "a" and "b", "a" and
// "/b", or "a/" and "//b" all give "a/b"; an empty destination also gets the slash, so "b" becomes
// "/b". The two texts must not overlap, since the piece is copied with memcpy.
char *BLM_FMGT_AppendPath(char *destination, const char *piece, uint32_t size)
{
    if (destination == nullptr || piece == nullptr || size == 0)
        return nullptr;
    // Bounds the strlen that follows, even if the caller's text had no terminator.
    destination[size - 1] = '\0';
    const size_t length = strlen(destination);
    const bool ends_with_slash = length > 0 && destination[length - 1] == '/';
    if (ends_with_slash)
        while (*piece == '/')
            ++piece;
    const bool add_slash = !ends_with_slash && *piece != '/';
    const size_t piece_length = strlen(piece);
    // Checked before anything is written, so that a refused piece leaves the text as it was.
    if (length + (add_slash ? 1 : 0) + piece_length >= size) {
        OZL_LOG(BT_FMGT, 1, "Error during path appending: destination buffer too small.");
        return nullptr;
    }
    char *end = destination + length;
    if (add_slash)
        *end++ = '/';
    memcpy(end, piece, piece_length + 1);
    return destination;
}

char *BLM_FMGT_ConcatPath(char *destination, const char *folder, const char *name, uint32_t size)
{
    if (destination == nullptr || size == 0 || (folder == nullptr && name == nullptr))
        return destination;
    // With only one part given, it is copied as it is, with no slash added. The return value is
    // the destination and not a sign of success: a long first part is cut, and a name that does
    // not fit is left out by AppendPath.
    snprintf(destination, size, "%s", folder != nullptr ? folder : name);
    if (folder != nullptr && name != nullptr)
        BLM_FMGT_AppendPath(destination, name, size);
    return destination;
}

char *BLM_FMGT_ConcatPath_malloc(const char *folder, const char *name)
{
    if (folder == nullptr)
        folder = "";
    if (name == nullptr)
        name = "";
    // Room for both texts, the joining slash and the terminator, with one byte to spare. Null
    // parts have become empty texts, so folder "a" without a name gives "a/". The caller releases
    // the result with free.
    const size_t size = strlen(folder) + strlen(name) + 3;
    if (size > 512)
        OZL_LOG(BT_FMGT, 1,
                "BLM_FMGT_ConcatPath_malloc: the total length of the string seems too long for "
                "a path, check for ptr problems.");
    auto *path = static_cast<char *>(malloc(size));
    if (path != nullptr)
        BLM_FMGT_ConcatPath(path, folder, name, static_cast<uint32_t>(size));
    return path;
}

// Returns snprintf's count, the length the full text needs, so a result of size or more means it
// was cut: "abc" with size 4 returns 4 and stores "/ab". The text must not be null.
int BLM_FMGT_PrependSlash(char *destination, const char *text, uint32_t size)
{
    if (text[0] == '/')
        return snprintf(destination, size, "%s", text);
    return snprintf(destination, size, "/%s", text);
}

void BLM_FMGT_AppendSlash(char *text, uint32_t size)
{
    const size_t length = strnlen(text, size);
    // Needs room for the slash and the terminator: "abc" takes a slash when size is 5 but stays
    // unchanged when it is 4. A text with no terminator within size is also left alone.
    if ((length > 0 && text[length - 1] == '/') || length + 2 > size)
        return;
    text[length] = '/';
    text[length + 1] = '\0';
}

const char *BLM_FMGT_GetExtension(const char *name)
{
    // Points into name at its last dot, dot included; null when there is none.
    return strrchr(name, '.');
}
}
