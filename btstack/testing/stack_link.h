// The stack started against the fake controller as the relay starts it: the fake's line opened
// as the Bluetooth UART with receive callbacks outside the K7 mutex, its id given to the stack,
// AZURN_Init_Extended, the controller context's command flow, receiving started. The stack a
// case started is ended when the case ends, so that the next case starts a fresh one.
#pragma once

#include "azurn_priorities.h"
#include "fake_controller.h"

#include <cstdint>
#include <string>

namespace azurn_testing
{

// The H4 peer the stack opens: the line named by AZURN_H4_PEER (a tty path or "unix:<path>"),
// else the fake's.
inline constexpr const char *kH4PeerVariable = "AZURN_H4_PEER";
std::string h4_peer_line(const FakeController &fake);
// Whether AZURN_H4_PEER names another peer than the fake.
bool h4_peer_is_named();

// Events reach record_event (recorded_calls.h); rx_state is the transport's receive state. The
// line opened is the fake's unless another is given (h4_peer_line); the fake is waited for
// only when it is the peer.
int start_stack_link(FakeController &fake, uint32_t rx_state,
                     const AZURN_PRIORITIES_CONFIG *config = nullptr, const std::string &line = {});
// Ends the stack started last: the kernel layer's shutdown when it is up, the receive task
// stopped, the stack's exit unless the case made it, the modules the exit leaves to its host
// freed, then its line closed. Called by itself when a test case ends, which also forgets the
// drivers' records the case gave and the events and posts recorded.
void end_stack_link();
} // namespace azurn_testing
