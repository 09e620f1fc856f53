// The OBEX server's world: the client world of the peer on the RFCOMM bench (its RFCOMM and
// OBEX codec), plus the accept-service manager's answers through the user manager's record, the
// system randomness, the C library's cut out at link time, the user manager's own notifications
// and SDP's own forbidden-services list. The peer plays the OBEX client.
#pragma once

#include "bto_api.h"
#include "bto_auth.h"
#include "bto_server.h"
#include "obex_peer.h"

#include <optional>
#include <string>

namespace obex_server
{

using obex_bench::Bytes;
using namespace obex_client;

struct ServerWorld {
    // The accept-service manager answers at once with this when set.
    std::optional<uint32_t> accept = 1u;
    std::vector<std::string> accepts;
    // The random bytes handed out next.
    uint8_t randomSeed = 0;
    std::vector<Bytes> randoms;
};

ServerWorld &server_world();
// The user manager's public notifications (message, parameter) in order, as an application
// hears them.
std::vector<std::pair<uint32_t, uint32_t>> notified();

// An independent MD5 (the system's OpenSSL).
Bytes md5(const Bytes &data);
Bytes text(const std::string &s);
Bytes operator+(Bytes a, const Bytes &b);

// The peer's requests as they go on the air.
Bytes request(uint8_t opcode, const Bytes &headers = {});
Bytes connect_request(uint16_t mtu = 0x1F00, const Bytes &headers = {}, uint8_t flags = 0);
// A Unicode header with the text in big-endian UTF-16 and its zero unit.
Bytes unicode(uint8_t id, const std::string &text);
Bytes byte_sequence(uint8_t id, const Bytes &payload);
Bytes word(uint8_t id, uint32_t value);
// Authentication headers: challenge (nonce, options, realm) and response (digest, user id).
Bytes challenge(const Bytes &nonce, int options = -1, const Bytes &realm = {});
Bytes digest_response(const Bytes &digest, const std::string &userId = "");
// The payload of the first header with that id after skip bytes, empty when none.
Bytes header_payload(const Bytes &packet, uint8_t id, size_t skip);
bool logs_hold(const std::string &part);

class Server : public Client
{
  protected:
    void SetUp() override;
    void TearDown() override;

    // An incoming RFCOMM link on the channel (on the DLCI named, else the one the direction bit
    // gives): the server slot once its allocation was answered.
    uint16_t incoming(uint8_t channel = 3, Dlci dlci = kLink);
    // The peer sends on the DLC; the engine's next answer on the air.
    Bytes exchange(const Bytes &bytes, Dlci dlci = kLink);
    // The OBEX packets the peer read so far, on every DLC.
    size_t answers();
    // Waits for n of them; the last one.
    Bytes answer_after(size_t n);
    // The link closed by the peer, the dispose heard and confirmed by the profile.
    void link_lost(uint16_t slot, Dlci dlci = kLink);

    // The bench's server profile bound on channel 3 (service 16): it accepts or refuses each
    // allocation, answers the Connect with 0x20 when told to, confirms each disposal, and hears
    // every event.
    static void bind_profile();
    static void callback(uint16_t connId, uint32_t event, BTO_PACKET *packet, uint16_t parameter,
                         uint32_t context);
    static bool acceptAllocation_;
    static bool answerConnect_;
};

// The cases of the bench's server profile.
class Profile : public Server
{
  protected:
    void SetUp() override;
    // The slot OBEX-connected (event 2 heard, 0xA0 answered).
    uint16_t connected();
    // The server events the slot heard once n were.
    std::vector<uint32_t> server_events(uint16_t slot, size_t n);
};

} // namespace obex_server
