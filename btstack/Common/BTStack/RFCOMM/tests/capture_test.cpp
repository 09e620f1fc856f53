// A scripted session written as a Bluetooth capture (H4 with direction, an L2CAP channel on
// PSM 3) and read back by a standard protocol analyser as RFCOMM.
#include "rfcomm_fixture.h"

#include "l2cap_capture.h"
#include "run_command.h"

#include <cstdio>
#include <sstream>

namespace rfcomm_test
{
namespace
{

using azurn_testing::CapturedFrame;
using azurn_testing::l2cap_frame;

TEST_F(Rfcomm, TsharkReadsTheSessionAsRfcomm)
{
    if (system("command -v tshark >/dev/null 2>&1") != 0)
        GTEST_SKIP() << "tshark is not installed (scripts/setup installs it)";
    register_ul(kChannel);
    peer_channel();
    // An L2CAP header names the receiver's channel, so frames from the peer carry ourCid and
    // frames to it carry peerCid.
    const uint16_t ourCid = l2cap_cid(), peerCid = BtLCOCh[l2cap_channel()].remoteCid;
    const auto lo = [](uint16_t cid) { return static_cast<uint8_t>(cid); };
    const auto hi = [](uint16_t cid) { return static_cast<uint8_t>(cid >> 8); };
    // The L2CAP connection request for PSM 3 and its successful response. They are written by hand
    // because the analyser learns from them that these two channel IDs carry RFCOMM.
    std::vector<CapturedFrame> frames = {
        {false, l2cap_frame(1, {0x02, 0x01, 0x04, 0x00, 0x03, 0x00, lo(peerCid), hi(peerCid)})},
        {true, l2cap_frame(1, {0x03, 0x01, 0x08, 0x00, lo(ourCid), hi(ourCid), lo(peerCid),
                               hi(peerCid), 0, 0, 0, 0})},
    };
    uint32_t exchanged = 0;
    // Records a peer frame, feeds it to the stack, and records each answer behind it, so the
    // capture keeps the order of the conversation.
    const auto exchange = [&](const Bytes &frame) {
        frames.push_back({false, l2cap_frame(ourCid, frame)});
        rx(frame);
        run();
        for (const Bytes &answer : take_raw())
            frames.push_back({true, l2cap_frame(peerCid, answer)});
        ++exchanged;
    };
    const uint8_t dlci = kChannel * 2 + 1;
    exchange(peer_.sabm(0));
    exchange(peer_.pn(true, dlci, 0xF0, 1000, 4));
    exchange(peer_.sabm(dlci));
    exchange(peer_.msc(true, dlci, 0x8D));
    exchange(peer_.msc(false, dlci, 0x8D));
    exchange(peer_.mcc(BTR_MCC_RPN, true, {dlci * 4 + 3}));
    // 300 bytes force a two-byte length field, and the 2 adds a credit byte, so both variants
    // reach the analyser.
    exchange(peer_.uih(dlci, Bytes(300, 0x61), 2));
    const BTR_CONN_IDX idx = BTR_CONN_IDX_MAKE(0, BtR_dlci2idx(0, dlci));
    // Without a QoS hook the write below cannot be put off to a timer.
    BtRDLCI[BTR_CONN_SLOT(idx)].qos.hook = nullptr;
    BtR_API_SendCredit(idx, 3);
    const Bytes reply(200, 0x62);
    BtR_API_Write(idx, reply.data(), static_cast<uint32_t>(reply.size()));
    // The credit grant and the write were direct calls, not answers, so their frames are collected
    // here.
    for (const Bytes &sent : take_raw())
        frames.push_back({true, l2cap_frame(peerCid, sent)});
    exchange(peer_.disc(dlci));

    const std::string path = testing::TempDir() + "rfcomm_session.pcap";
    ASSERT_TRUE(azurn_testing::write_l2cap_capture(path, frames));
    const std::string out = testing_board::run_command(
        "tshark -r '" + path + "' -T fields -E separator=, -e btrfcomm.dlci -e _ws.malformed 2>&1");
    std::remove(path.c_str());
    size_t decoded = 0;
    int malformed = 0;
    std::istringstream lines(out);
    for (std::string line; std::getline(lines, line);) {
        // Each row is the DLCI, a comma and the malformed marker, which is empty for a good frame.
        const size_t comma = line.find(',');
        const std::string d = line.substr(0, comma),
                          bad = comma == std::string::npos ? "" : line.substr(comma + 1);
        if (!bad.empty())
            ++malformed;
        if (d.rfind("0x", 0) == 0)
            ++decoded;
    }
    EXPECT_EQ(malformed, 0) << out;
    // The two L2CAP connection frames have no DLCI; every other frame must show one.
    EXPECT_EQ(decoded, frames.size() - 2) << out;
    // Eight peer frames are exchanged, so more than 16 decoded rows means that this side sent more
    // than eight.
    EXPECT_GT(decoded, exchanged * 2);
}

} // namespace
} // namespace rfcomm_test
