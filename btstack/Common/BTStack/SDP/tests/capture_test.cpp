// A session of the server and the client written as a Bluetooth capture (H4 with direction,
// L2CAP channels on PSM 1) and read back by a standard protocol analyser.
#include "l2cap_capture.h"
#include "run_command.h"
#include "sdp_bench.h"

#include <cstdio>
#include <sstream>

namespace
{

using namespace sdp_bench;

// Both must stay below 0x100, because the signalling frames write each as a low byte followed by
// 0x00.
constexpr uint16_t kPeerCid = 0x0040, kOurCid = 0x0041;

using azurn_testing::CapturedFrame;
using azurn_testing::l2cap_frame;

class Capture : public Bench
{
};

TEST_F(Capture, TsharkReadsEveryPduOfASession)
{
    if (system("command -v tshark >/dev/null 2>&1") != 0)
        GTEST_SKIP() << "tshark is not installed (scripts/setup installs it)";
    // The L2CAP connection request and response for PSM 1 come first: from them the analyser
    // learns that these two channels carry SDP. False marks frames from the peer, true marks ours.
    std::vector<CapturedFrame> frames = {
        {false, l2cap_frame(1, {0x02, 0x01, 0x04, 0x00, 0x01, 0x00, kPeerCid, 0x00})},
        {true, l2cap_frame(1, {0x03, 0x01, 0x08, 0x00, kOurCid, 0x00, kPeerCid, 0x00, 0, 0, 0, 0})},
    };
    std::vector<int> ids;
    l().outMtu = 48;
    const uint32_t index = peer_opens(1, 3);
    const auto exchange = [&](const Bytes &request) {
        deliver(3, index, request);
        frames.push_back({false, l2cap_frame(kOurCid, request)});
        const Bytes answer = take();
        frames.push_back({true, l2cap_frame(kPeerCid, answer)});
        // Ids are taken from the bytes exchanged, so an error answer is compared just like a
        // normal one.
        ids.push_back(request[0]);
        ids.push_back(answer[0]);
        return answer;
    };
    exchange(pdu(0x02, 1, cat({seq(uuid16(0x1101)), {0x00, 0x10, 0x00}})));
    Bytes cont{0};
    // The bound on tid ends the loop even if the continuation never does.
    for (uint16_t tid = 2; tid < 40; ++tid) {
        const Bytes a = exchange(
            pdu(0x06, tid, cat({seq(uuid16(0x1101)), {0x00, 0x40}, seq(u32(0x0000FFFF)), cont})));
        // The list starts after a 5-byte header and a 2-byte count, so a count of 0x0026 puts the
        // continuation at 7 + 38 = 45. It is sent back unchanged, length byte included; length 0
        // means the answer is complete.
        const size_t at = 7 + (a[5] << 8 | a[6]);
        cont.assign(a.begin() + static_cast<long>(at), a.end());
        if (cont[0] == 0)
            break;
    }
    exchange(pdu(0x04, 50, cat({{0xDE, 0xCE, 0xA5, 0xED, 0x00, 0x30}, seq(u16(0x0100)), {0}})));
    exchange(pdu(0x04, 51, cat({{0x01, 0x02, 0x03, 0x04, 0x00, 0x30}, seq(u16(0x0100)), {0}})));

    const std::string path = testing::TempDir() + "sdp_session.pcap";
    ASSERT_TRUE(azurn_testing::write_l2cap_capture(path, frames));
    const std::string out = testing_board::run_command(
        "tshark -r '" + path + "' -T fields -E separator=, -e btsdp.pdu -e _ws.malformed 2>&1");
    std::remove(path.c_str());
    std::vector<int> decoded;
    int malformed = 0;
    std::istringstream lines(out);
    for (std::string line; std::getline(lines, line);) {
        const size_t comma = line.find(',');
        const std::string pdu = line.substr(0, comma),
                          bad = comma == std::string::npos ? "" : line.substr(comma + 1);
        if (pdu.rfind("0x", 0) != 0 && !pdu.empty())
            continue; // the analyser's own notes
        if (!bad.empty())
            ++malformed;
        // The two signalling frames have no SDP id; they count for the malformed check only.
        if (!pdu.empty())
            decoded.push_back(static_cast<int>(std::stoul(pdu, nullptr, 0)));
    }
    EXPECT_EQ(malformed, 0) << out;
    EXPECT_EQ(decoded, ids) << out;
    // Three single exchanges and one pass of the loop make 8 ids, so more than 8 proves that an
    // answer was continued.
    EXPECT_GT(ids.size(), 8u);
}

} // namespace
