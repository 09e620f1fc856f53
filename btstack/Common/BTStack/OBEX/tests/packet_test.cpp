// OBEX packets and slot buffers: MTU clamps, send buffers, the packet's room, chunked headers,
// the body cursor and the packet's references.
#include "blm_did.h"
#include "blt_pum_did_users.h"
#include "bto_client.h"
#include "obex_bench.h"
#include "scoped_record.h"

#include <atomic>

namespace
{

using namespace obex_bench;

// Drives the packet layer directly and compares the bytes left in the buffer, the returned lengths
// and the reference counts. A packet is either allocated with a send buffer sized by its slot's
// out MTU or laid over bytes the test supplies. The slot is opened before that, as it holds the
// MTUs and counts its packets. The test owns one reference to each packet it allocates and gives
// it back with BtO_PACKET_Free. Only the case about a job's reference starts the workers.
class Packets : public Bench
{
};

TEST_F(Packets, MtusAreClampedToTheirBoundsAndTheBehaviour)
{
    open(0, BTO_ROLE_CLIENT);
    // The slot's user is identified: its device behaviour sets the limit (0: none).
    const azurn_testing::ScopedRecord<BLM_DID_USERS> users(BLM_DID_RegisterUsers, BLM_DID_Users,
                                                           BLT_PUM_DidUsers());
    // The user's record keeps a pointer to this copy, so it is static, and the limit can be
    // changed between cases.
    static BLM_DID_BEHAVIOR_T behaviour = cBLMDIDStandardBehaviour;
    BltUser *user = azurn_testing::load_ram_user(BtOConn[0].user);
    ASSERT_NE(user, nullptr);
    user->behaviour = &behaviour;
    // 100 is raised to 255 and 10000 cut to 8056. With a device limit of 1024, a request for 4096
    // gives 1024 inwards but stays 4096 outwards, so the device limits the in MTU alone.
    struct Case {
        uint16_t requested, behaviour, in, out;
    } cases[] = {{100, 0xFFFF, 255, 255},
                 {10000, 0xFFFF, 8056, 8056},
                 {4096, 1024, 1024, 4096},
                 {300, 0xFFFF, 300, 300}};
    for (const Case &c : cases) {
        SCOPED_TRACE(c.requested);
        // 0xFFFF in the table means no device limit, which the behaviour record expresses as 0.
        behaviour.maxObexMtu = c.behaviour == 0xFFFF ? 0 : c.behaviour;
        EXPECT_EQ(BtO_BUFFER_SetInMTU(0, c.requested), c.in);
        EXPECT_EQ(BtOConn[0].inMtu, c.in);
        EXPECT_EQ(BtO_BUFFER_SetOutMTU(0, c.requested), c.out);
    }
    EXPECT_TRUE(
        obex_logged("[00]: DID Max inMTU Override: MIN(ulMTU:4096  didMTU:1024 obexMTU:8056)"));
    // A slot number that fails the check gives BTO_NONE instead of an MTU.
    EXPECT_EQ(BtO_BUFFER_SetInMTU(2, 300), BTO_NONE);
    EXPECT_TRUE(obex_logged("[02]: ObexConnId (2) check failed in 'BtO_BUFFER_SetInMTU'"));
    // Puts the standard behaviour back, so this test's limit does not stay with the user.
    user->behaviour = &cBLMDIDStandardBehaviour;
}

TEST_F(Packets, TheOutMtuSizesPacketsAndSendBuffers)
{
    open(0, BTO_ROLE_CLIENT);
    // maxLength is the out MTU less 14: 300 gives 286. 9000 is first clamped to 8056 and gives
    // 8042, and the buffer asked for is then 8042 as well, not 8056.
    for (auto [mtu, maxLength, buffer] : {std::tuple{300, 286, 300u}, {9000, 8042, 8042u}}) {
        SCOPED_TRACE(mtu);
        BtO_BUFFER_SetOutMTU(0, static_cast<uint16_t>(mtu));
        BTO_PACKET *p = nullptr;
        ASSERT_EQ(BtO_CORE_AllocPacketAndBuffer(0, &p), 1u);
        EXPECT_EQ(p->maxLength, maxLength);
        EXPECT_EQ(azurn_testing::obex_fakes().allocated.back(), buffer);
        BtO_PACKET_Free(p);
    }
    // Without a known lower layer no buffer is handed out.
    BtOConn[0].lowerLayer = BTO_LL_NONE;
    EXPECT_EQ(BtO_BUFFER_AllocBuffer(0), nullptr);
    EXPECT_TRUE(obex_logged(
        "[00]: AllocBuffer: Unknown Lower Layer for this connection! (returning NULL)"));
}

TEST_F(Packets, AHeaderPastTheMaximumLengthIsRefusedThoughTheChainHasRoom)
{
    open(0, BTO_ROLE_CLIENT);
    BTO_PACKET *p = nullptr;
    ASSERT_EQ(BtO_CORE_AllocPacketAndBuffer(0, &p), 1u);
    // A freshly opened slot gives 241, which is the 255 minimum less the same 14.
    ASSERT_EQ(p->maxLength, 241);
    // The header below needs 3 + 242 = 245 bytes. The chain could take them, so the refusal can
    // come only from maxLength.
    ASSERT_GE(BLM_Buf_SpaceLeftInChain(p->buffer), 245);
    const Bytes body(242, 0x55);
    EXPECT_EQ(BtO_PACKET_AddHeader(p, BTO_HI_BODY, BTO_HDR_FORM_RAW, body.data(), 242),
              BTO_HDR_NO_ROOM);
    // A refused header leaves no partial bytes behind.
    EXPECT_EQ(BLM_Buf_DataLen(p->buffer), 0);
    // 3 + 238 = 241 fills the packet exactly; the return value counts the header's own three
    // bytes.
    EXPECT_EQ(BtO_PACKET_AddHeader(p, BTO_HI_BODY, BTO_HDR_FORM_RAW, body.data(), 238), 241);
    EXPECT_EQ(BtO_PACKET_SpaceLeft(p), 0);
    BtO_PACKET_Free(p);
}

TEST_F(Packets, ChunksGrowOneHeaderUntilAnotherIdentifierStartsANewOne)
{
    open(0, BTO_ROLE_CLIENT);
    BTO_PACKET *p = nullptr;
    ASSERT_EQ(BtO_CORE_AllocPacketAndBuffer(0, &p), 1u);
    const Bytes chunk(10, 0x11);
    EXPECT_EQ(BtO_PACKET_AddHeaderChunk(p, BTO_HI_BODY, BTO_HDR_FORM_RAW, chunk.data(), 10), 1u);
    EXPECT_EQ(BtO_PACKET_AddHeaderChunk(p, BTO_HI_BODY, BTO_HDR_FORM_RAW, chunk.data(), 10), 1u);
    // One header of 3 + 10 + 10 = 23 bytes: the second chunk raised the length instead of opening
    // another header.
    Bytes expected = {0x48, 0x00, 23};
    expected.insert(expected.end(), 20, 0x11);
    EXPECT_EQ(bytes_of(p->buffer), expected);
    // For text a length of 0 means up to and including the terminating zero, so "ab" adds three
    // bytes and the header's length is 6.
    EXPECT_EQ(BtO_PACKET_AddHeaderChunk(p, BTO_HI_END_OF_BODY, BTO_HDR_FORM_UTF8, "ab", 0), 1u);
    expected.insert(expected.end(), {0x49, 0x00, 0x06, 'a', 'b', 0x00});
    EXPECT_EQ(bytes_of(p->buffer), expected);
    // In place: the room is given, then recorded.
    uint8_t *at = nullptr;
    uint16_t room = 0;
    ASSERT_EQ(BtO_PACKET_GetWriteChunkData(p, BTO_HI_END_OF_BODY, &at, &room), 1u);
    EXPECT_EQ(room, BtO_PACKET_SpaceLeft(p));
    at[0] = 'c';
    // Bytes written in place belong to the packet only once their count is recorded here.
    EXPECT_EQ(BtO_PACKET_UpdateWriteChunkLength(p, BTO_HI_END_OF_BODY, 1), 1u);
    // The first header takes bytes 0 to 22, so index 25 is the low length byte of the second,
    // which grows from 6 to 7.
    expected[25] = 0x07;
    expected.push_back('c');
    EXPECT_EQ(bytes_of(p->buffer), expected);
    BtO_PACKET_Free(p);
}

TEST_F(Packets, TheBodyIsFoundAndReadInPlaceAcrossNodes)
{
    open(0, BTO_ROLE_SERVER);
    // The body header declares 13 bytes, three of its own and ten of text, but the first node
    // holds only four of the text.
    BLM_BUF *head = buffer_of({0x01, 0x00, 0x03, 0x48, 0x00, 0x0D, 'a', 'b', 'c', 'd'});
    BLM_Buf_Append(head, buffer_of({'e', 'f', 'g', 'h', 'i', 'j'}));
    BTO_PACKET *p = nullptr;
    ASSERT_EQ(BtO_PACKET_Alloc(0, &p, head, BTO_ORIGIN_RFCOMM), 1u);
    // The packet keeps its own reference to the chain, so the test's can go.
    BLM_Buf_FreeChainEx(head);
    uint16_t size = 0, copied = 0;
    EXPECT_EQ(BtO_PACKET_GetBodyLength(p, &size), 1u);
    EXPECT_EQ(size, 13);
    uint8_t body[16] = {};
    // The length reported includes the header, and the copy asks for that much room: 12 is refused
    // although the text has ten bytes.
    EXPECT_EQ(BtO_PACKET_CopyBodyData(p, 12, body, &copied), 0u);
    EXPECT_EQ(BtO_PACKET_CopyBodyData(p, sizeof body, body, &copied), 1u);
    EXPECT_EQ(std::string(reinterpret_cast<char *>(body), copied), "abcdefghij");
    // Reading starts with a reset, which finds the body; each following call gives one node's
    // piece without copying.
    ASSERT_EQ(BtO_PACKET_Cursor_Reset(p), 1u);
    std::vector<std::string> pieces;
    uint8_t *at = nullptr;
    uint16_t length = 0;
    while (BtO_PACKET_Cursor_GetNextDataChunk(p, &at, &length))
        pieces.emplace_back(reinterpret_cast<char *>(at), length);
    EXPECT_EQ(pieces, (std::vector<std::string>{"abcd", "efghij"}));
    EXPECT_EQ(BtO_PACKET_GetOriginLayer(p), BTO_ORIGIN_RFCOMM);
    BtO_PACKET_Free(p);

    BTO_PACKET *none = packet_of(0, {0x01, 0x00, 0x03});
    EXPECT_EQ(BtO_PACKET_GetBodyLength(none, &size), 0u);
    // The 13 from the earlier packet is overwritten, so a failed lookup leaves no stale length.
    EXPECT_EQ(size, 0);
    EXPECT_EQ(BtO_PACKET_Cursor_Reset(none), 0u);
    EXPECT_EQ(BtO_PACKET_Cursor_GetNextDataChunk(none, &at, &length), 0u);
    BtO_PACKET_Free(none);
}

TEST_F(Packets, PrependsGoInFrontOfTheHeaders)
{
    open(0, BTO_ROLE_CLIENT);
    BTO_PACKET *p = packet_of(0, {0x48, 0x00, 0x03});
    // Each call puts its header at the very front, so the one added last goes first on the air.
    // The return value is the number of bytes added.
    EXPECT_EQ(BtO_PACKET_PrependSRMParam(p, 1), 2);
    EXPECT_EQ(BtO_PACKET_PrependSRM(p, 1), 2);
    EXPECT_EQ(BtO_PACKET_PrependConnId(p, 0x01020304), 5);
    EXPECT_EQ(bytes_of(p->buffer), (Bytes{0xCB, 1, 2, 3, 4, 0x97, 1, 0x98, 1, 0x48, 0x00, 0x03}));
    BtO_PACKET_Free(p);
    BTO_PACKET *tight = nullptr;
    // Two bytes of room in front cannot take the five of a connection id, so 0 is returned.
    BLM_BUF *b = buffer_of({0x48, 0x00, 0x03}, 2);
    ASSERT_EQ(BtO_PACKET_Alloc(0, &tight, b, BTO_ORIGIN_LOCAL), 1u);
    BLM_Buf_FreeChainEx(b);
    EXPECT_EQ(BtO_PACKET_PrependConnId(tight, 7), 0);
    EXPECT_TRUE(obex_logged("Packet : Could not prepend ConnId"));
    BtO_PACKET_Free(tight);
}

// A job's reference keeps the packet and its buffer; the last free releases the buffer once and
// lowers the slot's count once. The job runs only once the test waits.
TEST_F(Packets, APacketHeldByAJobLivesUntilTheJobReleasesIt)
{
    BtO_JOB_Init();
    // In this state the response 0x90 is reported as PUT_CONTINUE, with 0x10 as its parameter.
    open(0, BTO_ROLE_CLIENT).clientMainState = BTO_CLMAINST_OP_PUT;
    const uint32_t freeNodes = azurn_testing::free_buffer_nodes();
    BTO_PACKET *p = packet_of(0, {0x90, 0x00, 0x03});
    BLM_BUF *buffer = p->buffer;
    std::atomic<uint32_t> countDuringJob = 0, refsDuringJob = 0;
    heard().spy([&](const Event &, BTO_PACKET *job) {
        countDuringJob = BtOConn[0].packetCount;
        refsDuringJob = job != nullptr ? job->refCount : 0;
    });
    // The job takes its reference here, before the test drops its own; the other way round the
    // packet would already be gone.
    BtO_JOB_AddJob(0, p, BTO_JOB_DATA, 0, 0);
    BtO_PACKET_Free(p); // the allocator's reference
    // The one reference left on the buffer is the packet's.
    EXPECT_EQ(buffer->b_refcnt, 1);
    EXPECT_EQ(BtOConn[0].packetCount, 1u);
    ASSERT_TRUE(heard().wait(1));
    // The spy writes to this test's locals, so it is removed before they go.
    heard().spy(nullptr);
    EXPECT_EQ(heard().all()[0], (Event{0x7800, BTO_EVT_PUT_CONTINUE, 0x10}));
    EXPECT_EQ(countDuringJob, 1u);
    EXPECT_EQ(refsDuringJob, 1u);
    // The event is heard while the job still holds the packet, so its release is waited for.
    EXPECT_TRUE(settle([] { return BtOConn[0].packetCount == 0; }));
    EXPECT_TRUE(settle([&] { return azurn_testing::free_buffer_nodes() == freeNodes; }));
}

TEST_F(Packets, OperationsOnAMissingOrReleasedPacketFail)
{
    EXPECT_EQ(BtO_PACKET_Lock(nullptr), 0u);
    EXPECT_TRUE(obex_logged("Packet Pointer was NULL in 'BtO_PACKET_Lock'"));
    // A zeroed packet has a reference count of 0 and is treated as already released.
    BTO_PACKET dead{};
    EXPECT_EQ(BtO_PACKET_AddHeader(&dead, 0x97, 1, nullptr, 0), 0);
    EXPECT_TRUE(obex_logged("Packet RefCount was 0 in 'BtO_PACKET_AddHeader'"));
    BTO_PACKET *none = nullptr;
    EXPECT_EQ(BtO_PACKET_Alloc(0, &none, nullptr, 0), 0u);
    EXPECT_TRUE(obex_logged("[00]: No buffer for packet in BtO_PACKET_Alloc"));
    // A packet whose buffer went to a transport can still be freed.
    open(0, BTO_ROLE_CLIENT);
    BTO_PACKET *p = packet_of(0, {1, 2, 3});
    EXPECT_EQ(BtO_PACKET_FreeBufferReferences(p), 1u);
    // Without a buffer the packet reports no room.
    EXPECT_EQ(BtO_PACKET_SpaceLeft(p), 0);
    EXPECT_EQ(BtO_PACKET_Free(p), 1u);
    EXPECT_EQ(BtOConn[0].packetCount, 0u);
}

} // namespace
