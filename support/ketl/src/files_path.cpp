/*
 * Builds slash-led and joined path strings in new heap buffers that the caller frees.
 * absolute_path sizes its buffer and leaves the slash rule to KETL_FileAddSlash, while join_path
 * applies its own.
 */
#include "files_path.h"

#include <string.h>

#include "ketl/ketl_files.h"

namespace ketl
{
char *absolute_path(const char *name)
{
    size_t length = strlen(name);
    // One byte for a possible slash and one for the terminator. KETL_FileAddSlash refuses an empty
    // name, which therefore comes back as NULL.
    size_t size = length + 2;
    char *out = (char *)malloc(size);
    if (out != NULL && KETL_FileAddSlash(name, (uint32_t)length, out, (uint32_t)size) != 0) {
        free(out);
        out = NULL;
    }
    return out;
}

char *join_path(const char *folder, const char *name)
{
    size_t folder_length = strlen(folder);
    bool slash = folder_length == 0 || folder[folder_length - 1] != '/';
    size_t size = folder_length + (slash ? 1 : 0) + strlen(name) + 1;
    char *out = (char *)malloc(size);
    if (out != NULL) {
        memcpy(out, folder, folder_length);
        if (slash)
            out[folder_length++] = '/';
        strcpy(out + folder_length, name);
    }
    return out;
}
} // namespace ketl

extern "C" uint32_t KETL_FileAddSlash(const char *name, uint32_t name_len, char *out,
                                      uint32_t out_size)
{
    if (name == NULL || out == NULL || name_len == 0 || out_size == 0)
        return KETL_RETURN_FAILED;
    uint32_t slash = name[0] == '/' ? 0 : 1;
    // For "ab", 2 + 1 must be below out_size, so 4 bytes are the least that hold "/ab" and its
    // terminator.
    if (name_len + slash >= out_size)
        return KETL_RETURN_FAILED;
    // When name has its own slash, the copy starts at out[0] and overwrites this one.
    out[0] = '/';
    memcpy(out + slash, name, name_len);
    out[name_len + slash] = 0;
    return KETL_RETURN_OK;
}
