// The end of the phone's link as a controller makes it: the relay's Disconnect of the link is
// answered with Command Status 0, then Disconnection Complete with "Connection Terminated By
// Local Host". A Disconnect of a handle that is no link (another, or the phone's once ended)
// gets Command Status "Unknown Connection Identifier" and nothing more.
#pragma once

#include "fake_controller.h"

#include <cstdint>

namespace sim_h4
{

void answer_disconnect(azurn_testing::FakeController &fake, uint16_t handle);

} // namespace sim_h4
