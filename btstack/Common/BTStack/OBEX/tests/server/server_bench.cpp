// The OBEX server's world and the peer's requests.
#include "server_bench.h"

#include "blt_pum_app.h"
#include "bt_sdp_visibility.h"
#include "bto_job.h"
#include "platform_threads.h"

#include <openssl/evp.h>

#include <mutex>
#include <sys/types.h>

namespace obex_server
{

namespace
{

// The bench builds the peer's OBEX packets byte by byte, replaces the stack's surroundings with
// recorded ones, and gives the fixtures their way to open, use and close a server link. SetUp
// resets the shared ServerWorld and installs the accept hook; that hook and the getrandom
// replacement then write to the world while holding this mutex. A profile must be bound before a
// link comes in, because its callback answers the allocation that incoming waits for. From there
// exchange sends a packet and returns the next one the stack puts on the air.
std::mutex lock;
using obex_bench::be16;

} // namespace

ServerWorld &server_world()
{
    static ServerWorld w;
    return w;
}

std::vector<std::pair<uint32_t, uint32_t>> notified()
{
    return azurn_testing::pum_notifications();
}

// The buffer has the 16 bytes of an MD5 digest beforehand, since EVP_Digest writes into it without
// resizing.
Bytes md5(const Bytes &data)
{
    Bytes out(16);
    unsigned int n = 0;
    EVP_Digest(data.data(), data.size(), out.data(), &n, EVP_md5(), nullptr);
    return out;
}

Bytes text(const std::string &s)
{
    return Bytes(s.begin(), s.end());
}

Bytes operator+(Bytes a, const Bytes &b)
{
    a.insert(a.end(), b.begin(), b.end());
    return a;
}

// The length field counts its own three-byte prefix, so a request without headers, such as 0x81,
// becomes 81 00 03.
Bytes request(uint8_t opcode, const Bytes &headers)
{
    return Bytes{opcode} + be16(static_cast<uint16_t>(3 + headers.size())) + headers;
}

// With the defaults this gives 80 00 07 10 00 1F 00, and headers follow from offset 7.
Bytes connect_request(uint16_t mtu, const Bytes &headers, uint8_t flags)
{
    return request(0x80, Bytes{0x10, flags} + be16(mtu) + headers);
}

// Each byte of the text becomes one code unit with a zero high byte, so UTF-8 sequences are not
// decoded. "x" under id 0x01 gives 01 00 07 00 78 00 00.
Bytes unicode(uint8_t id, const std::string &t)
{
    Bytes units;
    for (unsigned char c : t)
        units = units + Bytes{0, c};
    units = units + Bytes{0, 0};
    return Bytes{id} + be16(static_cast<uint16_t>(3 + units.size())) + units;
}

Bytes byte_sequence(uint8_t id, const Bytes &payload)
{
    return Bytes{id} + be16(static_cast<uint16_t>(3 + payload.size())) + payload;
}

Bytes word(uint8_t id, uint32_t v)
{
    return {id, static_cast<uint8_t>(v >> 24), static_cast<uint8_t>(v >> 16),
            static_cast<uint8_t>(v >> 8), static_cast<uint8_t>(v)};
}

// A negative options value leaves the triplet out, while 0 sends it with the value 0. The realm
// must already start with its charset byte, which counts in the length: a zero byte and "home"
// give 5. Triplet lengths are one byte, so a value can have at most 255.
Bytes challenge(const Bytes &nonce, int options, const Bytes &realm)
{
    Bytes triplets = Bytes{0x00, static_cast<uint8_t>(nonce.size())} + nonce;
    if (options >= 0)
        triplets = triplets + Bytes{0x01, 1, static_cast<uint8_t>(options)};
    if (!realm.empty())
        triplets = triplets + Bytes{0x02, static_cast<uint8_t>(realm.size())} + realm;
    return byte_sequence(0x4D, triplets);
}

Bytes digest_response(const Bytes &digest, const std::string &userId)
{
    Bytes triplets = Bytes{0x00, static_cast<uint8_t>(digest.size())} + digest;
    if (!userId.empty())
        triplets = triplets + Bytes{0x01, static_cast<uint8_t>(userId.size())} + text(userId);
    return byte_sequence(0x4E, triplets);
}

// Walks the headers by the top two bits of each id, which fix the size: 0 and 1 carry a two-byte
// length that includes the prefix, 2 has one value byte, 3 has four. Thus 0xCB gives size 5 and a
// four-byte payload. A malformed packet returns empty, just like a missing header.
Bytes header_payload(const Bytes &packet, uint8_t id, size_t skip)
{
    for (size_t at = skip; at < packet.size();) {
        const uint8_t h = packet[at];
        size_t size = 0, prefix = 1;
        switch (h >> 6) {
        case 0:
        case 1:
            if (at + 3 > packet.size())
                return {};
            size = static_cast<size_t>(packet[at + 1] << 8 | packet[at + 2]);
            prefix = 3;
            break;
        case 2:
            size = 2;
            break;
        default:
            size = 5;
        }
        // A declared length below the prefix is rejected; a length of 0 would otherwise leave the
        // position unchanged and loop forever.
        if (size < prefix || at + size > packet.size())
            return {};
        if (h == id)
            return Bytes(packet.begin() + static_cast<long>(at + prefix),
                         packet.begin() + static_cast<long>(at + size));
        at += size;
    }
    return {};
}

bool logs_hold(const std::string &part)
{
    for (const char *tag :
         {"BT_OBEX", "BT_OPPSERVER", "BT_FILE", "BT_FMGT", "BT_LOG", "BT_USERMNGT", "BT_TIMER"})
        if (testing_drivers::logged_containing(tag, part))
            return true;
    return false;
}

void Server::SetUp()
{
    Client::SetUp();
    if (!alone())
        return;
    {
        std::lock_guard<std::mutex> guard(lock);
        // Assigning a new world also restores the defaults: accept with 1, random seed 0 and empty
        // records.
        server_world() = ServerWorld{};
    }
    // The accept-service manager answers at once, as the world says.
    world().acceptService = [](uint32_t serviceClass, uint32_t user, uint8_t ref) {
        std::optional<uint32_t> accept;
        {
            std::lock_guard<std::mutex> guard(lock);
            server_world().accepts.push_back(std::to_string(serviceClass) + " " +
                                             std::to_string(user) + " " + std::to_string(ref));
            accept = server_world().accept;
        }
        // The answer is sent after the guard is released. The mutex is not recursive, so a call
        // from here that reached __wrap_getrandom on this thread would deadlock. With accept
        // unset, the request is recorded and left unanswered.
        if (accept)
            BtO_API_AckIncomingConn(ref, *accept);
    };
    azurn_testing::pum_clear();
    BtS_ClearForbiddenServices();
    BtO_AUTH_Init();
}

void Server::TearDown()
{
    if (alone())
        BtO_AUTH_SetDefaultObexAuthentication();
    Client::TearDown();
}

uint16_t Server::incoming(uint8_t channel, Dlci dlci)
{
    const BTR_CONN_IDX link = rfcomm_index(open_from_peer(channel, dlci));
    uint16_t slot = BTO_NONE;
    // Free slots are skipped, as their connection index belongs to no live link.
    for (uint16_t i = 0; i < BTO_MAX_CONN; i++)
        if (BtOConn[i].state != BTO_SLOT_FREE && BtOConn[i].rfcommConnId == link)
            slot = i;
    EXPECT_NE(slot, BTO_NONE);
    if (slot != BTO_NONE) {
        // Leaving the allocated state means the profile has answered, whether it accepted or
        // refused.
        EXPECT_TRUE(obex_bench::settle([&] { return BtOConn[slot].state != BTO_SLOT_ALLOCATED; }));
    }
    return slot;
}

size_t Server::answers()
{
    read_air();
    return world().packets.size();
}

// Here n is a total since the recording began, not a number of further packets: 1 means
// packets[0]. If the wait fails, the failure is recorded and the result is empty.
Bytes Server::answer_after(size_t n)
{
    EXPECT_TRUE(until([&] { return world().packets.size() >= n; }));
    return world().packets.size() >= n ? world().packets[n - 1].second : Bytes{};
}

Bytes Server::exchange(const Bytes &bytes, Dlci dlci)
{
    // The count must be taken before sending; a quick answer would otherwise be counted as old and
    // the wait would be for one more.
    const size_t before = answers();
    deliver(bytes, {}, BTR_DATA_IND, dlci);
    return answer_after(before + 1);
}

void Server::link_lost(uint16_t slot, Dlci dlci)
{
    peer_leaves(dlci);
    // The slot becomes free only after the profile has confirmed the disposal, so this needs a
    // callback that does so.
    EXPECT_TRUE(obex_bench::settle([&] { return BtOConn[slot].state == BTO_SLOT_FREE; }));
}

bool Server::acceptAllocation_ = true;
bool Server::answerConnect_ = true;

void Server::bind_profile()
{
    // The flags are static and outlive a fixture, so they are set again here. A test that wants a
    // refusal changes them after this call.
    acceptAllocation_ = answerConnect_ = true;
    ASSERT_EQ(BtO_CORE_RegisterUL(16, BTO_PROTOCOL_RFCOMM, BTO_NONE, 3, callback, 0), 0u);
}

void Profile::SetUp()
{
    Server::SetUp();
    if (alone())
        bind_profile();
}

// The event is recorded before it is answered, so anything the answer triggers is listed after it.
// Events other than these three are only recorded, and the test sends the response itself.
void Server::callback(uint16_t connId, uint32_t event, BTO_PACKET *, uint16_t parameter, uint32_t)
{
    obex_bench::heard().add({connId, event, parameter});
    if (event == BTO_EVT_ALLOCATED)
        BtO_API_ConfirmAlloc(connId, acceptAllocation_ ? 1 : 0, 0);
    else if (event == BTO_EVT_DISPOSED)
        BtO_API_ConfirmDispose(connId);
    else if (event == BTO_SVEVT_CONNECT && answerConnect_)
        BtO_API_SendResponse(connId, nullptr, 0x20);
}

// Afterwards the slot has heard two events, the allocation and the Connect, so a test's first
// request brings the third.
uint16_t Profile::connected()
{
    const uint16_t slot = incoming();
    EXPECT_EQ(exchange(connect_request())[0], 0xA0);
    return slot;
}

std::vector<uint32_t> Profile::server_events(uint16_t slot, size_t n)
{
    return numbers(slot, n);
}

} // namespace obex_server

using obex_server::server_world;

extern "C" {

// Fills byte i with seed + 7 * i modulo 256: the first call gives 0, 7, 14 and the next 1, 8, 15.
// The seed moves on at each call, so two nonces made in the same millisecond still differ, and the
// recorded copy lets a test recompute them.
ssize_t __wrap_getrandom(void *buffer, size_t n, unsigned int)
{
    std::lock_guard<std::mutex> guard(obex_server::lock);
    auto *b = static_cast<uint8_t *>(buffer);
    for (size_t i = 0; i < n; i++)
        b[i] = static_cast<uint8_t>(server_world().randomSeed + 7 * i);
    server_world().randomSeed++;
    server_world().randoms.emplace_back(b, b + n);
    return static_cast<ssize_t>(n);
}

} // extern "C"
