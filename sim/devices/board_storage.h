// The board's storage as the system daemon sees it: the loop devices over the storage images
// (bindings are accepted and remembered, nothing is read through them) and mounts that leave
// every mount point a plain folder of the board tree.
#pragma once

#include <mutex>
#include <string>

namespace sim_devices
{

class BoardStorage
{
  public:
    static constexpr const char *loop_paths[] = {"/dev/loop0", "/dev/loop1"};

    BoardStorage();
    ~BoardStorage();
    BoardStorage(const BoardStorage &) = delete;
    BoardStorage &operator=(const BoardStorage &) = delete;

    // Whether the loop device (0 or 1) has a backing file bound.
    bool bound(int loop) const;

  private:
    struct Loop {
        BoardStorage *storage;
        bool bound = false;
    };
    static int op_open(void *ctx, const char *path, int flags, void **file);
    static int op_ioctl(void *ctx, void *file, unsigned long request, void *arg);

    mutable std::mutex lock_;
    Loop loops_[2] = {{this}, {this}};
};

} // namespace sim_devices
