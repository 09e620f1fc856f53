// The data path: received data, sending with its prefix, the resend of one packet, the error
// report, flow control and Single Response Mode.
#include "bto_client.h"
#include "bto_timer.h"
#include "obex_bench.h"

#include <atomic>

namespace
{

using namespace obex_bench;

// Errors, resends and received data reach their handlers as jobs, so these tests need the job
// layer running as well as the bench.
class DataPath : public Bench
{
  protected:
    void SetUp() override
    {
        // The bench comes first, so that the job layer starts on slots that are already set up.
        Bench::SetUp();
        BtO_JOB_Init();
    }
};

TEST_F(DataPath, ASentPacketGetsItsPrefixAndGoesToTheLowerLayer)
{
    open(0, BTO_ROLE_CLIENT);
    BtOConn[0].clientMainState = BTO_CLMAINST_OP_PUT;
    // Counted before the packet is built, so the comparison at the end covers its buffer as well
    // as what the send itself takes.
    const uint32_t freeNodes = azurn_testing::free_buffer_nodes();
    BTO_PACKET *p = packet_of(0, Bytes(100, 0x42));
    EXPECT_EQ(BtO_CORE_SendPacket(0, p, 0x82, 0), 1u);
    // Sending takes the buffer out of the packet, which leaves BtO_PACKET_Free just the packet to
    // release and no buffer to free twice.
    EXPECT_EQ(p->buffer, nullptr);
    BtO_PACKET_Free(p);
    ASSERT_EQ(azurn_testing::obex_fakes().sent.size(), 1u);
    const Bytes sent = azurn_testing::obex_fakes().sent[0];
    // The prefix is the opcode and a big-endian length that counts the prefix too: 3 + 100 = 103 =
    // 0x67.
    EXPECT_EQ(Bytes(sent.begin(), sent.begin() + 3), (Bytes{0x82, 0x00, 0x67}));
    EXPECT_EQ(sent.size(), 103u);
    EXPECT_TRUE(obex_logged("[00]: Sending BTO_OC_PUT(0x82) + FB [103 Bytes]"));
    EXPECT_EQ(calls_named("BtR_FooterRequiredSpace 0x0"), 1);
    EXPECT_EQ(azurn_testing::free_buffer_nodes(), freeNodes);
    // A packet without headers.
    EXPECT_EQ(BtO_CORE_Send(0, 0x81, 0), 1u);
    EXPECT_EQ(azurn_testing::obex_fakes().sent[1], (Bytes{0x81, 0x00, 0x03}));
}

TEST_F(DataPath, ASendBufferTheLowerLayerSizedToItsSharesCarriesOnlyThePacket)
{
    // RFCOMM and L2CAP hand chains whose nodes already hold their shares, for callers that
    // build a frame in place.
    static BTO_TRANSPORT sized;
    sized = *BtO_RfcommTransport();
    // The returned buffer already counts length bytes of 0xEE as data. A send that appended its
    // prefix without emptying the buffer first would pass those bytes on to the lower layer.
    sized.allocBuffer = [](uint16_t, uint16_t header, uint32_t length) {
        BLM_BUF *b = BtK_Buf_AllocEx(length, header + 4u);
        const Bytes stale(length, 0xEE);
        BLM_Buf_ConcatFromMemEx(b, stale.data(), length, 0);
        return b;
    };
    const azurn_testing::ScopedRecord<BTO_TRANSPORT> rfcomm(BtO_RegisterRfcommTransport,
                                                            BtO_RfcommTransport, &sized);
    open(0, BTO_ROLE_CLIENT);
    EXPECT_EQ(BtO_CORE_Send(0, 0x81, 0), 1u);
    ASSERT_EQ(azurn_testing::obex_fakes().sent.size(), 1u);
    // A stale 0xEE before or after the prefix would make the packet longer than the 3 bytes its
    // own length field states.
    EXPECT_EQ(azurn_testing::obex_fakes().sent[0], (Bytes{0x81, 0x00, 0x03}));
}

TEST_F(DataPath, ASendFailureBecomesTheFailureEventOfTheOperation)
{
    open(0, BTO_ROLE_CLIENT);
    BtOConn[0].clientMainState = BTO_CLMAINST_OP_GET;
    // The answer is 1 although nothing was sent: the failure belongs to an operation, so it
    // reaches the user as event 16 and the client goes back to idle with the link still up.
    EXPECT_EQ(BtO_CORE_SendPacket(0, nullptr, 0x83, 20000), 1u);
    EXPECT_TRUE(
        obex_logged("[00]: Sending Packet BTO_OC_GET Failed (API misuse or missing packet)"));
    ASSERT_TRUE(heard().wait(1));
    EXPECT_EQ(heard().all()[0], (Event{0x7800, 16, 0xFF01}));
    EXPECT_EQ(BtOConn[0].clientMainState, BTO_CLMAINST_IDLE);
    // The lower layer refusing the buffer: the buffer comes back and the put fails.
    const uint32_t freeNodes = azurn_testing::free_buffer_nodes();
    // The failure above left the client idle, and the state picks the event, so the put has to be
    // set up again to hear 13.
    BtOConn[0].clientMainState = BTO_CLMAINST_OP_PUT;
    azurn_testing::obex_fakes().sendResult = 0;
    EXPECT_EQ(BtO_CORE_Send(0, 0x82, 0), 1u);
    EXPECT_TRUE(obex_logged("[00]: Sending BTO_OC_PUT Failed"));
    ASSERT_TRUE(heard().wait(2));
    EXPECT_EQ(heard().all()[1], (Event{0x7800, 13, 0xFF01}));
    EXPECT_EQ(azurn_testing::free_buffer_nodes(), freeNodes);
}

TEST_F(DataPath, EachClientStateRaisesItsFailureEvent)
{
    struct Case {
        uint8_t state;
        uint32_t error;
        int event; // -1: none heard
        // 1 when the error ends just an operation and the link stays up, 0 when it takes the
        // connection down.
        uint32_t result;
        bool terminated;
        uint32_t lowerLayer = BTO_LL_RFCOMM;
        // Whether the failure's own job is dropped from the slot's queue before it can run, in
        // which case no event is heard.
        bool flushed = false;
    } cases[] = {
        {BTO_CLMAINST_SDPPND, 0xFF02, 4, 0, true, BTO_LL_L2CAP},
        {BTO_CLMAINST_CONNPND, 0xFF01, 4, 0, true, BTO_LL_L2CAP},
        // Over RFCOMM the termination flushes the failure with the slot's queued traffic.
        {BTO_CLMAINST_SDPPND, 0xFF02, -1, 0, true, BTO_LL_RFCOMM, true},
        {BTO_CLMAINST_CONNPND, 0xFF01, -1, 0, true, BTO_LL_RFCOMM, true},
        {BTO_CLMAINST_OP_CONNECT, 0xFF02, 7, 1, false},
        {BTO_CLMAINST_OP_DISCONNECT, 0xFF01, 10, 1, false},
        {BTO_CLMAINST_OP_PUT, 0xFF02, 13, 1, false},
        {BTO_CLMAINST_OP_GET, 0xFF02, 16, 1, false},
        {BTO_CLMAINST_OP_SETPATH, 0xFF02, 18, 1, false},
        {BTO_CLMAINST_OP_ACTION, 0xFF01, 20, 1, false},
        {BTO_CLMAINST_OP_SESSION, 0xFF01, -1, 1, false},
        {BTO_CLMAINST_OP_ABORT, 0xFF02, 22, 1, false},
        {BTO_CLMAINST_IDLE, 0xFF02, -1, 0, true},
    };
    // Events pile up over the rows, so each row that expects one waits for the running total and
    // looks at the last.
    size_t events = 0;
    for (const Case &c : cases) {
        SCOPED_TRACE(static_cast<int>(c.state));
        // Two of the states appear once for each lower layer, so the state alone would not tell
        // which row failed.
        SCOPED_TRACE(c.lowerLayer == BTO_LL_RFCOMM ? "RFCOMM" : "L2CAP");
        open(0, BTO_ROLE_CLIENT, c.lowerLayer);
        BtOConn[0].clientMainState = c.state;
        BtOConn[0].clientSubState = BTO_CLSUBST_AUTH;
        // Closes and flushes of the row before would otherwise be counted for this one.
        azurn_testing::clear_layer_calls();
        azurn_testing::log_clear();
        // The slot's jobs wait until the error is handled, as the stack's task would have it.
        BtO_JOB_BlockRateControl(0);
        EXPECT_EQ(BtO_CORE_SendError(0, c.error), c.result);
        EXPECT_EQ(BtOConn[0].clientMainState, BTO_CLMAINST_IDLE);
        EXPECT_EQ(BtOConn[0].clientSubState, BTO_CLSUBST_IDLE);
        // Terminated: the link closed, or its closing left until the lookup answers.
        const bool terminated =
            calls_named("BtO_RFCOMM_Close 0") + calls_named("BtO_L2CAP_Close 0") == 1 ||
            BtOConn[0].state == BTO_SLOT_TERMINATING;
        EXPECT_EQ(terminated, c.terminated);
        // The log gives the error in decimal, so 0xFF02 is looked for as r:65282.
        EXPECT_EQ(obex_logged("[00]: Flushing Queued Job (t:1 e:4 r:" + std::to_string(c.error)),
                  c.flushed);
        // This has to come before the wait, because the event's job is held until the slot is
        // unblocked. A job that was flushed is gone by now and raises nothing.
        BtO_JOB_UnBlockRateControl(0);
        if (c.event >= 0) {
            ASSERT_TRUE(heard().wait(++events));
            EXPECT_EQ(heard().all().back(),
                      (Event{0x7800, static_cast<uint32_t>(c.event), c.error}));
        }
    }
    // Nine rows expect an event, and the rows marked -1 must not have added to them.
    EXPECT_EQ(heard().all().size(), events);
    // A server connection is terminated.
    open(1, BTO_ROLE_SERVER);
    // With no client operation to fail, the error closes the link and no event is raised.
    EXPECT_EQ(BtO_CORE_SendError(1, 0xFF01), 0u);
    EXPECT_EQ(calls_named("BtO_RFCOMM_Close 1"), 1);
    EXPECT_EQ(heard().all().size(), events);
}

TEST_F(DataPath, ATimeoutReportsItsError)
{
    open(0, BTO_ROLE_CLIENT);
    BtOConn[0].clientMainState = BTO_CLMAINST_OP_SETPATH;
    BtO_TIMER_Timeout_CB(0x01000009, 0);
    EXPECT_TRUE(obex_logged(
        "[00]: Timeout Callback CLIENT in state [BTO_CLMAINST_OP_SETPATH:BTO_CLSUBST_IDLE]"));
    ASSERT_TRUE(heard().wait(1));
    // The event follows from the state, as with a failed send, but the error is 0xFF02 where the
    // failed sends above gave 0xFF01.
    EXPECT_EQ(heard().all()[0], (Event{0x7800, 18, 0xFF02}));
}

TEST_F(DataPath, OneBufferIsKeptForResendingAndSentAgainByAJob)
{
    open(0, BTO_ROLE_CLIENT, BTO_LL_L2CAP);
    // The two buffers differ in their first byte, so the packet sent at the end shows which of
    // them was kept.
    BLM_BUF *first = buffer_of({0x82, 0x00, 0x03});
    BLM_BUF *second = buffer_of({0x02, 0x00, 0x03});
    EXPECT_EQ(BtO_CORE_CheckResending(0), 0u);
    EXPECT_EQ(BtO_CORE_SaveBufferForResending(0, first), 1u);
    // The slot holds one buffer at a time. A second one is refused and stays with the caller, who
    // has to free it, while the first is left untouched.
    EXPECT_EQ(BtO_CORE_SaveBufferForResending(0, second), 0u);
    EXPECT_TRUE(obex_logged("Possible Memory Leak with L2CAP_ResendBuffer!"));
    BLM_Buf_FreeChainEx(second);
    // The check hands the kept buffer to a job and clears the slot's pointer, so the same buffer
    // cannot be sent twice.
    EXPECT_EQ(BtO_CORE_CheckResending(0), 1u);
    EXPECT_EQ(BtOConn[0].resendBuffer, nullptr);
    // The send happens in the job, after BtO_CORE_CheckResending has returned, so the test has to
    // wait for it.
    ASSERT_TRUE(settle([] { return calls_named("BtO_L2CAP_Send 0") == 1; }));
    // The job may still be at work on its own thread, so the list of sent packets is read under
    // its lock.
    std::lock_guard<std::mutex> guard(azurn_testing::obex_fakes_lock());
    EXPECT_EQ(azurn_testing::obex_fakes().sent[0], (Bytes{0x82, 0x00, 0x03}));
    EXPECT_TRUE(obex_logged("[00]: Re-sending"));
}

TEST_F(DataPath, ReceivedDataBecomesADataJob)
{
    open(0, BTO_ROLE_CLIENT);
    BtOConn[0].clientMainState = BTO_CLMAINST_OP_PUT;
    // Atomic because the spy writes it where events are delivered while the test reads it here.
    std::atomic<uint32_t> origin = 0;
    heard().spy([&](const Event &, BTO_PACKET *p) {
        if (p != nullptr)
            origin = p->origin;
    });
    BLM_BUF *b = buffer_of({0xA0, 0x00, 0x03});
    BtO_CORE_DataReady(0, b, BTO_ORIGIN_RFCOMM);
    // The caller still owns the buffer after the call and may free it at once, without waiting for
    // the job that reads the data.
    BLM_Buf_FreeChainEx(b);
    ASSERT_TRUE(heard().wait(1));
    // The spy refers to a local variable, so it is taken out before that variable goes away.
    heard().spy(nullptr);
    // The response 0xA0 is reported without its final bit 0x80, as 0x20.
    EXPECT_EQ(heard().all()[0], (Event{0x7800, BTO_EVT_PUT_OK, 0x20}));
    EXPECT_EQ(origin, BTO_ORIGIN_RFCOMM);
    // The put's answer read the bytes received.
    EXPECT_TRUE(obex_logged("[00]: Put Response: "));
    EXPECT_TRUE(obex_logged("(0xa0) [3 Bytes]"));
    // Not on a free slot, nor without a buffer.
    BtO_CORE_DataReady(0, nullptr, BTO_ORIGIN_RFCOMM);
    EXPECT_TRUE(obex_logged("[00]: DataReady: No buffer in dataReady. This should not happen!"));
    b = buffer_of({0xA0, 0x00, 0x03});
    BtOConn[1].state = BTO_SLOT_FREE;
    BtO_CORE_DataReady(1, b, BTO_ORIGIN_RFCOMM);
    // Refused data stays with the caller just as accepted data does.
    BLM_Buf_FreeChainEx(b);
    EXPECT_TRUE(obex_logged(
        "[01]: DataReady: Data arrived for a free connection. This should not happen!"));
}

TEST_F(DataPath, TheOutMtuIsClampedToTheL2capPdu)
{
    open(0, BTO_ROLE_CLIENT, BTO_LL_L2CAP);
    // 8056 is above the 672 that the L2CAP channel has as its PDU, so 672 is used; the 300 below
    // fits and passes unchanged.
    EXPECT_EQ(BtO_CORE_SetOutMtu(0, 8056), 672);
    EXPECT_TRUE(obex_logged("[00]: Remote set a OBEX MTU > L2CAP PDU.(using PDU size as MTU)"));
    EXPECT_EQ(BtO_CORE_SetOutMtu(0, 300), 300);
    open(1, BTO_ROLE_CLIENT);
    // Over RFCOMM no PDU is asked for, but 9000 is still cut to 8056.
    EXPECT_EQ(BtO_CORE_SetOutMtu(1, 9000), 8056);
    EXPECT_EQ(calls_named("BtO_L2CAP_GetPDU 1"), 0);
    // Traffic requirements are taken by the L2CAP slot and answered with 0 on the RFCOMM one.
    EXPECT_EQ(BtO_CORE_AddDataTrafficRequirements(1, 1, 2), 0u);
    EXPECT_EQ(BtO_CORE_AddDataTrafficRequirements(0, 1, 2), 1u);
}

TEST_F(DataPath, WithoutTransportsNothingIsSentAndTheLowerLayerAnswersNone)
{
    // The transports set up by the bench are dropped first, then null is registered for both
    // kinds.
    transports_.reset();
    const azurn_testing::ScopedRecord<BTO_TRANSPORT> rfcomm(BtO_RegisterRfcommTransport,
                                                            BtO_RfcommTransport, nullptr);
    const azurn_testing::ScopedRecord<BTO_TRANSPORT> l2cap(BtO_RegisterL2capTransport,
                                                           BtO_L2capTransport, nullptr);
    open(0, BTO_ROLE_CLIENT);
    BtOConn[0].clientMainState = BTO_CLMAINST_OP_PUT;
    open(1, BTO_ROLE_CLIENT, BTO_LL_L2CAP);
    const uint32_t freeNodes = azurn_testing::free_buffer_nodes();
    for (uint16_t slot : {0, 1}) {
        SCOPED_TRACE(slot);
        BTO_PACKET *p = packet_of(slot, Bytes(10, 0x42));
        BtO_CORE_SendPacket(slot, p, 0x82, 0);
        // A failed send leaves the packet itself with the caller; the count of free nodes at the
        // end shows that its buffer was given back too.
        BtO_PACKET_Free(p);
        // The name in the log comes from the opcode 0x82, since slot 1 was not put into the put
        // state.
        EXPECT_TRUE(obex_logged("[0" + std::to_string(slot) + "]: Sending BTO_OC_PUT Failed"));
    }
    // With no transport to call, pausing and resuming just return.
    BtO_CORE_PauseIncomingDataFlow(1);
    BtO_CORE_ResumeIncomingDataFlow(1);
    EXPECT_EQ(BtO_CORE_AddDataTrafficRequirements(1, 1, 2), 0u);
    EXPECT_EQ(BtO_CORE_ClearDataTrafficRequirements(1, 1), 0u);
    EXPECT_TRUE(azurn_testing::obex_fakes().sent.empty());
    // rfind from position 0 can match at the start alone, so this looks for calls that begin with
    // either layer's prefix.
    for (const std::string &call : azurn_testing::layer_calls())
        EXPECT_TRUE(call.rfind("BtO_RFCOMM_", 0) != 0 && call.rfind("BtO_L2CAP_", 0) != 0) << call;
    EXPECT_EQ(azurn_testing::free_buffer_nodes(), freeNodes);
}

TEST_F(DataPath, EachTransportsInitRegistersItsOwnEntries)
{
    transports_.reset();
    // Both entries are emptied first, so whatever is found afterwards was registered by the two
    // init calls.
    BtO_RegisterRfcommTransport(nullptr);
    BtO_RegisterL2capTransport(nullptr);
    BtO_RFCOMM_Init();
    BtO_L2CAP_Init();
    ASSERT_NE(BtO_RfcommTransport(), nullptr);
    ASSERT_NE(BtO_L2capTransport(), nullptr);
    EXPECT_EQ(BtO_RfcommTransport()->send, BtO_RFCOMM_Send);
    EXPECT_EQ(BtO_RfcommTransport()->registerService, BtO_RFCOMM_Register);
    EXPECT_EQ(BtO_RfcommTransport()->getPdu, nullptr)
        << "RFCOMM has no flow control or PDU of its own";
    EXPECT_EQ(BtO_L2capTransport()->send, BtO_L2CAP_Send);
    EXPECT_EQ(BtO_L2capTransport()->getPdu, BtO_L2CAP_GetPDU);
    // A null entry marks what a transport does not offer, so callers have to check an entry before
    // they use it.
    EXPECT_EQ(BtO_L2capTransport()->registerService, nullptr);
}

TEST_F(DataPath, SingleResponseModeSimulatesTheAnswerOnlyWhenActive)
{
    BTO_CONN &c = open(0, BTO_ROLE_CLIENT);
    c.clientMainState = BTO_CLMAINST_OP_PUT;
    BtO_FLOW_Event_DataWrite(0);
    EXPECT_FALSE(obex_logged("Simulating"));
    // Both flags are set: enabled says the mode was agreed, active that it is in force, and
    // without them the write above simulated nothing.
    c.srmEnabled = c.srmActive = 1;
    BtO_FLOW_Event_DataWrite(0);
    EXPECT_TRUE(obex_logged("[00]: Simulating Response (PUT_CONT)"));
    // The put reads the simulated answer as the peer's own.
    ASSERT_TRUE(heard().wait(1));
    // The simulated answer is 0x10 without the final bit, and it takes the same path through the
    // put as received data, up to the user's event.
    EXPECT_EQ(heard().all(), (std::vector<Event>{{0x7800, BTO_EVT_PUT_CONTINUE, 0x10}}));
    EXPECT_TRUE(obex_logged("[00]: Put Response: "));
    EXPECT_TRUE(obex_logged("(0x10) [3 Bytes]"));
    c.srmServerGet = 1;
    // Processing without a packet ends a pending server get, and ending the mode then clears both
    // flags.
    BtO_FLOW_ProcessSRM(0, nullptr);
    EXPECT_EQ(c.srmServerGet, 0);
    BtO_FLOW_TerminateSRM(0);
    EXPECT_EQ(c.srmEnabled + c.srmActive, 0);
}

} // namespace
