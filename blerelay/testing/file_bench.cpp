/*
 * Plays the phone's side of the relay's file transfer for tests. A case first calls open_phone,
 * which fixes the system and MTU that send and messages later use to frame and reassemble. Writes
 * go out as ATT requests, and whatever else arrives while their answer is awaited is put into
 * seen_, the store from which notifications picks its values. Messages are therefore rebuilt from
 * everything received so far. File helpers work on the board tree through host paths.
 */
#include "file_bench.h"

#include "app_ftp_server.h"
#include "att_codec.h"
#include "eventually.h"
#include "platform_threads.h"
#include "run_command.h"

#include "kutils/sys_prop.h"

#include <algorithm>
#include <fstream>
#include <iterator>
#include <string.h>

namespace relay_testing
{

namespace att = azurn_testing::att;

Bytes text_bytes(const std::string &text)
{
    Bytes b(text.begin(), text.end());
    b.push_back(0);
    return b;
}

// The script stands in double quotes and the path in single quotes, so hostPath must not contain a
// single quote. Offset 4 with length 10 digests bytes 4 to 13; a length past the end digests what
// there is.
std::string python_md5(const std::string &hostPath, long offset, long length)
{
    const std::string script =
        "import hashlib,sys; d=open(sys.argv[1],'rb').read()[int(sys.argv[2]):]; "
        "n=int(sys.argv[3]); print(hashlib.md5(d if n<0 else d[:n]).hexdigest())";
    std::string out = testing_board::run_command(
        std::string(RELAY_ORACLE_PYTHON) + " -c \"" + script + "\" '" + hostPath + "' " +
        std::to_string(offset) + " " + std::to_string(length));
    // The line end that print adds would break a comparison with a bare digest.
    while (!out.empty() && (out.back() == '\n' || out.back() == '\r'))
        out.pop_back();
    return out;
}

void FileBench::SetUp()
{
    RelayBench::SetUp();
    // A skip in the base SetUp returns only from that function, so it has to be checked here
    // before the board is used.
    if (IsSkipped())
        return;
    const testing_board::BoardTree &tree = testing_drivers::platform_board();
    for (const char *d : {"/data/ftp", "/update", "/tmp"})
        tree.mkdir(d);
    sys_prop_set("flying.state", "landed");
}

void FileBench::open_phone(uint32_t system, uint16_t mtu)
{
    // Kept for send and messages, which choose their framing by these values.
    system_ = system;
    mtu_ = mtu;
    start_relay();
    connect_phone();
    exchange_mtu(mtu);
    APP_FTP_Server_SetOsType(kPhoneUser, system);
    APP_FTP_Server_SetMtu(kPhoneUser, mtu);
    // 0x0001, low byte first, turns notifications on; without it messages would wait in vain.
    for (uint16_t area : {kDataArea, kUpdateArea})
        write(area, 0, {0x01, 0x00});
}

void FileBench::write(uint16_t area, int c, const Bytes &value)
{
    // Values of characteristics 1 to 3 at S + 2, S + 5, S + 8; c 0: the descriptor of 2.
    const uint16_t handle = static_cast<uint16_t>(c == 0 ? area + 6 : area + 3 * c - 1);
    // The notifications around the answer are kept.
    for (Bytes &b : phone_received())
        seen_.push_back(std::move(b));
    phone_->command(att::encode({0x12, {handle}, value}));
    bool answered = false;
    testing_board::eventually(
        [&] {
            // The loop goes on after the answer is found, so PDUs behind it in the same batch are
            // kept too. An error response is not the single byte 0x13: it lands in seen_ and the
            // write fails at the time-out.
            for (Bytes &b : phone_received()) {
                if (!answered && b == Bytes{0x13})
                    answered = true;
                else
                    seen_.push_back(std::move(b));
            }
            return answered;
        },
        30000);
    EXPECT_TRUE(answered) << "no answer to the write of handle " << handle;
}

void FileBench::send(uint16_t area, int c, const std::string &message, int type)
{
    const Bytes bytes(message.begin(), message.end());
    if (system_ != 2 || c == 2) {
        write(area, c, bytes);
        return;
    }
    // What one write cannot carry goes as START, DATA and STOP packets.
    const size_t piece = mtu_ - 4u;
    // Only type 3 is ever split; a message of another type goes in one write whatever its length.
    if (type != 3 || bytes.size() <= piece) {
        Bytes value{static_cast<uint8_t>(type)};
        value.insert(value.end(), bytes.begin(), bytes.end());
        write(area, c, value);
        return;
    }
    for (size_t at = 0; at < bytes.size(); at += piece) {
        const size_t n = std::min(piece, bytes.size() - at);
        // At least two pieces are certain here, so the first is never also the last. With 19 byte
        // pieces, 45 bytes go as type 2 (19), type 0 (19) and type 1 (7).
        Bytes value{static_cast<uint8_t>(at == 0 ? 2 : at + n == bytes.size() ? 1 : 0)};
        value.insert(value.end(), bytes.begin() + static_cast<long>(at),
                     bytes.begin() + static_cast<long>(at + n));
        write(area, c, value);
    }
}

std::vector<Bytes> FileBench::messages(uint16_t area, size_t n, int timeout_ms)
{
    std::vector<Bytes> out;
    testing_board::eventually(
        [&] {
            // Each look starts again from the first notification, so the earlier result must be
            // dropped or messages would appear twice.
            out.clear();
            Bytes current;
            for (const Bytes &f : notifications(static_cast<uint16_t>(area + 5), 0, 0)) {
                if (system_ != 2) {
                    out.push_back(f);
                    continue;
                }
                if (f.empty())
                    continue;
                const Bytes rest(f.begin() + 1, f.end());
                // Types 3 and 2 begin a message, others extend it, and 3 and 1 complete it: 2 "a",
                // 0 "b", 1 "c" gives "abc". A message without its last packet is not returned.
                if (f[0] == 3 || f[0] == 2)
                    current = rest;
                else
                    current.insert(current.end(), rest.begin(), rest.end());
                if (f[0] == 3 || f[0] == 1)
                    out.push_back(current);
            }
            return out.size() >= n;
        },
        timeout_ms);
    return out;
}

std::vector<Bytes> FileBench::messages_after(uint16_t area, size_t from, size_t n, int timeout_ms)
{
    // Waits for the total: from 2 and n 1 wait for three messages. On a time-out the result may be
    // shorter than n, or empty.
    std::vector<Bytes> all = messages(area, from + n, timeout_ms);
    return all.size() > from ? std::vector<Bytes>(all.begin() + static_cast<long>(from), all.end())
                             : std::vector<Bytes>{};
}

std::string FileBench::host(const std::string &boardPath) const
{
    return testing_drivers::platform_board().path(boardPath);
}

void FileBench::write_file(const std::string &boardPath, const Bytes &content) const
{
    // Replaces an existing file. The temporary stream closes at the end of the statement, so the
    // content can be read right after.
    std::ofstream(host(boardPath), std::ios::binary)
        .write(reinterpret_cast<const char *>(content.data()),
               static_cast<std::streamsize>(content.size()));
}

// A file that cannot be opened reads as empty, just like an empty one.
Bytes FileBench::read_file(const std::string &boardPath) const
{
    std::ifstream in(host(boardPath), std::ios::binary);
    return Bytes(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

// A linear congruential generator modulo 2^32: the same seed gives the same bytes, and a shorter
// pattern is the start of a longer one. Bits 16 to 23 are taken because the lowest bits repeat
// quickly. Seed 1 begins with 0xC6.
Bytes FileBench::pattern(size_t n, uint8_t seed)
{
    Bytes b(n);
    uint32_t x = seed;
    for (uint8_t &v : b) {
        x = x * 1103515245u + 12345u;
        v = static_cast<uint8_t>(x >> 16);
    }
    return b;
}

bool FileBench::in_progress_is(const char *value, int timeout_ms)
{
    return testing_board::eventually(
        [value] {
            char v[SYS_PROP_VALUE_MAX];
            sys_prop_get("blerelay.ftpinprogress", v, "");
            return strcmp(v, value) == 0;
        },
        timeout_ms);
}

} // namespace relay_testing
