// The relay's file services seen from the phone: the areas' folders in the board tree, the
// phone's system and MTU, writes to the services' characteristics framed as the phone's system
// frames them, the relay's messages reassembled from its notifications, and digests computed by
// Python's hashlib, independent of the relay's.
#pragma once

#include "relay_bench.h"

#include <string>
#include <vector>

namespace relay_testing
{

// First handles of the services.
inline constexpr uint16_t kDataArea = 272;
inline constexpr uint16_t kUpdateArea = 288;

// The text's bytes and its terminating zero, as the relay sends a string.
Bytes text_bytes(const std::string &text);
// The MD5 of the file's bytes [offset, offset + length) (all from offset when length < 0), in
// lowercase hexadecimal, from python3's hashlib.
std::string python_md5(const std::string &hostPath, long offset = 0, long length = -1);

class FileBench : public RelayBench
{
  protected:
    void SetUp() override;

    // The relay started, the phone connected with this MTU and known as system (1 iOS, 2
    // Android), subscribed to characteristic 2 of both areas.
    void open_phone(uint32_t system, uint16_t mtu);
    // A write request of value to characteristic c (1 to 3) of the area; the relay answers it
    // once its write callback has returned.
    void write(uint16_t area, int c, const Bytes &value);
    // A message of the phone on characteristic c, framed as its system frames it: on Android a
    // type byte first (UNIQUE unless given; a longer UNIQUE message goes as START, DATA and
    // STOP), on iOS the value itself.
    void send(uint16_t area, int c, const std::string &message, int type = 3);
    // The relay's messages on the area so far, waiting until there are n (Android frames
    // reassembled; on iOS each notification is one).
    std::vector<Bytes> messages(uint16_t area, size_t n, int timeout_ms = 30000);
    // The messages that arrived after the first from.
    std::vector<Bytes> messages_after(uint16_t area, size_t from, size_t n, int timeout_ms = 10000);
    // The host path of a board path.
    std::string host(const std::string &boardPath) const;
    void write_file(const std::string &boardPath, const Bytes &content) const;
    Bytes read_file(const std::string &boardPath) const;
    static Bytes pattern(size_t n, uint8_t seed = 1);
    // Until "blerelay.ftpinprogress" reads value.
    static bool in_progress_is(const char *value, int timeout_ms = 10000);

    uint32_t system_ = 2;
    uint16_t mtu_ = 23;
};

} // namespace relay_testing
