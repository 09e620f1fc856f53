// Digests of what a program produced, checked against digests recorded before a change that
// must keep every result. Each processor family has its own recorded file, since the
// mathematics library may round differently on each.
#pragma once

#include <stddef.h>
#include <stdint.h>

#include <string>
#include <vector>

#include "ketl/ketl_hash.h"

namespace recorded_digests
{

constexpr uint64_t start = KETL_FNV64_OFFSET_BASIS;

// FNV-1a over the bytes, continuing from h.
inline uint64_t fold(uint64_t h, const void *bytes, size_t size)
{
    return KETL_CHARSET_HashFNV64(h, bytes, static_cast<uint32_t>(size));
}
template <typename T> uint64_t fold(uint64_t h, const T &value)
{
    return fold(h, &value, sizeof value);
}

// "<base>.<family>.digests", family "x86_64" or "armel".
std::string pathFor(const std::string &base);
// One hexadecimal digest a line; empty when the file cannot be read.
std::vector<uint64_t> read(const std::string &path);
bool write(const std::string &path, const std::vector<uint64_t> &digests);
// The index of the first digest that differs (or is missing on either side); the size of both
// when they are equal.
size_t firstDifference(const std::vector<uint64_t> &recorded, const std::vector<uint64_t> &now);

} // namespace recorded_digests
