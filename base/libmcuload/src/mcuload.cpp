/*
 * Simulates four accessories in memory, so that callers of the link can run without a device. One
 * mutex guards the table of answers and the text of recorded calls. Opening an accessory copies
 * its entry and starts a thread that answers on one end of a socket pair, so later table changes
 * don't reach a link already open.
 */
#include "mcuload/mcuload.h"

#include <errno.h>
#include <stdio.h>
#include <string.h>
#include <sys/socket.h>
#include <unistd.h>

#include <mutex>
#include <string>
#include <thread>

#include "mcuload/mcuload_standin.h"

namespace
{

constexpr int accessory_count = 4;

std::mutex lock;
std::string calls;
mcul_standin_accessory accessories[accessory_count];

// Takes the mutex itself, and that mutex is not recursive: call this before locking, never while
// holding the lock.
void record(const std::string &line)
{
    std::lock_guard<std::mutex> guard(lock);
    calls += line + "\n";
}

bool known(int accessory)
{
    return accessory >= 0 && accessory < accessory_count;
}

// The accessory's side of the link: each "v" gets the version bytes, until the link closes.
void serve(int fd, mcul_standin_accessory how)
{
    char command;
    // Ends when the caller closes its end and read returns 0. Bytes other than 'v' are consumed
    // unanswered.
    while (read(fd, &command, 1) == 1) {
        if (command == 'v' && write(fd, how.answer, how.answer_length) < 0)
            break;
    }
    close(fd);
}

} // namespace

extern "C" {

int mcul_open_device(int accessory)
{
    record("mcul_open_device " + std::to_string(accessory));
    // Starts zeroed, so a number outside 0 to 3 ends in -ENODEV just like an absent accessory.
    mcul_standin_accessory how{};
    {
        std::lock_guard<std::mutex> guard(lock);
        if (known(accessory))
            how = accessories[accessory];
    }
    if (!how.present)
        return -ENODEV;
    int ends[2];
    if (socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, ends) != 0)
        return -errno;
    // The thread owns ends[1] and its own copy of how; the caller owns ends[0], and closing that
    // ends the thread.
    std::thread(serve, ends[1], how).detach();
    return ends[0];
}

int mcul_check_firmware_from(int accessory, const char *firmware_path)
{
    record("mcul_check_firmware_from " + std::to_string(accessory) + " " + firmware_path);
    std::lock_guard<std::mutex> guard(lock);
    return known(accessory) ? accessories[accessory].firmware_differs : 0;
}

int mcul_flash_from(int accessory, const char *firmware_path)
{
    record("mcul_flash_from " + std::to_string(accessory) + " " + firmware_path);
    // The path is only recorded, not opened, and presence isn't checked.
    return known(accessory) ? 0 : -ENODEV;
}

int mcul_jump_to_firmware(int accessory)
{
    record("mcul_jump_to_firmware " + std::to_string(accessory));
    return known(accessory) ? 0 : -ENODEV;
}

void mcul_standin_set(int accessory, const mcul_standin_accessory *how)
{
    std::lock_guard<std::mutex> guard(lock);
    if (known(accessory))
        accessories[accessory] = *how;
}

void mcul_standin_calls(char *buffer, size_t size)
{
    std::lock_guard<std::mutex> guard(lock);
    snprintf(buffer, size, "%s", calls.c_str());
}

void mcul_standin_reset(void)
{
    std::lock_guard<std::mutex> guard(lock);
    calls.clear();
    for (mcul_standin_accessory &a : accessories)
        a = {};
}

} // extern "C"
