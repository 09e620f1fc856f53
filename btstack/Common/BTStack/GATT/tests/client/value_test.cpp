/*
 * Runs the client's reads and writes of values against the scripted server, checking both the PDUs
 * sent and the results delivered. A call that starts a procedure returns 112, run() carries the
 * exchange to its end, and the callback's results are then read through only() or got(). The
 * limits come from the MTU of 23: 22 bytes in a read response, 20 in a write and 18 in a prepared
 * write. Several tests replace the server's answer through its script to reach full queues, wrong
 * echoes and foreign errors.
 */
#include "client_bench.h"

namespace
{

using azurn_testing::att_error;
using azurn_testing::cat;
using client_bench::Bytes;
using client_bench::kUser;
using client_bench::le16;
using client_bench::record;
using client_bench::uuid16;

class ClientValues : public client_bench::ClientBench
{
  protected:
    void SetUp() override
    {
        ClientBench::SetUp();
        settle_mtu();
    }
    static Bytes value_of(const BLP_GATT_CLIENT_RESULT &r)
    {
        return Bytes(r.data.read.value, r.data.read.value + r.data.read.length);
    }
    // Expects exactly one result and returns a reference into results_, valid until the next call.
    // With none recorded it supplies an empty one, so that the test fails on its checks instead of
    // reading past the end.
    const BLP_GATT_CLIENT_RESULT &only()
    {
        results_ = got();
        EXPECT_EQ(results_.size(), 1u);
        if (results_.empty())
            results_.resize(1);
        return results_[0];
    }
    std::vector<BLP_GATT_CLIENT_RESULT> results_;
};

TEST_F(ClientValues, LongReadsAsATable)
{
    // A read goes on while a response is full, with 22 bytes, and ends at the first shorter one. A
    // value of exactly 22 therefore needs a Read Blob at offset 22, whose empty answer shows the
    // end.
    struct Case {
        const char *name;
        size_t length;
        uint16_t offset;
        std::vector<Bytes> requests;
        size_t got;
    };
    const std::vector<Case> cases{
        {"50 bytes as 22, 22 and 6",
         50,
         0,
         {{0x0A, 3, 0}, {0x0C, 3, 0, 22, 0}, {0x0C, 3, 0, 44, 0}},
         50},
        {"exactly 22 take one more Read Blob", 22, 0, {{0x0A, 3, 0}, {0x0C, 3, 0, 22, 0}}, 22},
        {"an offset starts with a Read Blob", 30, 10, {{0x0C, 3, 0, 10, 0}}, 20},
        {"5 bytes in one read", 5, 0, {{0x0A, 3, 0}}, 5},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        client_bench::results().got.clear();
        // The attribute is added again at the same handle in each round, so the former one has to
        // go.
        server_.table.clear();
        server_.attribute(3, le16(0x2A00), count(c.length));
        ASSERT_EQ(BLP_GATT_API_Client_ReadCharacteristicValue(kUser, 3, c.offset,
                                                              client_bench::record, 9),
                  112u);
        EXPECT_EQ(run(), c.requests);
        const BLP_GATT_CLIENT_RESULT &r = only();
        EXPECT_EQ(r.status, 81u);
        EXPECT_EQ(r.procedure, 10u);
        EXPECT_EQ(r.context, 9u);
        // count() starts at the offset, because the byte at position n of the server's value is n:
        // reading from 10 gives 10 to 29.
        EXPECT_EQ(value_of(r), count(c.got, static_cast<uint8_t>(c.offset)));
    }
}

TEST_F(ClientValues, ALongReadStopsAt512)
{
    server_.attribute(3, le16(0x2A00), count(600));
    ASSERT_EQ(
        BLP_GATT_API_Client_ReadCharacteristicDescriptor(kUser, 3, 0, client_bench::record, 0),
        112u);
    // The last request starts at 506 and can bring 22 bytes, of which only 6 are kept.
    EXPECT_EQ(run(100).size(), 24u); // 512 = 23 x 22 + 6
    const BLP_GATT_CLIENT_RESULT &r = only();
    // Reading a descriptor takes the same path as reading a value, but reports 19 instead of 10.
    EXPECT_EQ(r.procedure, 19u);
    EXPECT_EQ(value_of(r), count(512));
}

TEST_F(ClientValues, AnErrorResponseToAReadIsProcedure1)
{
    // No attribute has handle 7, so the server answers with 0x01, invalid handle.
    ASSERT_EQ(BLP_GATT_API_Client_ReadCharacteristicValue(kUser, 7, 0, client_bench::record, 0),
              112u);
    run();
    const BLP_GATT_CLIENT_RESULT &r = only();
    EXPECT_EQ(r.status, 81u);
    EXPECT_EQ(r.procedure, 1u);
    EXPECT_EQ(r.data.error.handle, 7);
    EXPECT_EQ(r.data.error.error, 0x01);
}

TEST_F(ClientValues, AnErrorResponseOfAnotherRequestEndsWith82)
{
    server_.script = [](const Bytes &pdu) -> std::optional<Bytes> {
        // The error names a Write Request (0x12) while a Read Request (0x0A) is pending, so it
        // cannot belong to this transaction.
        return pdu[0] == 0x0A ? std::optional<Bytes>(att_error(0x12, 3, 0x01)) : std::nullopt;
    };
    ASSERT_EQ(BLP_GATT_API_Client_ReadCharacteristicValue(kUser, 3, 0, client_bench::record, 0),
              112u);
    run();
    EXPECT_EQ(only().status, 82u);
    EXPECT_EQ(state(), 0u);
}

TEST_F(ClientValues, ReadByUuidDeliversEachElementAndEndsWithAttributeNotFound)
{
    server_.attribute(0x11, le16(0x2A19), {10});
    server_.attribute(0x12, le16(0x2A19), {20});
    server_.attribute(0x13, le16(0x2A19), {30});
    const BLP_GATT_CLIENT_SERVICE s{uuid16(0x180F), 0x10, 0x20};
    ASSERT_EQ(BLP_GATT_API_Client_ReadUsingCharacteristicUUID(kUser, &s, uuid16(0x2A19),
                                                              client_bench::record, 0),
              112u);
    const auto pdus = run();
    ASSERT_EQ(pdus.size(), 2u);
    // All three elements fit in one response, at three bytes each. The client then asks again from
    // the handle after the last one, 0x14, up to the end of the service, and the error to that
    // request closes the procedure.
    EXPECT_EQ(pdus[1], (Bytes{0x08, 0x14, 0, 0x20, 0, 0x19, 0x2A}));
    const auto r = got();
    ASSERT_EQ(r.size(), 4u);
    for (size_t i = 0; i < 3; ++i) {
        SCOPED_TRACE(i);
        EXPECT_EQ(r[i].status, 81u);
        EXPECT_EQ(r[i].procedure, 11u);
        EXPECT_EQ(r[i].data.handleValue.handle, 0x11 + i);
        EXPECT_EQ(r[i].data.handleValue.length, 1);
        EXPECT_EQ(r[i].data.handleValue.value[0], 10 * (i + 1));
    }
    // The fourth result carries no element; the handle 0xFFFF marks the end.
    EXPECT_EQ(r[3].data.handleValue.handle, 0xFFFF);
}

TEST_F(ClientValues, ReadByUuidStopsWhenACallbackAnswers0)
{
    server_.attribute(0x11, le16(0x2A19), {10});
    server_.attribute(0x12, le16(0x2A19), {20});
    server_.attribute(0x13, le16(0x2A19), {30});
    // The callback returns 1 for the first element and 0 for the second. The third is then dropped
    // although it has already arrived, and no second request follows.
    answer_with({1, 0});
    const BLP_GATT_CLIENT_SERVICE s{uuid16(0x180F), 0x10, 0x20};
    ASSERT_EQ(BLP_GATT_API_Client_ReadUsingCharacteristicUUID(kUser, &s, uuid16(0x2A19),
                                                              client_bench::record, 0),
              112u);
    EXPECT_EQ(run().size(), 1u);
    EXPECT_EQ(got().size(), 2u);
    EXPECT_EQ(state(), 0u);
    // With equal start and end handles the service has nothing behind its declaration to search,
    // so the call is refused with 113.
    const BLP_GATT_CLIENT_SERVICE same{uuid16(0x180F), 0x10, 0x10};
    EXPECT_EQ(BLP_GATT_API_Client_ReadUsingCharacteristicUUID(kUser, &same, uuid16(0x2A19),
                                                              client_bench::record, 0),
              113u);
}

TEST_F(ClientValues, ReadMultipleTakesWhatTheMtuHolds)
{
    uint16_t handles[20];
    for (uint16_t i = 0; i < 20; ++i) {
        handles[i] = static_cast<uint16_t>(0x10 + i);
        server_.attribute(handles[i], le16(0x2A00), {static_cast<uint8_t>(i)});
    }
    EXPECT_EQ(BLP_GATT_API_Client_ReadMultipleCharacteristicValues(kUser, 1, handles,
                                                                   client_bench::record, 0),
              16u);
    EXPECT_EQ(BLP_GATT_API_Client_ReadMultipleCharacteristicValues(kUser, 2, nullptr,
                                                                   client_bench::record, 0),
              16u);
    ASSERT_EQ(BLP_GATT_API_Client_ReadMultipleCharacteristicValues(kUser, 20, handles,
                                                                   client_bench::record, 0),
              112u);
    const auto pdus = run();
    ASSERT_EQ(pdus.size(), 1u);
    // The opcode takes one byte and each handle two, so (23 - 1) / 2 = 11 of the 20 handles are
    // sent. The rest are left out without an error, and a caller has to compare the length it
    // receives.
    EXPECT_EQ(pdus[0].size(), 1u + 2 * 11);
    const BLP_GATT_CLIENT_RESULT &r = only();
    EXPECT_EQ(r.procedure, 12u);
    EXPECT_EQ(value_of(r), count(11));
}

TEST_F(ClientValues, WritesAsATable)
{
    struct Case {
        const char *name;
        uint16_t offset;
        size_t length;
        // Only the leading bytes of each PDU are listed; the loop below compares as many as are
        // given here and ignores the data behind them.
        std::vector<Bytes> requests; // opcode and handle, offset of each
    };
    // A Write Request has no offset field, so a write at an offset uses Prepare and Execute even
    // for two bytes. From offset 0 the limit is 23 - 3 = 20 bytes, and above it the parts are 23 -
    // 5 = 18 bytes.
    const std::vector<Case> cases{
        {"20 bytes in one Write Request", 0, 20, {{0x12, 3, 0}}},
        {"21 bytes as 18 and 3, then Execute",
         0,
         21,
         {{0x16, 3, 0, 0, 0}, {0x16, 3, 0, 18, 0}, {0x18, 1}}},
        {"a short value at an offset", 4, 2, {{0x16, 3, 0, 4, 0}, {0x18, 1}}},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        client_bench::results().got.clear();
        server_.table.clear();
        server_.attribute(3, le16(0x2A00), count(4));
        const Bytes value = count(c.length, 0x40);
        ASSERT_EQ(BLP_GATT_API_Client_WriteCharacteristicValue(
                      kUser, 3, c.offset, static_cast<uint16_t>(c.length), value.data(),
                      client_bench::record, 0),
                  112u);
        const auto pdus = run();
        ASSERT_EQ(pdus.size(), c.requests.size());
        for (size_t i = 0; i < pdus.size(); ++i)
            EXPECT_EQ(
                Bytes(pdus[i].begin(), pdus[i].begin() + static_cast<long>(c.requests[i].size())),
                c.requests[i]);
        const BLP_GATT_CLIENT_RESULT &r = only();
        EXPECT_EQ(r.status, 81u);
        EXPECT_EQ(r.procedure, 15u);
        // Counts the bytes written by this call, without the offset.
        EXPECT_EQ(r.data.write.written, c.length);
        Bytes expected = count(4);
        // The old four bytes remain where they are not overwritten. Two bytes at offset 4 make
        // six: 0, 1, 2, 3, 0x40, 0x41.
        expected.resize(std::max<size_t>(4, c.offset + c.length));
        std::copy(value.begin(), value.end(), expected.begin() + c.offset);
        EXPECT_EQ(server_.find(3)->value, expected);
    }
}

TEST_F(ClientValues, AValueAbove512IsRefusedBeforeAnythingIsSent)
{
    // One byte above the longest attribute value that ATT allows.
    const Bytes value(513, 1);
    EXPECT_EQ(BLP_GATT_API_Client_WriteCharacteristicValue(kUser, 3, 0, 513, value.data(),
                                                           client_bench::record, 0),
              20u);
    EXPECT_EQ(BLP_GATT_API_Client_WriteCharacteristicDescriptor(kUser, 3, 0, 2, nullptr,
                                                                client_bench::record, 0),
              16u);
    EXPECT_TRUE(drained().empty());
    EXPECT_EQ(state(), 0u);
}

TEST_F(ClientValues, AMismatchedEchoEndsWith118)
{
    server_.attribute(3, le16(0x2A00), {});
    server_.script = [](const Bytes &pdu) -> std::optional<Bytes> {
        if (pdu[0] != 0x16)
            return std::nullopt;
        // The echo is right except for its offset, 1 instead of 0. The client compares it with
        // what it sent and stops after this first part, without an Execute.
        Bytes b = pdu;
        b[0] = 0x17;
        b[3] = 1; // another offset
        return b;
    };
    const Bytes value = count(30);
    ASSERT_EQ(BLP_GATT_API_Client_WriteCharacteristicValue(kUser, 3, 0, 30, value.data(),
                                                           client_bench::record, 0),
              112u);
    EXPECT_EQ(run().size(), 1u);
    EXPECT_EQ(only().status, 118u);
}

TEST_F(ClientValues, AFullPrepareQueueExecutesWhatIsQueuedAndGoesOn)
{
    server_.attribute(3, le16(0x2A00), {});
    // Shared, since the script is stored as a copy and the count must survive from one request to
    // the next.
    auto prepares = std::make_shared<int>(0);
    server_.script = [prepares](const Bytes &pdu) -> std::optional<Bytes> {
        // Only the third Prepare is refused, with 0x09, prepare queue full. The count moves on, so
        // the repeated part is accepted.
        if (pdu[0] == 0x16 && ++*prepares == 3)
            return att_error(0x16, 3, 0x09);
        return std::nullopt;
    };
    const Bytes value = count(60);
    ASSERT_EQ(BLP_GATT_API_Client_WriteCharacteristicValue(kUser, 3, 0, 60, value.data(),
                                                           client_bench::record, 0),
              112u);
    const auto pdus = run();
    // 18, 18, (refused), execute, 18 again from 36, 6, execute.
    std::vector<Bytes> heads;
    // Opcode, handle and the low byte of the offset are enough to tell the parts apart; an Execute
    // has just two bytes, hence the minimum.
    for (const Bytes &p : pdus)
        heads.push_back(
            Bytes(p.begin(), p.begin() + std::min<long>(4, static_cast<long>(p.size()))));
    EXPECT_EQ(heads, (std::vector<Bytes>{{0x16, 3, 0, 0},
                                         {0x16, 3, 0, 18},
                                         {0x16, 3, 0, 36},
                                         {0x18, 1},
                                         {0x16, 3, 0, 36},
                                         {0x16, 3, 0, 54},
                                         {0x18, 1}}));
    const BLP_GATT_CLIENT_RESULT &r = only();
    EXPECT_EQ(r.status, 81u);
    // The total over both Executes. The first 36 bytes were already in place on the server before
    // the rest was sent, so such a write is not atomic.
    EXPECT_EQ(r.data.write.written, 60);
    EXPECT_EQ(server_.find(3)->value, value);
}

TEST_F(ClientValues, ReliableWritesQueueThenExecute)
{
    server_.attribute(3, le16(0x2A00), count(4));
    const Bytes value = count(25, 0x80);
    ASSERT_EQ(BLP_GATT_API_Client_ReliableWritesAdd(kUser, 3, 0, 25, value.data(),
                                                    client_bench::record, 0),
              112u);
    // 25 bytes go out as 18 and 7. No Execute follows, so the server's value must still be the old
    // one.
    EXPECT_EQ(run().size(), 2u);
    ASSERT_EQ(got().size(), 1u);
    EXPECT_EQ(got()[0].procedure, 16u);
    EXPECT_EQ(got()[0].data.reliable.queued, 25);
    EXPECT_EQ(got()[0].data.reliable.queueFull, 0);
    EXPECT_EQ(server_.find(3)->value, count(4));
    ASSERT_EQ(BLP_GATT_API_Client_ReliableWritesExecute(kUser, 1, client_bench::record, 0), 112u);
    EXPECT_EQ(run(), (std::vector<Bytes>{{0x18, 1}}));
    ASSERT_EQ(got().size(), 2u);
    // Executing empties the queue, and the count of queued bytes returns to 0.
    EXPECT_EQ(got()[1].data.reliable.queued, 0);
    EXPECT_EQ(server_.find(3)->value, value);
}

TEST_F(ClientValues, AFullQueueEndsAReliableAddWithWhatWasQueued)
{
    server_.attribute(3, le16(0x2A00), {});
    auto prepares = std::make_shared<int>(0);
    server_.script = [prepares](const Bytes &pdu) -> std::optional<Bytes> {
        if (pdu[0] == 0x16 && ++*prepares == 2)
            return att_error(0x16, 3, 0x09);
        return std::nullopt;
    };
    const Bytes value = count(40);
    ASSERT_EQ(BLP_GATT_API_Client_ReliableWritesAdd(kUser, 3, 0, 40, value.data(),
                                                    client_bench::record, 0),
              112u);
    EXPECT_EQ(run().size(), 2u);
    const BLP_GATT_CLIENT_RESULT &r = only();
    EXPECT_EQ(r.status, 81u);
    // Unlike the plain write above, a refused part here triggers no Execute. The add ends as a
    // success that reports the 18 bytes queued and the full queue, and the caller decides how to
    // go on.
    EXPECT_EQ(r.data.reliable.queued, 18);
    EXPECT_EQ(r.data.reliable.queueFull, 1);
}

TEST_F(ClientValues, WritesWithoutResponseAreCutAndCallNothing)
{
    // Needed by the signed write below.
    bond_signing_keys();
    server_.attribute(3, le16(0x2A00), {});
    const Bytes value = count(30);
    EXPECT_EQ(BLP_GATT_API_Client_WriteWithoutResponse(kUser, 0, 3, 30, value.data()), 112u);
    // The write is handed over at once and leaves no procedure pending, so the next call can
    // follow without a run() in between.
    EXPECT_EQ(state(), 0u);
    EXPECT_EQ(BLP_GATT_API_Client_WriteWithoutResponse(kUser, 1, 3, 30, value.data()), 112u);
    EXPECT_EQ(BLP_GATT_API_Client_WriteWithoutResponse(kUser, 0, 3, 30, nullptr), 16u);
    const auto pdus = run();
    ASSERT_EQ(pdus.size(), 2u);
    EXPECT_EQ(pdus[0], cat({0x52, 3, 0}, count(20)));
    // The signature takes 12 bytes, which leaves 8 for the value: 3 + 8 + 12 = 23.
    EXPECT_EQ(pdus[1].size(), 3u + 8 + 12);
    EXPECT_EQ(Bytes(pdus[1].begin(), pdus[1].begin() + 11), cat({0xD2, 3, 0}, count(8)));
    EXPECT_TRUE(got().empty());
    EXPECT_EQ(record().procedure, 0u);
}

TEST_F(ClientValues, AWriteWithoutResponseWaitsForTheAutomaticExchange)
{
    // Starts the connection anew and so undoes settle_mtu(), which makes the MTU exchange due
    // again.
    BLP_GATT_Client_ConnectCb(conn_, kUser, BTH_CTRLR_TYPE_LE, BT_ATT_MTU_MIN);
    ASSERT_EQ(Bt_ATT_SetDefaultMTU(100), 0u);
    server_.serverMtu = 23;
    server_.attribute(3, le16(0x2A00), {});
    const Bytes value = count(30);
    EXPECT_EQ(BLP_GATT_API_Client_WriteWithoutResponse(kUser, 0, 3, 30, value.data()), 112u);
    // The write is accepted but held in state 1 until the exchange is over. It therefore comes out
    // as the second PDU, and its cut to 20 bytes fits the 23 the server keeps to.
    EXPECT_EQ(state(), 1u);
    const auto pdus = run();
    ASSERT_EQ(pdus.size(), 2u);
    EXPECT_EQ(pdus[1], cat({0x52, 3, 0}, count(20)));
    EXPECT_EQ(state(), 0u);
    EXPECT_TRUE(got().empty());
}

} // namespace
