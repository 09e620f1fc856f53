// The stack started against the fake controller as the relay starts it: the fake's line opened
// as the Bluetooth UART with receive callbacks outside the K7 mutex, its id given to the stack,
// AZURN_Init_Extended, the controller context's command flow, receiving started. Once per
// process: one scenario per test case.
#pragma once

#include "azurn_priorities.h"
#include "fake_controller.h"

#include <cstdint>

namespace azurn_testing
{

// Events reach record_event (fake_layers.h); rx_state is the transport's receive state.
int start_stack_link(FakeController &fake, uint32_t rx_state, const AZURN_PRIORITIES_CONFIG *config = nullptr);

} // namespace azurn_testing
