/*
 * Measures a file system in MiB through a swappable query. MassStorage_Measure loads the atomic
 * pointer once per call, so a swap takes effect from the next measurement.
 */
#include "mass_storage_space.h"

#include <atomic>

#include "ozl/ozl_board.h"

namespace
{

int real_statvfs(const char *board_path, struct statvfs *out)
{
    return statvfs(ozl::board_path(board_path).c_str(), out) == 0 ? 0 : -1;
}

std::atomic<MassStorage_Statvfs_t> query{real_statvfs};

} // namespace

extern "C" {

void MassStorage_Set_Statvfs(MassStorage_Statvfs_t replacement)
{
    query = replacement != nullptr ? replacement : real_statvfs;
}

int MassStorage_Measure(const char *board_path, uint32_t *total_mb, uint32_t *free_mb)
{
    struct statvfs info {
    };
    *total_mb = 0;
    *free_mb = 0;
    if (query.load()(board_path, &info) != 0)
        return -1;
    // Widened before multiplying: 4096-byte blocks times 1048576 would wrap to 0 in 32 bits, here
    // it gives 4096 MiB.
    const uint64_t mib = 1u << 20;
    *total_mb = static_cast<uint32_t>(uint64_t{info.f_bsize} * info.f_blocks / mib);
    *free_mb = static_cast<uint32_t>(uint64_t{info.f_bsize} * info.f_bfree / mib);
    return 0;
}

} // extern "C"
