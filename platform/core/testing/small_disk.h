// A folder that runs out of room (a small tmpfs mounted over it) or that cannot be written (bound
// read-only over itself), in a mount namespace of the calling thread's own, so the host's
// folders stay as they are. Threads that this thread starts afterwards see the change; threads
// started before do not.
#pragma once

#include <gtest/gtest.h>
#include <sched.h>
#include <sys/mount.h>

#include <cerrno>
#include <cstring>
#include <string>

namespace testing_board
{

// "" once the calling thread's mounts are its own, else what was refused.
inline std::string private_mounts()
{
    if (unshare(CLONE_NEWNS) != 0)
        return std::string("a private mount namespace: ") + std::strerror(errno);
    if (mount(nullptr, "/", nullptr, MS_REC | MS_PRIVATE, nullptr) != 0)
        return std::string("private mounts: ") + std::strerror(errno);
    return {};
}

// "" once mounted, else what was refused.
inline std::string small_disk(const std::string &folder, size_t bytes)
{
    if (std::string refused = private_mounts(); !refused.empty())
        return refused;
    const std::string options = "size=" + std::to_string(bytes);
    if (mount("tmpfs", folder.c_str(), "tmpfs", MS_NOSUID | MS_NODEV, options.c_str()) != 0)
        return std::string("a tmpfs on ") + folder + ": " + std::strerror(errno);
    return {};
}

// "" once the folder is read-only, else what was refused.
inline std::string read_only(const std::string &folder)
{
    if (std::string refused = private_mounts(); !refused.empty())
        return refused;
    if (mount(folder.c_str(), folder.c_str(), nullptr, MS_BIND, nullptr) != 0 ||
        mount(nullptr, folder.c_str(), nullptr, MS_BIND | MS_REMOUNT | MS_RDONLY, nullptr) != 0)
        return std::string("a read-only bind of ") + folder + ": " + std::strerror(errno);
    return {};
}

} // namespace testing_board

#define BOARD_SMALL_DISK_OR_SKIP(folder, bytes)                                                    \
    do {                                                                                           \
        const std::string board_refused = testing_board::small_disk((folder), (bytes));            \
        if (!board_refused.empty())                                                                \
            GTEST_SKIP() << "a full disk needs " << board_refused;                                 \
    } while (0)

#define BOARD_READ_ONLY_OR_SKIP(folder)                                                            \
    do {                                                                                           \
        const std::string board_refused = testing_board::read_only(folder);                        \
        if (!board_refused.empty())                                                                \
            GTEST_SKIP() << "a read-only folder needs " << board_refused;                          \
    } while (0)
