// The command link in-process with the stack: the phone discovers the fixed layout, its writes
// become loopback datagrams, the flight program's datagrams become notifications.
#include "relay_bench.h"

#include "app_network.h"
#include "relay_database.h"

#include <gtest/gtest.h>

#include <optional>
#include <string>

namespace
{

using azurn_testing::Bytes;
using relay_testing::RelayBench;
namespace att = azurn_testing::att;

// Drives the command link from both ends: a scripted phone writes and subscribes over ATT, and a
// UDP peer plays the flight program. A phone's write starts with two bytes, type and sequence; the
// relay inserts the buffer number after the type and a four-byte little-endian size after the
// sequence, giving a seven-byte header before the data. In the other direction the buffer number
// picks the characteristic to notify, and the buffer and size bytes are removed. Tests of dropped
// input send a good frame afterwards, so its arrival shows that nothing came out for the bad one.
class RelayCommandLink : public RelayBench
{
  protected:
    // The relay up beside the flight program's end, a phone connected (MTU 517) and subscribed
    // to buffer 14.
    void link_up(const qxnetwork_testing::UdpPeer &flight)
    {
        // A failed ASSERT returns from this helper only, so callers wrap the call in
        // ASSERT_NO_FATAL_FAILURE to stop the test as well.
        ASSERT_TRUE(flight.bound());
        start_relay();
        connect_phone();
        exchange_mtu(517);
        subscribe(14);
    }
};

TEST_F(RelayCommandLink, PhoneDiscoversTheFixedLayout)
{
    testing_board::in_fresh_process([&] {
        start_relay();
        connect_phone();
        exchange_mtu(517);
        const auto services = phone_->discover_services();
        std::vector<azurn_testing::ScriptedLeCentral::Characteristic> found;
        std::vector<uint16_t> configurations;
        for (const auto &s : services) {
            // Services other than these two are passed over, since their characteristics are not
            // in the expected layout and would shift the comparison by index.
            if (s.uuid == azurn_testing::relay_uuid_bytes(0xFA00) ||
                s.uuid == azurn_testing::relay_uuid_bytes(0xFB00)) {
                const auto chars = phone_->discover_characteristics(s.start, s.end);
                found.insert(found.end(), chars.begin(), chars.end());
                // Descriptor UUIDs arrive least significant byte first, so {0x02, 0x29} is 0x2902,
                // the Client Characteristic Configuration.
                for (const auto &d : phone_->discover_descriptors(s.start, s.end))
                    if (d.uuid == Bytes{0x02, 0x29})
                        configurations.push_back(d.handle);
            }
        }
        const auto layout = azurn_testing::relay_command_layout();
        // Fatal on purpose: the loop below indexes found by the layout's size.
        ASSERT_EQ(found.size(), layout.size());
        std::vector<uint16_t> expected_configurations;
        for (size_t i = 0; i < layout.size(); ++i) {
            SCOPED_TRACE(layout[i].uuid);
            EXPECT_EQ(found[i].declaration, layout[i].declaration);
            EXPECT_EQ(found[i].value, layout[i].value);
            EXPECT_EQ(found[i].properties, layout[i].properties);
            EXPECT_EQ(found[i].uuid, azurn_testing::relay_uuid_bytes(layout[i].uuid));
            // A configuration handle of 0 marks a characteristic without that descriptor, so none
            // is expected for it.
            if (layout[i].configuration != 0)
                expected_configurations.push_back(layout[i].configuration);
        }
        EXPECT_EQ(configurations, expected_configurations);
    });
}

TEST_F(RelayCommandLink, WritesBecomeDatagramsOnlyWithALinkAndAFrame)
{
    testing_board::in_fresh_process([&] {
        qxnetwork_testing::UdpPeer flight(APP_UDP_PEER_PORT, APP_UDP_LOCAL_PORT);
        ASSERT_TRUE(flight.bound());
        start_relay();
        // No LE link: nothing leaves.
        const uint8_t early[] = {2, 1, 0xEE};
        // Called directly, as no phone exists yet to write. Had it been forwarded, {2, 5, 1, 8, 0,
        // 0, 0, 0xEE} would be the first datagram and the first check on flight.next() would fail.
        AppLowEnergyNotifyWriteValueCallBack(kPhoneUser, appLowEnergy.write[5], early,
                                             sizeof early);
        connect_phone();
        const auto write = [&](int buffer, const Bytes &value) {
            // 0x52 is the ATT Write Command, which has no response, so the effect of a write shows
            // only in the datagrams and the log.
            phone_->command(att::encode({0x52, {appLowEnergy.write[buffer]}, value}));
        };
        write(5, {2, 7, 0x01, 0x02});
        // Type 2 and sequence 7 stay, buffer 5 goes between them, and the size is 7 header bytes +
        // 2 data bytes = 9.
        EXPECT_EQ(flight.next(10000), (Bytes{2, 5, 7, 9, 0, 0, 0, 0x01, 0x02}));
        write(10, {2, 9});
        // Type and sequence alone still make a frame: the header goes out with size 7, and the
        // missing data is only logged.
        EXPECT_EQ(flight.next(10000), (Bytes{2, 10, 9, 7, 0, 0, 0}));
        EXPECT_TRUE(relay_testing::relay_eventually_logged(
            "AppLowEnergyNotifyWriteValueCallBack : QX command received with no data"));
        // One byte carries no frame: the next datagram is the following write's.
        write(11, {4});
        EXPECT_TRUE(relay_testing::relay_eventually_logged(
            "AppLowEnergyNotifyWriteValueCallBack : QX command of 1 bytes dropped"));
        // Type, sequence and 18 data bytes make 20, the most one write carries at the default ATT
        // MTU of 23, which this test does not raise. The size becomes 7 + 18 = 25.
        Bytes full = {4, 3};
        for (uint8_t i = 0; i < 18; ++i)
            full.push_back(i);
        write(11, full);
        Bytes datagram = {4, 11, 3, 25, 0, 0, 0};
        datagram.insert(datagram.end(), full.begin() + 2, full.end());
        EXPECT_EQ(flight.next(10000), datagram);
    });
}

TEST_F(RelayCommandLink, DatagramsBecomeNotificationsInOrder)
{
    testing_board::in_fresh_process([&] {
        qxnetwork_testing::UdpPeer flight(APP_UDP_PEER_PORT, APP_UDP_LOCAL_PORT);
        ASSERT_NO_FATAL_FAILURE(link_up(flight));
        subscribe(15);
        using qxnetwork_testing::frame;
        const auto join = [](std::vector<Bytes> parts) {
            Bytes d;
            for (const Bytes &p : parts)
                d.insert(d.end(), p.begin(), p.end());
            return d;
        };
        const Bytes nine = frame(4, 14, 1, {0xA1, 0xA2});
        const Bytes eight = frame(2, 15, 2, {0xB1});
        // Two frames in one datagram: the size in the first (9) tells where the second starts, and
        // each goes to its own characteristic.
        flight.send(join({nine, eight}));
        // Five bytes cannot hold the seven-byte header, so no notification comes of them.
        flight.send(Bytes(5, 1));
        Bytes thirty = frame(2, 14, 5, Bytes(13, 0));
        // Byte 3 is the low byte of the size: the frame claims 30 bytes while the datagram holds 7
        // + 13 = 20.
        thirty[3] = 30;
        flight.send(thirty);
        Bytes six = frame(2, 14, 6, {});
        // A size of 6 is less than the header itself. The valid frame 7 behind it is lost too, as
        // the expected notifications show.
        six[3] = 6;
        flight.send(join({six, frame(2, 14, 7, {0x77})}));
        // Frame 8 would need a value of 2 + 19 = 21 bytes and is not notified, but its size is
        // sound, so frame 9 behind it still is.
        flight.send(join({frame(2, 14, 8, Bytes(19, 0xCC)), frame(2, 15, 9, {0x99})}));
        flight.send(frame(2, 40, 10, {1}));
        // Sent last: its notification shows that the link outlives the bad frames, and that
        // sequences 5 to 8 gave nothing on buffer 14.
        flight.send(frame(4, 14, 11, {0xEE}));
        EXPECT_EQ(notifications(appLowEnergy.notify[14], 2),
                  (std::vector<Bytes>{{4, 1, 0xA1, 0xA2}, {4, 11, 0xEE}}));
        EXPECT_EQ(notifications(appLowEnergy.notify[15], 2),
                  (std::vector<Bytes>{{2, 2, 0xB1}, {2, 9, 0x99}}));
        EXPECT_TRUE(relay_testing::relay_logged("APP_BLE_Slave_SetCharacteristicValue : "
                                                "BLE_PushNextFrameCallback: The frame ID (40) is "
                                                "out of range\n"));
        EXPECT_TRUE(relay_testing::relay_logged("Set BLE Characteristic failed!\n"));
    });
}

TEST_F(RelayCommandLink, OnlyTheFlightProgramsPortIsHeard)
{
    testing_board::in_fresh_process([&] {
        qxnetwork_testing::UdpPeer flight(APP_UDP_PEER_PORT, APP_UDP_LOCAL_PORT);
        ASSERT_NO_FATAL_FAILURE(link_up(flight));
        struct Source {
            const char *name;
            const char *address;
            int port;
        };
        // The first shares only the program's address and the second only its port, so a relay
        // comparing just one of the two would let a stranger through.
        const Source strangers[] = {
            {"the program's address, another port", "127.0.0.1", 40123},
            {"another address, the program's port", "127.0.0.2", APP_UDP_PEER_PORT},
            {"another address and port", "127.0.0.3", 40124},
        };
        using qxnetwork_testing::frame;
        std::vector<Bytes> expected;
        uint8_t seq = 1;
        for (const Source &s : strangers) {
            SCOPED_TRACE(s.name);
            qxnetwork_testing::UdpPeer stranger(s.port, APP_UDP_LOCAL_PORT, s.address);
            ASSERT_TRUE(stranger.bound());
            for (int round = 0; round < 2; ++round) {
                // Strangers take the odd sequences and the program the even ones, so a leaked
                // frame is recognisable. After the first stranger the expected values are {4, 2,
                // 0xA1} and {4, 4, 0xA1}; the list keeps growing to six.
                stranger.send(frame(4, 14, seq, {0xEE}));
                flight.send(frame(4, 14, static_cast<uint8_t>(seq + 1), {0xA1}));
                expected.push_back({4, static_cast<uint8_t>(seq + 1), 0xA1});
                seq = static_cast<uint8_t>(seq + 2);
            }
            // The program's last frame notified: the stranger's before it were not.
            EXPECT_EQ(notifications(appLowEnergy.notify[14], expected.size()), expected);
            const std::string line = std::string("transfert_chnl_ThreadHandler : datagrams from ") +
                                     s.address + ":" + std::to_string(s.port) +
                                     ", not the flight program, dropped\n";
            // Each stranger sent two datagrams, yet its line is logged once: the relay must not
            // repeat it for every drop.
            EXPECT_EQ(relay_testing::relay_logged_count(line), 1u);
        }
    });
}

} // namespace
