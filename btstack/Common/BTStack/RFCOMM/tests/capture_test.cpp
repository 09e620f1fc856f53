// A scripted session written as a Bluetooth capture (H4 with direction, an L2CAP channel on
// PSM 3) and read back by a standard protocol analyser as RFCOMM.
#include "rfcomm_fixture.h"

#include "run_command.h"

#include <cstdio>
#include <sstream>

namespace rfcomm_test
{
namespace
{

constexpr uint16_t kPeerCid = 0x0040, kOurCid = 0x0041;

struct Captured {
    bool sent;
    Bytes l2cap;
};

void put_le16(Bytes &b, uint32_t v)
{
    b.push_back(static_cast<uint8_t>(v));
    b.push_back(static_cast<uint8_t>(v >> 8));
}

Bytes l2cap(uint16_t cid, const Bytes &payload)
{
    Bytes b;
    put_le16(b, static_cast<uint32_t>(payload.size()));
    put_le16(b, cid);
    b.insert(b.end(), payload.begin(), payload.end());
    return b;
}

// pcap of H4 packets with a direction word (link type 201), each one ACL packet on handle 1.
void write_capture(const std::string &path, const std::vector<Captured> &frames)
{
    Bytes file = {0xD4, 0xC3, 0xB2, 0xA1, 2, 0, 4, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0xFF, 0xFF, 0, 0, 201, 0, 0, 0};
    uint32_t t = 0;
    for (const Captured &f : frames) {
        Bytes acl = {0, 0, 0, static_cast<uint8_t>(f.sent ? 0 : 1), 0x02, 0x01, 0x20};
        put_le16(acl, static_cast<uint32_t>(f.l2cap.size()));
        acl.insert(acl.end(), f.l2cap.begin(), f.l2cap.end());
        Bytes record;
        for (uint32_t v : {++t, 0u, static_cast<uint32_t>(acl.size()), static_cast<uint32_t>(acl.size())}) {
            put_le16(record, v & 0xFFFF);
            put_le16(record, v >> 16);
        }
        file.insert(file.end(), record.begin(), record.end());
        file.insert(file.end(), acl.begin(), acl.end());
    }
    FILE *out = fopen(path.c_str(), "wb");
    ASSERT_NE(out, nullptr);
    fwrite(file.data(), 1, file.size(), out);
    fclose(out);
}

TEST_F(Rfcomm, TsharkReadsTheSessionAsRfcomm)
{
    if (system("command -v tshark >/dev/null 2>&1") != 0)
        GTEST_SKIP() << "tshark is not installed (scripts/setup installs it)";
    std::vector<Captured> frames = {
        {false, l2cap(1, {0x02, 0x01, 0x04, 0x00, 0x03, 0x00, kPeerCid, 0x00})},
        {true, l2cap(1, {0x03, 0x01, 0x08, 0x00, kOurCid, 0x00, kPeerCid, 0x00, 0, 0, 0, 0})},
    };
    uint32_t exchanged = 0;
    const auto exchange = [&](const Bytes &frame) {
        frames.push_back({false, l2cap(kOurCid, frame)});
        rx(frame);
        run();
        for (const Bytes &answer : take_raw())
            frames.push_back({true, l2cap(kPeerCid, answer)});
        ++exchanged;
    };
    register_ul(kChannel);
    void *settings = nullptr;
    ASSERT_EQ(BtR_L2CAP_ConnectCB(kChannel, &settings, nullptr), 1u);
    BtR_L2CAP_OpeningResultCB(kChannel, 0, 0);
    const uint8_t dlci = kChannel * 2 + 1;
    exchange(peer_.sabm(0));
    exchange(peer_.pn(true, dlci, 0xF0, 1000, 4));
    exchange(peer_.sabm(dlci));
    exchange(peer_.msc(true, dlci, 0x8D));
    exchange(peer_.msc(false, dlci, 0x8D));
    exchange(peer_.mcc(BTR_MCC_RPN, true, {dlci * 4 + 3}));
    exchange(peer_.uih(dlci, Bytes(300, 0x61), 2));
    const BTR_CONN_IDX idx = BTR_CONN_IDX_MAKE(0, BtR_dlci2idx(0, dlci));
    BtRDLCI[BTR_CONN_SLOT(idx)].qos.hook = nullptr;
    BtR_API_SendCredit(idx, 3);
    const Bytes reply(200, 0x62);
    BtR_API_Write(idx, reply.data(), static_cast<uint32_t>(reply.size()));
    for (const Bytes &sent : take_raw())
        frames.push_back({true, l2cap(kPeerCid, sent)});
    exchange(peer_.disc(dlci));

    const std::string path = testing::TempDir() + "rfcomm_session.pcap";
    write_capture(path, frames);
    const std::string out = azurn_testing::run_command(
        "tshark -r '" + path + "' -T fields -E separator=, -e btrfcomm.dlci -e _ws.malformed 2>&1");
    size_t decoded = 0;
    int malformed = 0;
    std::istringstream lines(out);
    for (std::string line; std::getline(lines, line);) {
        const size_t comma = line.find(',');
        const std::string d = line.substr(0, comma), bad = comma == std::string::npos ? "" : line.substr(comma + 1);
        if (!bad.empty())
            ++malformed;
        if (!d.empty() && d.find_first_not_of("0123456789") == std::string::npos)
            ++decoded;
    }
    EXPECT_EQ(malformed, 0) << out;
    EXPECT_EQ(decoded, frames.size() - 2) << out;
    EXPECT_GT(decoded, exchanged * 2);
}

} // namespace
} // namespace rfcomm_test
