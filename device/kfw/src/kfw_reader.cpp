/*
 * Serves KFW files, opened from a path or from a caller's buffer, through small integer indexes
 * into one static table. Opening checks only the 56-byte header; the first call that needs
 * sections walks the file and caches their headers and data offsets in the descriptor until it is
 * closed. Section calls go through find, which triggers that walk, and the two backings are read
 * through one Source interface wherever the difference does not matter. The table is plain shared
 * state with no lock around it.
 */
#include "kfw/kfw.h"

#include <errno.h>
#include <fcntl.h>
#include <limits.h>
#include <stdlib.h>
#include <string.h>
#include <sys/stat.h>
#include <unistd.h>
#include <zlib.h>

#include "fd_source.h"
#include "kfw_rules.h"
#include "ozl/posix_crc.h"

namespace
{

kfw_descriptor table[KFW_MAX_OPEN];

// Verification streams file data in chunks of this size.
constexpr size_t check_chunk = 4096;

// The magic in the stored header marks a slot as taken, so kfw_close frees a slot by zeroing its
// header.
bool in_use(const kfw_descriptor &d)
{
    return memcmp(d.header, KFW_MAGIC, 4) == 0;
}

kfw_descriptor *open_descriptor(int index)
{
    if (index < 0 || index >= KFW_MAX_OPEN || !in_use(table[index]))
        return nullptr;
    return &table[index];
}

long buffer_read(void *ctx, uint64_t off, void *buf, size_t len)
{
    const auto *d = static_cast<const kfw_descriptor *>(ctx);
    if (off >= d->length)
        return 0;
    // Subtracting before comparing avoids an overflow of off + len. With length 100, off 96 and
    // len 8 the count is 4.
    size_t n = d->length - off < len ? static_cast<size_t>(d->length - off) : len;
    memcpy(buf, d->buffer + off, n);
    return static_cast<long>(n);
}

// The descriptor's bytes as a source: the buffer, or the file at its current size.
int source_of(kfw_descriptor &d, kfw::Source *src)
{
    // A negative fd marks a descriptor backed by a buffer; 0 is a valid file.
    if (d.fd < 0) {
        *src = kfw::Source{buffer_read, &d, d.length};
        return 0;
    }
    return kfw::fd_source(&d.fd, src);
}

int free_slot()
{
    for (int i = 0; i < KFW_MAX_OPEN; i++)
        if (!in_use(table[i]))
            return i;
    return KFW_ERR_BUSY;
}

// Takes slot index with the first 56 bytes of a file: -3 for a header the checker refuses.
int take(int index, const uint8_t *header)
{
    if (kfw::header_valid(header) != 0)
        return KFW_ERR_HEADER;
    kfw_descriptor &d = table[index];
    // This leaves the header alone, so the slot is claimed only by the memcpy of the magic. Until
    // the caller fills in fd or buffer, the slot looks like an empty buffer.
    InitKFWdescriptor(&d);
    memcpy(d.header, header, KFW_HEADER_SIZE);
    return index;
}

// The walk: sections whose header and data lie inside the source. -7 leaves the partial list.
int count_sections(kfw_descriptor &d)
{
    kfw::Source src;
    // Returning before section_count is touched keeps it at -1, so a later call walks again.
    if (source_of(d, &src) != 0)
        return KFW_ERR_IO;
    const uint32_t section_header_size = kfw::word(d.header, KFW_HDR_SECTION_HEADER_SIZE);
    d.section_count = 0;
    for (uint64_t off = kfw::word(d.header, KFW_HDR_HEADER_SIZE); off < src.size;) {
        uint8_t header[KFW_SECTION_HEADER_SIZE];
        // The loop condition keeps this subtraction from wrapping. The walk steps by the declared
        // section header size, but only the first 20 bytes are read and kept.
        if (src.size - off < section_header_size ||
            src.read(src.ctx, off, header, sizeof(header)) != static_cast<long>(sizeof(header)))
            break;
        const uint64_t data = off + section_header_size;
        const uint32_t size = kfw::word(header, KFW_SEC_SIZE);
        // data is at most src.size after the check above. A section running past the end stops the
        // walk without an error, and the sections before it stay usable.
        if (src.size - data < size)
            break;
        // The count is returned as an int whose negative values are errors, so it must not wrap.
        if (d.section_count == INT_MAX)
            break;
        auto *grown = static_cast<kfw_section *>(
            realloc(d.sections, sizeof(kfw_section) * (static_cast<size_t>(d.section_count) + 1)));
        // A failed realloc leaves the old block alive, and d.sections still points at it for
        // kfw_close to free.
        if (grown == nullptr)
            return KFW_ERR_NOMEM;
        d.sections = grown;
        memcpy(d.sections[d.section_count].header, header, sizeof(header));
        d.sections[d.section_count].data_offset = data;
        d.section_count++;
        // Rounds up to a multiple of 4: data at 76 with size 6 ends at 82, so the next header is
        // looked for at 84.
        off = (data + size + 3) & ~uint64_t{3};
    }
    return d.section_count;
}

// A section looked up: s is nullptr with err set to -5, -6 or the counting error.
struct Found {
    kfw_descriptor *d;
    kfw_section *s;
    int err;
};

// The returned pointers reach into the table and the cached list, so they hold only until the
// descriptor is closed.
Found find(int index, int section)
{
    kfw_descriptor *d = open_descriptor(index);
    if (d == nullptr)
        return {nullptr, nullptr, KFW_ERR_INDEX};
    int count = kfw_get_section_count(index);
    if (count < 0)
        return {d, nullptr, count};
    if (section < 0 || section >= count)
        return {d, nullptr, KFW_ERR_SECTION};
    return {d, &d->sections[section], 0};
}

uint32_t section_size(const kfw_section &s)
{
    return kfw::word(s.header, KFW_SEC_SIZE);
}

// zlib's answer as the reader's code.
int inflate_result(int z, uLongf produced, uint32_t expected)
{
    switch (z) {
    case Z_OK:
        // A stream that inflates without error to another length than the header declares still
        // counts as corrupt.
        return produced == expected ? static_cast<int>(produced) : KFW_ERR_CORRUPT;
    // Too little room for the output shares the code that kfw_get_section_data gives for a short
    // buffer.
    case Z_BUF_ERROR:
    case Z_MEM_ERROR:
        return KFW_ERR_NOMEM;
    case Z_DATA_ERROR:
        return KFW_ERR_CORRUPT;
    default:
        return z;
    }
}

} // namespace

