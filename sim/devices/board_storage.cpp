/*
 * Simulates two loop devices and the mount calls around them, keeping only a bound flag per
 * device. The constructor registers both paths with one ops table and a different Loop as context;
 * op_open hands that Loop on as the file, and op_ioctl updates it under the owner's lock, which
 * bound() takes too. Mounting is replaced by creating the target folder, and unmounting leaves
 * that folder and its contents in place.
 */
#include "board_storage.h"

#include <cerrno>
#include <filesystem>
#include <linux/loop.h>
#include <stdexcept>
#include <system_error>

#include "flyer/storage.h"
#include "ozl/ozl_dev.h"

namespace sim_devices
{

namespace
{

// The target is a board path already resolved through the root: it only has to exist.
int mount_as_folder(const char *, const char *target, const char *, unsigned long, const char *)
{
    std::error_code ec;
    std::filesystem::create_directories(target, ec);
    // The result is judged by ec, not by the return value, because create_directories returns
    // false without an error when the folder already exists; mounting twice therefore succeeds.
    errno = ec.value();
    return ec ? -1 : 0;
}

int umount_folder(const char *, int)
{
    return 0;
}

} // namespace

BoardStorage::BoardStorage()
{
    static const ozl_dev_ops ops = {op_open,  nullptr, nullptr, nullptr,
                                    op_ioctl, nullptr, nullptr, nullptr};
    // The pointer difference is the index, so loops_[1] is registered as /dev/loop1.
    for (Loop &loop : loops_)
        if (ozl_dev_register(loop_paths[&loop - loops_], &ops, &loop) != 0)
            throw std::runtime_error(std::string("cannot register ") + loop_paths[&loop - loops_]);
    drone_set_mount_hooks(mount_as_folder, umount_folder);
}

BoardStorage::~BoardStorage()
{
    drone_set_mount_hooks(nullptr, nullptr);
    for (const char *path : loop_paths)
        ozl_dev_unregister(path);
}

bool BoardStorage::bound(int loop) const
{
    std::lock_guard<std::mutex> guard(lock_);
    return loops_[loop].bound;
}

int BoardStorage::op_open(void *ctx, const char *, int, void **file)
{
    *file = ctx;
    return 0;
}

int BoardStorage::op_ioctl(void *, void *file, unsigned long request, void *)
{
    auto *loop = static_cast<Loop *>(file);
    std::lock_guard<std::mutex> guard(loop->storage->lock_);
    switch (request) {
    case LOOP_CLR_FD:
        if (!loop->bound)
            return -ENXIO;
        loop->bound = false;
        return 0;
    case LOOP_SET_FD:
        if (loop->bound)
            return -EBUSY;
        loop->bound = true;
        return 0;
    case LOOP_SET_STATUS64:
        return loop->bound ? 0 : -ENXIO;
    default:
        return -ENOTTY;
    }
}

} // namespace sim_devices
