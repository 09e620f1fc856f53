/*
 * Tests a filter that sorts datagram sources into the one peer, strangers seen for the first time
 * and strangers already known. One filter serves the whole test, so each new stranger uses up a
 * place in its limited memory and the order of the checks matters.
 */
#include "ozl/ozl_peer_filter.h"

#include <arpa/inet.h>
#include <gtest/gtest.h>

namespace
{

sockaddr_in source(const char *address, uint16_t port)
{
    sockaddr_in a{};
    a.sin_family = AF_INET;
    // Stored in network byte order, and the filter is later given the address and port in that
    // same form.
    a.sin_port = htons(port);
    inet_pton(AF_INET, address, &a.sin_addr);
    return a;
}

TEST(PeerFilter, OnlyThePeersAddressAndPortPassAndEachStrangerIsNewOnce)
{
    ozl_peer_filter filter;
    const sockaddr_in peer = source("127.0.0.1", 6000);
    ozl_peer_filter_init(&filter, peer.sin_addr.s_addr, peer.sin_port);
    struct Case {
        const char *name;
        sockaddr_in from;
        // Verdicts for two checks in a row of the same source.
        int first, again;
    };
    const Case cases[] = {
        {"the peer", peer, OZL_PEER_FILTER_PEER, OZL_PEER_FILTER_PEER},
        {"its address, another port", source("127.0.0.1", 6001), OZL_PEER_FILTER_NEW_STRANGER,
         OZL_PEER_FILTER_KNOWN_STRANGER},
        {"another address, its port", source("127.0.0.2", 6000), OZL_PEER_FILTER_NEW_STRANGER,
         OZL_PEER_FILTER_KNOWN_STRANGER},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(ozl_peer_filter_check(&filter, &c.from), c.first);
        EXPECT_EQ(ozl_peer_filter_check(&filter, &c.from), c.again);
    }
    // Past the sources it remembers, strangers are dropped unreported; the peer still passes.
    for (uint16_t port = 1; port <= OZL_PEER_FILTER_STRANGERS; ++port) {
        const sockaddr_in from = source("127.0.0.9", port);
        // Two places went to the strangers above, so the last two ports find the memory full and
        // count as known at first sight. With room for 8, ports 1 to 6 would be new, 7 and 8
        // known.
        EXPECT_EQ(ozl_peer_filter_check(&filter, &from), port <= OZL_PEER_FILTER_STRANGERS - 2
                                                             ? OZL_PEER_FILTER_NEW_STRANGER
                                                             : OZL_PEER_FILTER_KNOWN_STRANGER)
            << port;
    }
    EXPECT_EQ(ozl_peer_filter_check(&filter, &peer), OZL_PEER_FILTER_PEER);
}

} // namespace
