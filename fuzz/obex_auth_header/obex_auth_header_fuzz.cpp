// OBEX authentication's readers: input = one header (an Authenticate Challenge 0x4D or an
// Authenticate Response 0x4E, as a peer sends it), read as the Connect's processing reads it:
// the challenge's nonce, options and realm, or the response's digest and user id, and the
// triplets walked over the raw bytes.
#include "../hci_event/host_running.h"
#include "bto_auth.h"
#include "bto_conn.h"
#include "bto_transport.h"
#include "buffer_pools.h"

#include <cstddef>
#include <cstdint>
#include <cstring>

extern "C" int LLVMFuzzerInitialize(int *, char ***)
{
    if (fuzz_host_running({"BT_OBEX", "BT_LOG", "BT_BUF", "BT_BUFFER"}) != 0)
        return 1;
    BtO_CONN_Init();
    BtO_RFCOMM_Init();
    BtO_L2CAP_Init();
    BTO_CONN &c = BtOConn[0];
    c.state = BTO_SLOT_IN_USE;
    c.role = BTO_ROLE_SERVER;
    BtO_BUFFER_InitSlot(0);
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    if (size == 0 || size > BTO_SEND_BUFFER_MAX)
        return 0;
    const uint32_t before = azurn_testing::free_buffer_nodes();
    BLM_BUF *buf = fuzz_buffer_of(data, size, 16);
    if (buf == nullptr)
        return 0;
    BTO_PACKET *packet = nullptr;
    if (BtO_PACKET_Alloc(0, &packet, buf, BTO_ORIGIN_RFCOMM)) {
        uint16_t at = 0, length = 0;
        uint8_t sixteen[BTO_AUTH_NONCE_SIZE];
        char text[BTO_AUTH_TEXT_SIZE];
        uint8_t options = 0;
        if (BtO_PACKET_FindHeader(packet, BTO_HI_AUTH_CHALLENGE, &at, &length) &&
            BtO_AUTH_ExtractChallenge(0, at, length, sixteen, text, &options, packet) &&
            strlen(text) >= sizeof text)
            __builtin_trap();
        if (BtO_PACKET_FindHeader(packet, BTO_HI_AUTH_RESPONSE, &at, &length) &&
            BtO_AUTH_ExtractResponse(0, at, length, sixteen, text, packet) &&
            strlen(text) >= sizeof text)
            __builtin_trap();
        BtO_PACKET_Free(packet);
    }
    BtO_AUTH_FindTriplet(data, static_cast<uint16_t>(size), data[0]);
    char realm[BTO_AUTH_TEXT_SIZE];
    BtO_AUTH_CovertRealmToUTF8(realm, sizeof realm, data, static_cast<uint32_t>(size));
    if (strlen(realm) >= sizeof realm)
        __builtin_trap();
    BtK_Buf_FreeEx(buf);
    if (azurn_testing::free_buffer_nodes() != before)
        __builtin_trap();
    return 0;
}