extern "C" {

// Frees and closes nothing, so what the descriptor owned must be released first. The count of -1
// means not walked yet, as distinct from 0 sections.
void InitKFWdescriptor(kfw_descriptor *d)
{
    d->section_count = -1;
    d->sections = nullptr;
    d->fd = -1;
    d->buffer = nullptr;
    d->length = 0;
}

int kfw_open_file(const char *path)
{
    // Looking for a slot before opening the file leaves nothing to undo when the table is full.
    int index = free_slot();
    if (index < 0)
        return index;
    int fd = open(path, O_RDONLY | O_CLOEXEC);
    if (fd < 0)
        return KFW_ERR_IO;
    uint8_t header[KFW_HEADER_SIZE];
    kfw::Source src;
    // A file shorter than 56 bytes ends here as an I/O error, not as a bad header.
    if (kfw::fd_source(&fd, &src) != 0 ||
        src.read(src.ctx, 0, header, sizeof(header)) != static_cast<long>(sizeof(header))) {
        close(fd);
        return KFW_ERR_IO;
    }
    int ret = take(index, header);
    if (ret < 0) {
        close(fd);
        return ret;
    }
    // Must follow take, which resets fd to -1. From here on the descriptor owns fd and kfw_close
    // closes it.
    table[index].fd = fd;
    return index;
}

// Keeps the caller's pointer without copying the bytes, so the buffer must outlive the descriptor
// and stay unchanged.
int kfw_open_buffer(const void *buffer, size_t length)
{
    if (buffer == nullptr || length < KFW_HEADER_SIZE)
        return KFW_ERR_IO;
    int index = free_slot();
    if (index < 0)
        return index;
    int ret = take(index, static_cast<const uint8_t *>(buffer));
    if (ret < 0)
        return ret;
    table[index].buffer = static_cast<const uint8_t *>(buffer);
    table[index].length = length;
    return index;
}

int kfw_close(int index)
{
    kfw_descriptor *d = open_descriptor(index);
    if (d == nullptr)
        return KFW_ERR_INDEX;
    // A failing close is reported, yet the slot is released all the same. The list is freed before
    // InitKFWdescriptor, which overwrites its pointer.
    int ret = d->fd >= 0 ? close(d->fd) : 0;
    free(d->sections);
    InitKFWdescriptor(d);
    memset(d->header, 0, sizeof(d->header));
    return ret;
}

int kfw_get_header(int index, void *out, size_t size)
{
    kfw_descriptor *d = open_descriptor(index);
    if (d == nullptr)
        return KFW_ERR_INDEX;
    size_t n = size < KFW_HEADER_SIZE ? size : KFW_HEADER_SIZE;
    memcpy(out, d->header, n);
    return static_cast<int>(n);
}

int kfw_get_section_count(int index)
{
    kfw_descriptor *d = open_descriptor(index);
    if (d == nullptr)
        return KFW_ERR_INDEX;
    // Only a negative count starts a walk; a cached 0 is an answer too.
    return d->section_count >= 0 ? d->section_count : count_sections(*d);
}

int kfw_get_section_header(int index, int section, void *out, size_t size)
{
    auto [d, s, err] = find(index, section);
    if (s == nullptr)
        return err;
    size_t n = size < KFW_SECTION_HEADER_SIZE ? size : KFW_SECTION_HEADER_SIZE;
    memcpy(out, s->header, n);
    return static_cast<int>(n);
}

int kfw_get_section_data_raw(int index, int section, void *buffer, size_t size, uint32_t offset)
{
    auto [d, s, err] = find(index, section);
    if (s == nullptr)
        return err;
    if (buffer == nullptr)
        return KFW_ERR_NOMEM;
    const uint32_t total = section_size(*s);
    // An empty section ends here for any offset, so it reads as KFW_ERR_IO and not as 0 bytes.
    if (offset >= total)
        return KFW_ERR_IO;
    size_t n = total - offset;
    if (size < n)
        n = size;
    // The count is returned as an int; longer data takes several calls with a rising offset.
    if (n > INT_MAX)
        n = INT_MAX;
    kfw::Source src;
    if (source_of(*d, &src) != 0)
        return KFW_ERR_IO;
    long got = src.read(src.ctx, s->data_offset + offset, buffer, n);
    // A count of 0 is an error as well. It comes from a size of 0, or from a file that shrank
    // after the walk.
    return got > 0 ? static_cast<int>(got) : KFW_ERR_IO;
}

int kfw_get_section_data(int index, int section, void *buffer, size_t size)
{
    auto [d, s, err] = find(index, section);
    if (s == nullptr)
        return err;
    const uint32_t uncompressed = kfw::word(s->header, KFW_SEC_UNCOMPRESSED);
    // Plain data may be cut to the caller's size by the raw read, whereas a compressed section
    // needs room for all of its output.
    if (uncompressed == 0)
        return kfw_get_section_data_raw(index, section, buffer, size, 0);
    if (buffer == nullptr || size < uncompressed)
        return KFW_ERR_NOMEM;
    const uint32_t stored = section_size(*s);
    // A buffer's stream is inflated from where it lies; a file's stream is first read whole into a
    // temporary copy.
    const uint8_t *input = d->fd < 0 ? d->buffer + s->data_offset : nullptr;
    uint8_t *copy = nullptr;
    if (input == nullptr) {
        // malloc(0) may return nullptr, which would pass for a lack of memory.
        copy = static_cast<uint8_t *>(malloc(stored > 0 ? stored : 1));
        if (copy == nullptr)
            return KFW_ERR_NOMEM;
        int got = kfw_get_section_data_raw(index, section, copy, stored, 0);
        if (got != static_cast<int>(stored)) {
            free(copy);
            return KFW_ERR_IO;
        }
        input = copy;
    }
    // uncompress takes the capacity here and replaces it with the length produced. As the capacity
    // is the caller's whole size, a stream longer than declared can inflate, and inflate_result
    // then refuses it.
    uLongf produced = size;
    int z = uncompress(static_cast<Bytef *>(buffer), &produced, input, stored);
    free(copy);
    return inflate_result(z, produced, uncompressed);
}

int kfw_check_section(int index, int section)
{
    auto [d, s, err] = find(index, section);
    if (s == nullptr)
        return err;
    uint32_t crc;
    if (d->fd < 0) {
        crc = sup_posix_crc(d->buffer + s->data_offset, section_size(*s));
    } else {
        // Reading by chunks keeps the memory at 4096 bytes however large the section is.
        auto *chunk = static_cast<uint8_t *>(malloc(check_chunk));
        if (chunk == nullptr)
            return KFW_ERR_NOMEM;
        kfw::Source src;
        int ret = source_of(*d, &src);
        if (ret == 0)
            ret = kfw::data_crc(src, s->data_offset, section_size(*s), chunk, check_chunk, &crc);
        free(chunk);
        // The walk found this data inside the file, so an early end now means the file shrank:
        // that is reported as an I/O error, not as corruption.
        if (ret != 0)
            return KFW_ERR_IO;
    }
    return crc == kfw::word(s->header, KFW_SEC_CRC) ? 0 : KFW_ERR_CORRUPT;
}

int kfw_check(int index)
{
    // This refuses a bad index before table is indexed below. The cached list plays no part in the
    // verdict: check_file does its own, stricter walk, where a section past the end is a
    // violation.
    int count = kfw_get_section_count(index);
    if (count < 0)
        return count;
    kfw::Source src;
    if (source_of(table[index], &src) != 0)
        return KFW_ERR_IO;
    uint32_t version[3];
    int ret = kfw::check_file(src, version);
    if (ret == -EINVAL)
        return KFW_ERR_CORRUPT;
    return ret == 0 ? 0 : KFW_ERR_IO;
}

// The output is cleared before the error checks, so a failure leaves nullptr. On success it points
// into the buffer given at opening and lives as long as that does.
int kfw_get_section_data_raw_pointer(int index, int section, const void **pointer)
{
    auto [d, s, err] = find(index, section);
    *pointer = nullptr;
    if (s == nullptr)
        return err;
    if (d->fd >= 0)
        return KFW_ERR_IO;
    *pointer = d->buffer + s->data_offset;
    return 0;
}

// The descriptor keeps ownership of fd, so the caller must not close it. The file position is not
// moved to the offset; kfw_seek does that.
int kfw_get_section_data_raw_file_descriptor(int index, int section, int *fd, int64_t *offset)
{
    auto [d, s, err] = find(index, section);
    *fd = -1;
    *offset = -1;
    if (s == nullptr)
        return err;
    if (d->fd < 0)
        return KFW_ERR_IO;
    *fd = d->fd;
    *offset = static_cast<int64_t>(s->data_offset);
    return 0;
}

int kfw_get_next_section(int index, int first, int32_t type)
{
    int count = kfw_get_section_count(index);
    if (count < 0)
        return count;
    // The start is included, so the next match is found by passing the last one plus 1.
    for (int i = first < 0 ? 0 : first; i < count; i++)
        if (type == -1 ||
            kfw::word(table[index].sections[i].header, KFW_SEC_TYPE) == static_cast<uint32_t>(type))
            return i;
    return KFW_ERR_SECTION;
}

// Moves the file position for callers that read from the descriptor themselves. The reader's own
// reads carry explicit offsets and do not disturb it.
int kfw_seek(int index, int section)
{
    auto [d, s, err] = find(index, section);
    if (s == nullptr)
        return err;
    if (d->fd < 0 || lseek(d->fd, static_cast<off_t>(s->data_offset), SEEK_SET) < 0)
        return KFW_ERR_IO;
    return 0;
}

// An open buffer gives -1, so a negative result alone does not mean a bad index.
int kfw_getfd(int index)
{
    kfw_descriptor *d = open_descriptor(index);
    return d != nullptr ? d->fd : KFW_ERR_INDEX;
}

} // extern "C"
