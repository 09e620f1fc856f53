/*
 * Keeps digests as text, one per line in the order given, and finds where a new list departs from
 * a recorded one; the processor family, fixed at compile time, selects the file.
 */
#include "recorded_digests.h"

#include <stdio.h>

namespace recorded_digests
{

namespace
{

#if defined(__x86_64__)
constexpr const char *family = "x86_64";
#elif defined(__arm__)
constexpr const char *family = "armel";
#else
#error "no recorded digests for this processor family"
#endif

} // namespace

std::string pathFor(const std::string &base)
{
    return base + "." + family + ".digests";
}

std::vector<uint64_t> read(const std::string &path)
{
    std::vector<uint64_t> digests;
    FILE *f = fopen(path.c_str(), "r");
    if (!f)
        return digests;
    unsigned long long d = 0;
    // Reading ends at the first text that is not hexadecimal, keeping the digests before it.
    while (fscanf(f, "%llx", &d) == 1)
        digests.push_back(d);
    fclose(f);
    return digests;
}

bool write(const std::string &path, const std::vector<uint64_t> &digests)
{
    FILE *f = fopen(path.c_str(), "w");
    if (!f)
        return false;
    for (uint64_t d : digests)
        fprintf(f, "%016llx\n", static_cast<unsigned long long>(d));
    // Buffered output may reach the disk only at the close, so its result counts.
    return fclose(f) == 0;
}

size_t firstDifference(const std::vector<uint64_t> &recorded, const std::vector<uint64_t> &now)
{
    size_t i = 0;
    while (i < recorded.size() && i < now.size() && recorded[i] == now[i])
        i++;
    // {5, 7} against {5, 8} or {5} gives 1.
    return i;
}

} // namespace recorded_digests
