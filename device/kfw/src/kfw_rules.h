// The KFW format rules, shared by the checker and the reader: one walk over a file, wherever
// its bytes come from. Offsets are 64-bit so that no declared size can wrap the walk.
#pragma once

#include <stddef.h>
#include <stdint.h>

namespace kfw
{

// Reads len bytes at off: the count (short only at the end), or a negative errno value.
using read_fn = long (*)(void *ctx, uint64_t off, void *buf, size_t len);

struct Source {
    read_fn read;
    void *ctx;
    uint64_t size; // the real length of the file or buffer
};

// Little-endian word at byte offset at.
uint32_t word(const uint8_t *bytes, size_t at);

// The header's own fields: magic, header size 56..4096, section header size 20..512, both
// multiples of 4. 0 or -EINVAL.
int header_valid(const uint8_t *header);

// The POSIX cksum of len bytes at off, read through chunk: 0 with *crc set, -EINVAL when the
// source ends first, or the read's error.
int data_crc(const Source &src, uint64_t off, uint64_t len, uint8_t *chunk, size_t chunk_len,
             uint32_t *crc);

// The whole file: header, declared size equal to the real one, every section header and its
// data inside the file, non-empty required types, data CRCs, the file CRC from format 13.
// 0 with version[0..2] written, -EINVAL, or the read's error.
int check_file(const Source &src, uint32_t version[3]);

} // namespace kfw
