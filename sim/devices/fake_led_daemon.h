// A stand-in LED daemon listening on the LED socket, recording every pattern request. The
// socket name is fixed: a test that uses it first moves into a network namespace of its own.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

struct kwip_ctx;

namespace sim_devices
{

class FakeLedDaemon
{
  public:
    struct Request {
        uint64_t cookie;
        std::string pattern;
        int32_t priority;
        int32_t timeout;
    };

    // False (and the test should skip) when no private network namespace can be made.
    static bool private_namespace();

    FakeLedDaemon();
    ~FakeLedDaemon();
    FakeLedDaemon(const FakeLedDaemon &) = delete;
    FakeLedDaemon &operator=(const FakeLedDaemon &) = delete;

    // Handles what has arrived and returns every request so far.
    std::vector<Request> requests();

  private:
    kwip_ctx *ctx_;
    std::vector<Request> requests_;
};

} // namespace sim_devices
