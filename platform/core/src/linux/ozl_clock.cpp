/*
 * Sets the date through the registered setter if there is one, otherwise through the host's clock,
 * which is left alone with EPERM while a board root is in use. After either succeeds, the time
 * source's calendar is moved to the same date.
 */
#include "ozl/ozl_clock.h"

#include "common/time_source.h"
#include "ozl/ozl_board.h"

#include <cerrno>
#include <mutex>

namespace
{

std::mutex lock;
ozl_clock_setter setter = nullptr;
void *setter_ctx = nullptr;

} // namespace

extern "C" void ozl_clock_register(ozl_clock_setter set, void *ctx)
{
    std::lock_guard<std::mutex> guard(lock);
    setter = set;
    setter_ctx = set != nullptr ? ctx : nullptr;
}

extern "C" int ozl_clock_set(const struct timeval *time)
{
    if (time == nullptr) {
        errno = EINVAL;
        return -1;
    }
    {
        std::lock_guard<std::mutex> guard(lock);
        // The setter runs with the lock held, so it must not call back into these functions. It
        // reports failure as a positive errno value.
        if (setter != nullptr) {
            int err = setter(setter_ctx, time);
            if (err == 0) {
                ozl_time_source_date_set(*time);
                return 0;
            }
            errno = err;
            return -1;
        }
    }
    if (ozl_board_root()[0] != '\0') {
        errno = EPERM;
        return -1;
    }
    if (settimeofday(time, nullptr) != 0)
        return -1;
    ozl_time_source_date_set(*time);
    return 0;
}
