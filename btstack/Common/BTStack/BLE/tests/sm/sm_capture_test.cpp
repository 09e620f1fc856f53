// A standard protocol analyser (tshark) reads the SMP traffic of each pairing kind, as the fake
// controller recorded it, without a malformed PDU.
#include "sm_bench.h"

#include "run_command.h"

#include <cstdio>
#include <sstream>
#include <unistd.h>

namespace
{

using azurn_testing::SmpPeer;
using sm_bench::Bytes;
using sm_bench::kUser;

// Turns the fake controller's record of a whole pairing into a capture and lets tshark judge it. A
// test skips itself when tshark is absent, brings up the link, lets the scripted peer pair, and
// hands the outcome to read_back. That waits for the secured state before it copies the record,
// then writes the capture, has it decoded and compares the number of decoded opcodes with the PDUs
// that crossed the link.
class SmCapture : public sm_bench::SmBench
{
  protected:
    // The record as a pcap file of H4 packets with their direction (link type 201).
    std::string write_capture() const
    {
        // mkstemp replaces the six X in place, so the name must be a writable array; read_back
        // deletes the file.
        char path[] = "/tmp/sm_capture_XXXXXX";
        const int fd = mkstemp(path);
        // The magic number A1B2C3D4 is stored low byte first, which tells the reader that the
        // header fields are little-endian and the times in microseconds.
        Bytes file{0xD4, 0xC3, 0xB2, 0xA1, 2,    0,    4, 0, 0,   0, 0, 0,
                   0,    0,    0,    0,    0xFF, 0xFF, 0, 0, 201, 0, 0, 0};
        const auto put32 = [&](uint32_t v) {
            for (int i = 0; i < 4; ++i)
                file.push_back(static_cast<uint8_t>(v >> (8 * i)));
        };
        for (const azurn_testing::HciRecord &r : fake_.records()) {
            if (r.kind == azurn_testing::HciRecord::Kind::Raw)
                continue;
            // Seconds, then the remaining microseconds: a count of 2500000 gives 2 and 500000.
            put32(static_cast<uint32_t>(r.at.count() / 1000000));
            put32(static_cast<uint32_t>(r.at.count() % 1000000));
            // Captured and original length are equal because nothing is cut off; both include the
            // four direction bytes, so a 10-byte packet counts 14.
            put32(static_cast<uint32_t>(r.bytes.size() + 4));
            put32(static_cast<uint32_t>(r.bytes.size() + 4));
            // Unlike the other fields the direction is a big-endian word, so its value goes in the
            // last of the four bytes.
            const uint8_t received = r.dir == azurn_testing::HciRecord::Dir::FromController ? 1 : 0;
            file.insert(file.end(), {0, 0, 0, received});
            file.insert(file.end(), r.bytes.begin(), r.bytes.end());
        }
        EXPECT_EQ(write(fd, file.data(), file.size()), static_cast<ssize_t>(file.size()));
        close(fd);
        return path;
    }
    // SMP opcodes tshark decodes, and the packets it calls malformed.
    static std::pair<std::vector<std::string>, int> analyse(const std::string &path)
    {
        const std::string out =
            testing_board::run_command("tshark -r '" + path +
                                       "' -T fields -E separator=, -e btsmp.opcode -e _ws.malformed"
                                       " 2>/dev/null");
        std::vector<std::string> opcodes;
        int malformed = 0;
        std::istringstream lines(out);
        for (std::string line; std::getline(lines, line);) {
            const size_t comma = line.find(',');
            const std::string op = line.substr(0, comma),
                              bad = comma == std::string::npos ? "" : line.substr(comma + 1);
            if (!op.empty())
                opcodes.push_back(op);
            malformed += bad.empty() ? 0 : 1;
        }
        return {opcodes, malformed};
    }
    void read_back(SmpPeer &peer, const SmpPeer::Outcome &out)
    {
        ASSERT_TRUE(out.encrypted);
        ASSERT_TRUE(reaches(BLE_SM_STATE_SECURED));
        const std::string path = write_capture();
        const auto [opcodes, malformed] = analyse(path);
        // Deleted before the checks below, so a failed one leaves no file behind.
        unlink(path.c_str());
        EXPECT_EQ(malformed, 0);
        size_t smp = peer.pdus.size();
        // In an H4 ACL packet byte 0 is the type, 1 to 4 the ACL header and 5 to 6 the L2CAP
        // length, so byte 7 is the low byte of the channel, 6 for SMP.
        for (const auto &r : fake_.records())
            smp += r.kind == azurn_testing::HciRecord::Kind::Acl &&
                   r.dir == azurn_testing::HciRecord::Dir::FromController && r.bytes.size() > 7 &&
                   r.bytes[7] == 6;
        // Without a lower bound, empty tshark output would pass as zero malformed packets.
        EXPECT_GE(opcodes.size(), 10u);
        EXPECT_LE(opcodes.size(), smp) << "every SMP PDU decoded once at most";
    }
};

TEST_F(SmCapture, LegacyPairingReadsClean)
{
    if (testing_board::run_command("command -v tshark").empty())
        GTEST_SKIP() << "tshark is not installed";
    SmpPeer peer = link(0);
    const SmpPeer::Outcome out = peer.pair();
    read_back(peer, out);
}

TEST_F(SmCapture, SecureConnectionsPairingReadsClean)
{
    if (testing_board::run_command("command -v tshark").empty())
        GTEST_SKIP() << "tshark is not installed";
    BLE_SM_EnableSecureConnection();
    SmpPeer peer = link(1);
    peer.config = {3, 0, 0x09, 16, 0x07, 0x07};
    ASSERT_EQ(BLE_SM_StartSecurity(kUser, 0), 0u);
    const SmpPeer::Outcome out = peer.pair();
    read_back(peer, out);
}

} // namespace
