/*
 * Decides whether a KFW file is valid by streaming it once, front to back, through a Source.
 * check_file reads the header, then each section header and its data in turn, keeping two sums: a
 * fresh CRC for each section's data, and a running one over the header and the section headers
 * before the ending type. The helpers turn a range past the end into -EINVAL and pass read errors
 * on, and the first nonzero result ends the check.
 */
#include "kfw_rules.h"

#include <errno.h>
#include <string.h>

#include "kfw/kfw_format.h"
#include "ozl/posix_crc.h"

namespace kfw
{

namespace
{

// The checker needs no allocation: chunks of this size on the stack.
constexpr size_t chunk_size = 1024;

// Section types that must carry data.
constexpr uint32_t required_types[] = {0, 1, 2, 4, 5, 9, 13};

bool must_not_be_empty(uint32_t type)
{
    for (uint32_t t : required_types)
        if (t == type)
            return true;
    return false;
}

bool size_in(uint32_t value, uint32_t low, uint32_t high)
{
    return value >= low && value <= high && value % 4 == 0;
}

// Reads exactly len bytes at off: 0, -EINVAL when the source ends first, or the error.
int read_exact(const Source &src, uint64_t off, void *buf, size_t len)
{
    // Testing off first keeps the subtraction from wrapping. A range past the known size is
    // refused without a read.
    if (off > src.size || src.size - off < len)
        return -EINVAL;
    long got = src.read(src.ctx, off, buf, len);
    if (got < 0)
        return static_cast<int>(got);
    // A short read within the known size, as when a file shrinks during the check, is treated as a
    // file cut short.
    return static_cast<size_t>(got) == len ? 0 : -EINVAL;
}

// State of a running CRC. The byte count is kept beside the value because POSIX cksum folds the
// length in at the end.
struct Crc {
    uint32_t value;
    uint32_t count;
};

void feed(Crc &crc, const void *data, size_t len)
{
    sup_posix_crc_cont(&crc.value, &crc.count, data, static_cast<int32_t>(len));
}

// Feeds len bytes at off into crc.
int feed_range(const Source &src, uint64_t off, uint64_t len, uint8_t *chunk, size_t chunk_len,
               Crc &crc)
{
    while (len > 0) {
        size_t n = len < chunk_len ? static_cast<size_t>(len) : chunk_len;
        int ret = read_exact(src, off, chunk, n);
        if (ret != 0)
            return ret;
        feed(crc, chunk, n);
        off += n;
        len -= n;
    }
    return 0;
}

} // namespace

uint32_t word(const uint8_t *bytes, size_t at)
{
    // Each byte is widened before its shift, since a top byte of 0x80 or more would reach the sign
    // bit of an int.
    return static_cast<uint32_t>(bytes[at]) | static_cast<uint32_t>(bytes[at + 1]) << 8 |
           static_cast<uint32_t>(bytes[at + 2]) << 16 | static_cast<uint32_t>(bytes[at + 3]) << 24;
}

int header_valid(const uint8_t *header)
{
    if (memcmp(header, KFW_MAGIC, 4) != 0 ||
        !size_in(word(header, KFW_HDR_HEADER_SIZE), KFW_HEADER_SIZE, 4096) ||
        !size_in(word(header, KFW_HDR_SECTION_HEADER_SIZE), KFW_SECTION_HEADER_SIZE, 512))
        return -EINVAL;
    return 0;
}

int data_crc(const Source &src, uint64_t off, uint64_t len, uint8_t *chunk, size_t chunk_len,
             uint32_t *crc)
{
    Crc running;
    sup_posix_crc_start(&running.value, &running.count);
    // The count is 32 bits wide, as the section's size field.
    if (len > UINT32_MAX)
        return -EINVAL;
    int ret = feed_range(src, off, len, chunk, chunk_len, running);
    if (ret != 0)
        return ret;
    *crc = sup_posix_crc_end(&running.value, running.count);
    return 0;
}

int check_file(const Source &src, uint32_t version[3])
{
    uint8_t header[KFW_HEADER_SIZE];
    int ret = read_exact(src, 0, header, sizeof(header));
    if (ret != 0)
        return ret;
    if (header_valid(header) != 0 || word(header, KFW_HDR_FILE_SIZE) != src.size)
        return -EINVAL;
    const uint64_t header_size = word(header, KFW_HDR_HEADER_SIZE);
    const uint32_t section_header_size = word(header, KFW_HDR_SECTION_HEADER_SIZE);
    uint8_t chunk[chunk_size];

    Crc file_crc;
    sup_posix_crc_start(&file_crc.value, &file_crc.count);
    // The CRC word cannot cover itself, so it is summed as 0. header keeps the stored value for
    // the comparison at the end.
    uint8_t zeroed[KFW_HEADER_SIZE];
    memcpy(zeroed, header, sizeof(zeroed));
    memset(zeroed + KFW_HDR_FILE_CRC, 0, 4);
    feed(file_crc, zeroed, sizeof(zeroed));
    // header_valid guarantees at least 56, so the length cannot wrap. A header size of 64 feeds 8
    // more bytes, one of 56 feeds none.
    ret = feed_range(src, KFW_HEADER_SIZE, header_size - KFW_HEADER_SIZE, chunk, sizeof(chunk),
                     file_crc);
    if (ret != 0)
        return ret;

    // The file CRC covers the section headers before the first section of the ending type.
    bool covered = true;
    for (uint64_t off = header_size; off < src.size;) {
        // header_valid limits section headers to 20..512 bytes, so the read fits this array and
        // fills the words used below.
        uint8_t section[512];
        ret = read_exact(src, off, section, section_header_size);
        if (ret != 0)
            return ret;
        const uint32_t type = word(section, KFW_SEC_TYPE);
        const uint32_t size = word(section, KFW_SEC_SIZE);
        // covered is not set again: with types 1, 13, 2 only the first section header is fed,
        // though the data of all three is checked.
        if (type == KFW_TYPE_CRC_END)
            covered = false;
        if (covered)
            feed(file_crc, section, section_header_size);
        if (size == 0 && must_not_be_empty(type))
            return -EINVAL;
        const uint64_t data = off + section_header_size;
        uint32_t crc = 0;
        // A declared size past the end comes back from here as -EINVAL. An empty section must
        // still carry the CRC of no bytes, 4294967295.
        ret = data_crc(src, data, size, chunk, sizeof(chunk), &crc);
        if (ret != 0)
            return ret;
        if (crc != word(section, KFW_SEC_CRC))
            return -EINVAL;
        // The last section may lack its padding: off then passes src.size and the loop ends.
        off = (data + size + 3) & ~uint64_t{3};
    }
    sup_posix_crc_end(&file_crc.value, file_crc.count);
    if (word(header, KFW_HDR_FORMAT) >= KFW_FORMAT_FILE_CRC &&
        file_crc.value != word(header, KFW_HDR_FILE_CRC))
        return -EINVAL;
    // version is written only after the checks have passed, so a refused file leaves it untouched.
    // The fourth version word is not reported.
    for (int i = 0; i < 3; i++)
        version[i] = word(header, KFW_HDR_VERSION + 4 * static_cast<size_t>(i));
    return 0;
}

} // namespace kfw
