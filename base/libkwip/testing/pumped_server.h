/* A kwip server on a fixed abstract name ("@name"), pumped by a thread of its own: tests play a
 * daemon or the relay with it. Events reach the handler under the server's lock, which send and
 * locked also take. */
#pragma once

#include <poll.h>
#include <string.h>
#include <sys/un.h>

#include <atomic>
#include <functional>
#include <mutex>
#include <thread>

#include <gtest/gtest.h>

#include "kwip/kwip.h"

namespace testing_kwip
{

class PumpedServer
{
  public:
    using Handler = std::function<void(int event, kwip_msg *msg)>;

    PumpedServer(const char *name, Handler handler) : handler_(std::move(handler))
    {
        sockaddr_un addr{};
        addr.sun_family = AF_UNIX;
        strncpy(addr.sun_path + 1, name + 1, sizeof addr.sun_path - 2);
        ctx_ = kwip_ctx_new(on_event, this);
        EXPECT_EQ(kwip_ctx_listen(ctx_, reinterpret_cast<sockaddr *>(&addr), sizeof addr), 0);
        pump_ = std::thread([this] {
            while (!stop_) {
                pollfd p{kwip_ctx_get_fd(ctx_), POLLIN, 0};
                if (poll(&p, 1, 10) == 1) {
                    std::lock_guard<std::mutex> lock(mutex_);
                    kwip_ctx_process_fd(ctx_);
                }
            }
        });
    }
    ~PumpedServer()
    {
        stop_ = true;
        pump_.join();
        kwip_ctx_destroy(ctx_);
    }
    PumpedServer(const PumpedServer &) = delete;
    PumpedServer &operator=(const PumpedServer &) = delete;

    template <typename... Fields> void send(uint32_t id, const char *format, Fields... fields)
    {
        EXPECT_EQ(try_send(id, format, fields...), 0);
    }
    // kwip_ctx_send's result: -ENOTCONN when no client is there to take it.
    template <typename... Fields> int try_send(uint32_t id, const char *format, Fields... fields)
    {
        std::lock_guard<std::mutex> lock(mutex_);
        return kwip_ctx_send(ctx_, id, format, fields...);
    }
    // Runs f under the server's lock (to read what the handler recorded).
    template <typename F> auto locked(F f)
    {
        std::lock_guard<std::mutex> lock(mutex_);
        return f();
    }

  private:
    static void on_event(kwip_ctx *, int event, kwip_conn *, kwip_msg *msg, void *self)
    {
        static_cast<PumpedServer *>(self)->handler_(event, msg);
    }

    Handler handler_;
    kwip_ctx *ctx_ = nullptr;
    std::mutex mutex_;
    std::atomic<bool> stop_{false};
    std::thread pump_;
};

} // namespace testing_kwip
