// Tests with the phone's UDP end on the loopback of a private network namespace, bound to the
// ports of the program's link; skipped where the namespace is refused.
#pragma once

#include <gtest/gtest.h>

#include <memory>

#include "network.h"
#include "platform_threads.h"
#include "private_loopback.h"
#include "udp_peer.h"

class PhonePeer : public ::testing::Test
{
  protected:
    void SetUp() override
    {
        QXNETWORK_PRIVATE_LOOPBACK_OR_SKIP();
        testing_drivers::start_platform_threads();
        testing_drivers::clear_log();
        peer = std::make_unique<qxnetwork_testing::UdpPeer>(NETWORK_SENDING_PORT,
                                                            NETWORK_RECEIVING_PORT);
        ASSERT_TRUE(peer->bound());
    }
    /* Whether the derived fixture may go on with its own set-up. */
    bool ready() const { return !IsSkipped() && !HasFatalFailure(); }

    std::unique_ptr<qxnetwork_testing::UdpPeer> peer;
};
