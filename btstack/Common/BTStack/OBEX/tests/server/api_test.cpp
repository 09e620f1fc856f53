// The API's handle checks and the packet entries that do more than forward.
#include "server_bench.h"

namespace
{

using namespace obex_server;

// Calls the BtO_API entries with good and bad handles and checks the returned value, the log and
// the state left behind. A handle is BTO_CONN_ID_BASE plus the slot number, while the bench's own
// functions take the bare slot. The cases run in a fresh process, so the slots and bindings they
// change do not reach one another. Packets are allocated through a connection's handle, filled,
// compared byte by byte and freed by the test.
class Api : public Server
{
  protected:
    // A server slot of the bench's profile over a link the peer opened.
    uint16_t served()
    {
        // The profile is bound first, so that it is there when the peer's link comes in. The
        // result is a slot number, not a handle.
        bind_profile();
        return incoming();
    }
};

TEST_F(Api, HandleChecksInOrder)
{
    testing_board::in_fresh_process([&] {
        open(0, BTO_ROLE_SERVER);
        BTO_CONN &busy = open(1, BTO_ROLE_CLIENT);
        busy.clientMainState = BTO_CLMAINST_OP_PUT;
        // The rows depend on their order: some calls change a slot before they use it, and the
        // later rows build on that state.
        const struct {
            const char *name;
            std::function<uint32_t()> call;
            uint32_t failure;
            const char *logged;
        } cases[] = {
            {"index", [] { return BtO_API_GetUserHandle(0x7802); }, 0xFFFF,
             "BtO_API_GetUserHandle: Invalid ObexConnId (30722). Returning Error."},
            {"free",
             [] {
                 // Freed for this row only; the next one puts the slot in use again to get as far
                 // as the role check.
                 BtOConn[0].state = BTO_SLOT_FREE;
                 return BtO_API_GetUserHandle(0x7800);
             },
             0xFFFF, "BtO_API_GetUserHandle: Unused (free) ObexConnId (30720). Returning Error."},
            {"role",
             [] {
                 BtOConn[0].state = BTO_SLOT_IN_USE;
                 return BtO_API_SetCustomTimeouts(0x7800, 1, 2, 3, 4, 5, 6, 7, 8, 9);
             },
             0, "BtO_API_SetCustomTimeouts: Called on non Client Slot (0). Returning Error."},
            {"server only", [] { return BtO_API_SendResponse(0x7801, nullptr, 0x20); }, 0,
             "BtO_API_SendResponse: Called on non Server Slot (1). Returning Error."},
            {"state", [] { return BtO_API_SendDisconnectRequest(0x7801, nullptr); }, 0,
             "BtO_API_SendDisconnectRequest: Called on non Idle State (state:7). Returning Error."},
            {"abort in another state",
             [] {
                 // Moves the client from a put to a set path, a state in which an abort is
                 // refused.
                 BtOConn[1].clientMainState = BTO_CLMAINST_OP_SETPATH;
                 return BtO_API_SendAbortRequest(0x7801, nullptr);
             },
             0, "BtO_API_SendAbortRequest: Called on invalid State (state:9). Returning Error."},
            {"l2cap",
             [] {
                 return BtO_API_CreateOnL2CAP(1, 16, 0x1001, 3, 672, obex_bench::client_heard, 0);
             },
             0xFFFF,
             "Illegal call to BtO_API_CreateOnL2CAP. OBEX on L2CAP (AZURN_SUPPORT_OBEX_ON_L2CAP) "
             "not "
             "enabled."},
            {"register without callback",
             [] { return BtO_API_RegisterUL(16, 1, BTO_NONE, 3, nullptr, 3); }, 0xFFFF,
             "Called 'BtO_API_RegisterUL' with Invalid UL Callbacks"},
            {"bad ul handle", [] { return BtO_API_ChangeULSecurityLevel(0x680A, 0); }, 0,
             "Called BtO_API_ChangeULSecurityLevel with invalid UL Handle (ulHandle:26634)"},
        };
        // The failure value differs by entry: those that return a handle give 0xFFFF, those that
        // report success give 0.
        for (const auto &k : cases) {
            SCOPED_TRACE(k.name);
            EXPECT_EQ(k.call(), k.failure);
            EXPECT_TRUE(obex_logged(k.logged));
        }
        // The refused timeouts changed nothing; no binding was touched.
        EXPECT_EQ(BtOConn[0].timeouts[0], 30000u);
        for (const BTO_UL_BINDING &b : BtOULBindings) {
            EXPECT_EQ(b.scn, BTO_NONE);
        }
        // The counterpart to the refusals: a valid client handle is accepted, and its timeouts do
        // change.
        EXPECT_EQ(BtO_API_SetInstantTimeouts(0x7801), 1u);
        EXPECT_EQ(BtOConn[1].timeouts[8], 500u);
    });
}

TEST_F(Api, BodiesFillTheRoomLeft)
{
    testing_board::in_fresh_process([&] {
        const uint16_t connId = BTO_CONN_ID_BASE + served();
        const Bytes data(100, 0x61);
        // With 50 bytes left and three for the header, 47 of 100 bytes fit and go out as a body,
        // 0x48, since more follows. Ten bytes fit whole and go out as an end of body, 0x49. An
        // empty body adds no header at all.
        const struct {
            uint16_t length;
            uint16_t added;
            uint8_t header;
        } cases[] = {{100, 47, 0x48}, {10, 10, 0x49}, {0, 0, 0}};
        for (const auto &k : cases) {
            SCOPED_TRACE(k.length);
            BTO_PACKET *p = nullptr;
            ASSERT_EQ(BtO_API_Packet_Alloc(connId, &p), 1u);
            // Leaves exactly 50 bytes free: the 3 is the filler's own header.
            const uint16_t filler = static_cast<uint16_t>(BtO_API_Packet_GetSpaceLeft(p) - 50 - 3);
            ASSERT_EQ(BtO_API_Packet_AddHeader(p, 0x42, BTO_HDR_FORM_RAW, Bytes(filler, 1).data(),
                                               filler),
                      1u);
            ASSERT_EQ(BtO_API_Packet_GetSpaceLeft(p), 50);
            EXPECT_EQ(BtO_API_Packet_AddBody(p, BTO_HDR_FORM_RAW, data.data(), k.length), k.added);
            const Bytes bytes = obex_bench::bytes_of(p->buffer);
            if (k.added != 0) {
                // The filler takes three bytes plus its data, so this index is the first byte of
                // the body header.
                EXPECT_EQ(bytes[filler + 3], k.header);
                EXPECT_EQ(bytes.size(), filler + 3 + 3u + k.added);
            } else {
                EXPECT_EQ(bytes.size(), filler + 3u);
            }
            BtO_API_Packet_Free(p);
        }
    });
}

TEST_F(Api, AnApplicationParameterLongerThan255IsRefused)
{
    testing_board::in_fresh_process([&] {
        const uint16_t connId = BTO_CONN_ID_BASE + served();
        BTO_PACKET *p = nullptr;
        ASSERT_EQ(BtO_API_Packet_Alloc(connId, &p), 1u);
        // One byte more than a parameter's single length byte can express.
        const Bytes value(256, 7);
        EXPECT_EQ(BtO_API_Packet_AddAppParam(p, 0x10, value.data(), 256), 0u);
        EXPECT_TRUE(obex_logged("BtO_API_Packet_AddAppParam: Invalid param. Returning Error."));
        // The refusal comes before anything is written, so not even an empty header remains.
        EXPECT_EQ(obex_bench::bytes_of(p->buffer).size(), 0u);
        EXPECT_EQ(BtO_API_Packet_AddAppParam(p, 0x10, value.data(), 200), 1u);
        // A second parameter joins the header already there instead of opening another.
        EXPECT_EQ(BtO_API_Packet_AddAppParam(p, 0x11, value.data(), 1), 1u);
        const Bytes bytes = obex_bench::bytes_of(p->buffer);
        // The header's length is 3 of its own, 2 + 200 for the first parameter and 2 + 1 for the
        // second: 208, which still fits the low byte.
        EXPECT_EQ(Bytes(bytes.begin(), bytes.begin() + 5),
                  (Bytes{0x4C, 0x00, 3 + 202 + 3, 0x10, 200}));
        EXPECT_EQ(Bytes(bytes.end() - 3, bytes.end()), (Bytes{0x11, 1, 7}));
        BtO_API_Packet_Free(p);
    });
}

TEST_F(Api, ClientSlotsCreatedOnRfcommConnectAtOnce)
{
    testing_board::in_fresh_process([&] {
        const uint16_t connId =
            BtO_API_CreateOnRFCOMM(kUser, 16, 5, 3, 0x1000, obex_bench::client_heard, 0);
        ASSERT_EQ(connId, 0x7800);
        // 0x1000 is 4096, inside the MTU bounds, so it is kept as requested.
        EXPECT_EQ(BtOConn[0].inMtu, 0x1000);
        // The connect is already pending when the create call returns; the test makes no separate
        // connect request.
        EXPECT_EQ(BtOConn[0].clientMainState, BTO_CLMAINST_CONNPND);
        EXPECT_TRUE(opened_for(0, 5));
        // Another create is refused while the first client still holds its slot.
        EXPECT_EQ(BtO_API_CreateOnRFCOMM(9, 16, 5, 3, 0x1000, obex_bench::client_heard, 0), 0xFFFF);
        EXPECT_TRUE(obex_logged("OBEX: No more obex slots. Refusing upper-layer create request."));
        // The slot is put in use by its queued allocation job, not by the create call itself, so
        // the state is waited for.
        EXPECT_TRUE(obex_bench::settle([] { return BtOConn[0].state == BTO_SLOT_IN_USE; }));
    });
}

} // namespace
