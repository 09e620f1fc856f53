/*
 * Scripts the fake controller's answer to Disconnect so that one link can be ended exactly once.
 * The registered handler carries the handle and a flag that outlives the registering call, and
 * passes both to answer() for each such command.
 */
#include "link_end.h"

#include <atomic>
#include <memory>

namespace sim_h4
{

namespace
{

using azurn_testing::FakeController;
using azurn_testing::HciCommand;

constexpr uint16_t kDisconnect = 0x0406;
constexpr uint8_t kDisconnectionComplete = 0x05;
constexpr uint8_t kUnknownConnection = 0x02;
constexpr uint8_t kTerminatedByLocalHost = 0x16;

void answer(FakeController &fake, const HciCommand &command, uint16_t handle,
            std::atomic<bool> &ended)
{
    const azurn_testing::Bytes &p = command.params;
    // The handle comes low byte first in 12 bits, then a reason byte: 40 00 13 names handle
    // 0x0040.
    const bool link = p.size() == 3 && ((p[0] | p[1] << 8) & 0x0FFF) == handle;
    // The exchange runs only for a matching handle, so a Disconnect of another one leaves the link
    // up. The first match finds false and goes on; a repeat finds true and is refused.
    if (!link || ended.exchange(true)) {
        fake.command_status(kDisconnect, kUnknownConnection);
        return;
    }
    fake.command_status(kDisconnect, 0);
    fake.inject_event(kDisconnectionComplete,
                      {0x00, static_cast<uint8_t>(handle), static_cast<uint8_t>(handle >> 8),
                       kTerminatedByLocalHost});
}

} // namespace

void answer_disconnect(FakeController &fake, uint16_t handle)
{
    auto ended = std::make_shared<std::atomic<bool>>(false);
    fake.script(kDisconnect, azurn_testing::Script::handle(
                                 [handle, ended](FakeController &f, const HciCommand &c) {
                                     answer(f, c, handle, *ended);
                                 }));
}

} // namespace sim_h4
