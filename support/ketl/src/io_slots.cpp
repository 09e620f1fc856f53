/*
 * Gives read-only access to files through a small fixed table of numbered slots. Opening takes the
 * lowest free slot, and its index is the handle for reading, seeking, status and closing. A slot
 * keeps the file status taken at opening and a position that has to move together with the
 * descriptor's own offset; the end of the file is worked out from these two.
 */
#include <errno.h>
#include <fcntl.h>
#include <limits.h>
#include <string.h>
#include <unistd.h>

#include "ketl/ketl_io.h"
#include "ketl_log.h"

namespace
{
struct Slot {
    int32_t fd; // -1 when free
    uint32_t position;
    uint8_t flag;
    struct stat status; // taken at opening: the file's size
};

// The entries are spelled out because an omitted one would be zero-filled, and an fd of 0 counts
// as open.
Slot g_slots[KETL_IO_SLOTS] = {{-1, 0, 0, {}}, {-1, 0, 0, {}}, {-1, 0, 0, {}}, {-1, 0, 0, {}},
                               {-1, 0, 0, {}}, {-1, 0, 0, {}}, {-1, 0, 0, {}}, {-1, 0, 0, {}},
                               {-1, 0, 0, {}}, {-1, 0, 0, {}}};

Slot *open_slot(int32_t slot)
{
    if (slot < 0 || slot >= KETL_IO_SLOTS || g_slots[slot].fd < 0)
        return NULL;
    return &g_slots[slot];
}

uint32_t size_of(const Slot &s)
{
    return (uint32_t)s.status.st_size;
}

void free_slot(Slot &s)
{
    s = Slot{-1, 0, 0, {}};
}
} // namespace

extern "C" {

int32_t KETL_IO_Init(void)
{
    for (Slot &s : g_slots)
        free_slot(s);
    return 0;
}

int32_t KETL_IO_Open(const char *path)
{
    if (path == NULL)
        return -1;
    for (int32_t i = 0; i < KETL_IO_SLOTS; i++) {
        Slot &s = g_slots[i];
        if (s.fd >= 0)
            continue;
        int fd = open(path, O_RDONLY | O_CLOEXEC);
        if (fd < 0 || fstat(fd, &s.status) != 0) {
            if (fd >= 0)
                close(fd);
            // fstat writes straight into the slot, so it is reset before the error return.
            free_slot(s);
            KETL_LOG(SUP_LOG_ERR, "File %s not found !", path);
            return -1;
        }
        s.fd = fd;
        s.position = 0;
        s.flag = 0;
        return i;
    }
    return -1;
}

int32_t KETL_IO_Read(void *buffer, uint32_t size, uint32_t count, int32_t slot)
{
    Slot *s = open_slot(slot);
    if (buffer == NULL || s == NULL)
        return -1;
    // The product is formed in 64 bits so that it cannot overflow. With 1000 bytes in the file and
    // position 900, a request for 4 times 100 shrinks from 400 to 100. The result is a count of
    // bytes, not of items.
    uint64_t wanted = (uint64_t)size * count;
    uint64_t left = size_of(*s) > s->position ? size_of(*s) - s->position : 0;
    if (wanted > left)
        wanted = left;
    if (wanted > INT32_MAX)
        wanted = INT32_MAX;
    ssize_t n;
    do
        n = read(s->fd, buffer, (size_t)wanted);
    while (n < 0 && errno == EINTR);
    if (n > 0)
        s->position += (uint32_t)n;
    return (int32_t)n;
}

int32_t KETL_IO_Seek(int32_t slot, int32_t offset, int32_t origin)
{
    Slot *s = open_slot(slot);
    if (s == NULL)
        return -1;
    int64_t base;
    switch (origin) {
    case KETL_IO_SEEK_SET:
        base = 0;
        break;
    case KETL_IO_SEEK_CUR:
        base = s->position;
        break;
    case KETL_IO_SEEK_END:
        base = size_of(*s);
        break;
    default:
        return -1;
    }
    int64_t target = base + offset;
    if (target < 0)
        target = 0;
    if (target > (int64_t)size_of(*s))
        target = size_of(*s);
    // The move is relative to the tracked position. With size 100 and position 40, an offset of 80
    // from the current position is clamped to 100 and moves the descriptor by 60.
    off_t moved = lseek(s->fd, (off_t)(target - (int64_t)s->position), SEEK_CUR);
    if (moved < 0)
        return -1;
    s->position = (uint32_t)target;
    return (int32_t)moved;
}

int32_t KETL_IO_Stat(int32_t slot, struct stat *out)
{
    Slot *s = open_slot(slot);
    if (s == NULL || out == NULL)
        return -1;
    *out = s->status;
    return 0;
}

int32_t KETL_IO_EOF(int32_t slot)
{
    Slot *s = open_slot(slot);
    if (s == NULL)
        return -1;
    return s->position >= size_of(*s) ? 1 : 0;
}

uint32_t KETL_IO_Close(int32_t slot)
{
    Slot *s = open_slot(slot);
    if (s == NULL)
        return KETL_RETURN_BAD_SLOT;
    int ret = close(s->fd);
    // The slot becomes free even when close reports an error.
    free_slot(*s);
    return ret == 0 ? KETL_RETURN_OK : KETL_RETURN_CLOSE_FAILED;
}

} // extern "C"
