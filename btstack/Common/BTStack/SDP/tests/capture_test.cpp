// A session of the server and the client written as a Bluetooth capture (H4 with direction,
// L2CAP channels on PSM 1) and read back by a standard protocol analyser.
#include "run_command.h"
#include "sdp_bench.h"

#include <cstdio>
#include <sstream>

namespace
{

using namespace sdp_bench;

constexpr uint16_t kPeerCid = 0x0040, kOurCid = 0x0041;

struct Frame {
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
    return cat({b, payload});
}

// pcap of H4 packets with a direction word (link type 201), each frame one ACL packet on handle 1.
void write_capture(const std::string &path, const std::vector<Frame> &frames)
{
    Bytes file = {0xD4, 0xC3, 0xB2, 0xA1, 2, 0, 4, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0xFF, 0xFF, 0, 0, 201, 0, 0, 0};
    uint32_t t = 0;
    for (const Frame &f : frames) {
        Bytes acl = {0, 0, 0, static_cast<uint8_t>(f.sent ? 0 : 1), 0x02, 0x01, 0x20};
        put_le16(acl, static_cast<uint32_t>(f.l2cap.size()));
        acl = cat({acl, f.l2cap});
        Bytes record;
        for (uint32_t v : {++t, 0u, static_cast<uint32_t>(acl.size()), static_cast<uint32_t>(acl.size())}) {
            put_le16(record, v & 0xFFFF);
            put_le16(record, v >> 16);
        }
        file = cat({file, record, acl});
    }
    FILE *out = fopen(path.c_str(), "wb");
    ASSERT_NE(out, nullptr);
    fwrite(file.data(), 1, file.size(), out);
    fclose(out);
}

class Capture : public Bench
{
};

TEST_F(Capture, TsharkReadsEveryPduOfASession)
{
    if (system("command -v tshark >/dev/null 2>&1") != 0)
        GTEST_SKIP() << "tshark is not installed (scripts/setup installs it)";
    std::vector<Frame> frames = {
        {false, l2cap(1, {0x02, 0x01, 0x04, 0x00, 0x01, 0x00, kPeerCid, 0x00})},
        {true, l2cap(1, {0x03, 0x01, 0x08, 0x00, kOurCid, 0x00, kPeerCid, 0x00, 0, 0, 0, 0})},
    };
    std::vector<int> ids;
    l().outMtu = 48;
    const uint32_t index = peer_opens(1, 3);
    const auto exchange = [&](const Bytes &request) {
        deliver(3, index, request);
        frames.push_back({false, l2cap(kOurCid, request)});
        const Bytes answer = take();
        frames.push_back({true, l2cap(kPeerCid, answer)});
        ids.push_back(request[0]);
        ids.push_back(answer[0]);
        return answer;
    };
    exchange(pdu(0x02, 1, cat({seq(uuid16(0x1101)), {0x00, 0x10, 0x00}})));
    Bytes cont{0};
    for (uint16_t tid = 2; tid < 40; ++tid) {
        const Bytes a = exchange(pdu(0x06, tid, cat({seq(uuid16(0x1101)), {0x00, 0x40}, seq(u32(0x0000FFFF)), cont})));
        const size_t at = 7 + (a[5] << 8 | a[6]);
        cont.assign(a.begin() + static_cast<long>(at), a.end());
        if (cont[0] == 0)
            break;
    }
    exchange(pdu(0x04, 50, cat({{0xDE, 0xCE, 0xA5, 0xED, 0x00, 0x30}, seq(u16(0x0100)), {0}})));
    exchange(pdu(0x04, 51, cat({{0x01, 0x02, 0x03, 0x04, 0x00, 0x30}, seq(u16(0x0100)), {0}})));

    const std::string path = testing::TempDir() + "sdp_session.pcap";
    write_capture(path, frames);
    const std::string out = azurn_testing::run_command("tshark -r '" + path +
                                                       "' -T fields -E separator=, -e btsdp.pdu -e _ws.malformed 2>&1");
    std::vector<int> decoded;
    int malformed = 0;
    std::istringstream lines(out);
    for (std::string line; std::getline(lines, line);) {
        const size_t comma = line.find(',');
        const std::string pdu = line.substr(0, comma), bad = comma == std::string::npos ? "" : line.substr(comma + 1);
        if (pdu.rfind("0x", 0) != 0 && !pdu.empty())
            continue; // the analyser's own notes
        if (!bad.empty())
            ++malformed;
        if (!pdu.empty())
            decoded.push_back(static_cast<int>(std::stoul(pdu, nullptr, 0)));
    }
    EXPECT_EQ(malformed, 0) << out;
    EXPECT_EQ(decoded, ids) << out;
    EXPECT_GT(ids.size(), 8u);
}

} // namespace
