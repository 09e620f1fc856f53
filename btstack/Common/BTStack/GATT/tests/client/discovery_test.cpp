/*
 * Runs the client's discovery procedures against a scripted server: services, included services,
 * characteristics and descriptors. Each procedure sends a request, turns the response into a batch
 * for the callback and asks again from the handle after the last one found, until the range is
 * used up or the server answers Attribute Not Found. Status 80 marks a batch with more to come and
 * 81 the final one, which may be empty. The server answers from its attribute table unless a
 * script steps in, which is how malformed and non-progressing responses are made. The MTU of 23
 * sets how many elements fit in a response, and with it the number of requests the tests expect.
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
using client_bench::uuid16_of;

class ClientDiscovery : public client_bench::ClientBench
{
  protected:
    void SetUp() override
    {
        ClientBench::SetUp();
        // Without an automatic exchange the first PDU a test sees is the discovery's own request,
        // so the PDU counts below hold.
        settle_mtu();
    }
    // A script answering requests of one opcode with the PDUs given, one per request; the
    // table answers the rest.
    void answer_op(uint8_t op, std::vector<Bytes> answers)
    {
        // The queue is shared because the lambda is stored in a std::function: copies of it take
        // from one queue, and the const call operator could not pop a deque captured by value.
        auto queue = std::make_shared<std::deque<Bytes>>(answers.begin(), answers.end());
        server_.script = [op, queue](const Bytes &pdu) -> std::optional<Bytes> {
            // An empty queue also falls through to the table, so a client that asks more often
            // than planned still gets an answer and shows up in the request count.
            if (pdu[0] != op || queue->empty())
                return std::nullopt;
            Bytes b = queue->front();
            queue->pop_front();
            return b;
        };
    }
    // One element of a Read By Group Type Response with a 16-bit UUID: 2 + 2 + 2 bytes, the
    // element length 6 written in front of it by the tests.
    static Bytes group(uint16_t start, uint16_t end, uint16_t uuid)
    {
        return cat(cat(le16(start), le16(end)), le16(uuid));
    }
    // The index is not checked against the batch's count, and r must hold a result of a service
    // procedure.
    static const BLP_GATT_CLIENT_SERVICE &service(const BLP_GATT_CLIENT_RESULT &r, size_t i)
    {
        return r.data.services.items[i];
    }
    static const BLP_GATT_CLIENT_CHARACTERISTIC &characteristic(const BLP_GATT_CLIENT_RESULT &r,
                                                                size_t i)
    {
        return r.data.characteristics.items[i];
    }
};

TEST_F(ClientDiscovery, OneServiceOverTheWholeRangeIsOneCallback)
{
    server_.service(0x0001, le16(0x1800));
    EXPECT_EQ(BLP_GATT_API_Client_DiscoverAllPrimaryServices(kUser, client_bench::record, 3), 112u);
    // The range 0x0001 to 0xFFFF and the type 0x2800 (Primary Service), low bytes first. The only
    // service reaches 0xFFFF, so no handle is left to ask for and the first batch is already the
    // final one.
    EXPECT_EQ(run(), (std::vector<Bytes>{{0x10, 1, 0, 0xFF, 0xFF, 0x00, 0x28}}));
    const auto r = got();
    ASSERT_EQ(r.size(), 1u);
    EXPECT_EQ(r[0].status, 81u);
    EXPECT_EQ(r[0].procedure, 3u);
    EXPECT_EQ(r[0].context, 3u);
    ASSERT_EQ(r[0].data.services.count, 1);
    EXPECT_EQ(service(r[0], 0).startHandle, 1);
    EXPECT_EQ(service(r[0], 0).endHandle, 0xFFFF);
    EXPECT_EQ(uuid16_of(service(r[0], 0).uuid), 0x1800);
}

TEST_F(ClientDiscovery, ServicesGoOnAfterTheLastEndUntilAttributeNotFound)
{
    const uint8_t u128[16] = {0x8b, 0x87, 0x46, 0x60, 0x7f, 0x0c, 0xe2, 0xa2,
                              0xd4, 0x44, 0x44, 0x43, 0x00, 0xfa, 0x35, 0x9e};
    // At MTU 23 a response has 2 bytes of header and room for three 6-byte groups (20 bytes; a
    // fourth would need 26), so the first holds services 1, 5 and 9. The next holds 0x0C alone,
    // since the 20-byte element of the 128-bit service at 0x20 cannot share a response with 6-byte
    // ones. That service then comes by itself.
    server_.service(0x0001, le16(0x1800));
    server_.service(0x0005, le16(0x1801));
    server_.service(0x0009, le16(0x180A));
    server_.service(0x000C, le16(0x180F));
    server_.attribute(0x000D, le16(0x2A19), {1});
    server_.service(0x0020, Bytes(u128, u128 + 16));
    server_.service(0x0030, le16(0x1234), false); // ends the last primary group before 0xFFFF
    EXPECT_EQ(BLP_GATT_API_Client_DiscoverAllPrimaryServices(kUser, client_bench::record, 0), 112u);
    const auto pdus = run();
    ASSERT_EQ(pdus.size(), 4u);
    EXPECT_EQ(pdus[1], (Bytes{0x10, 0x0C, 0, 0xFF, 0xFF, 0x00, 0x28})); // after 0x000B
    EXPECT_EQ(pdus[2], (Bytes{0x10, 0x20, 0, 0xFF, 0xFF, 0x00, 0x28}));
    EXPECT_EQ(pdus[3], (Bytes{0x10, 0x30, 0, 0xFF, 0xFF, 0x00, 0x28}));
    const auto r = got();
    ASSERT_EQ(r.size(), 4u);
    // Status and number of services of each callback. The last one is the Attribute Not Found for
    // the request from 0x30, which ends the discovery normally with an empty batch.
    const std::vector<std::pair<uint32_t, uint8_t>> batches{{80, 3}, {80, 1}, {80, 1}, {81, 0}};
    for (size_t i = 0; i < batches.size(); ++i) {
        SCOPED_TRACE(i);
        EXPECT_EQ(r[i].status, batches[i].first);
        EXPECT_EQ(r[i].data.services.count, batches[i].second);
    }
    EXPECT_EQ(service(r[0], 2).endHandle, 0x000B);
    EXPECT_EQ(service(r[2], 0).uuid.type, BLP_ATT_UUID_128);
    EXPECT_EQ(memcmp(service(r[2], 0).uuid.value, u128, 16), 0);
}

TEST_F(ClientDiscovery, BadElementsAndLengthsAsATable)
{
    struct Case {
        const char *name;
        std::vector<Bytes> responses;
        std::vector<uint32_t> statuses; // of the callbacks, in order
        // Left empty where the contents of the last batch are not checked.
        std::vector<uint16_t> starts;   // of the last batch
        size_t requests;
    };
    // 0x41 is the handle after 0x40, the end of the last group in the case that uses this.
    const Bytes notFound = att_error(0x10, 0x41, 0x0A);
    // What decides is whether the last group gives a usable next start. Length 5 cannot hold two
    // handles and a UUID, so the whole response fails with 65535. A bad group in the middle gives
    // 84 and the discovery goes on from 0x41. A bad last group gives 83 and ends it, though the
    // good groups 1 and 5 are still delivered. In the final case the first response ends at 0x10,
    // so the next start is 0x11; the second ends at 8 and would lead back to 9, hence 83.
    const std::vector<Case> cases{
        {"element length 5", {{0x11, 5, 1, 0, 2, 0, 9}}, {65535}, {}, 1},
        {"bad second, last below the end",
         {cat(cat(cat({0x11, 6}, group(1, 4, 0x1800)), group(0x20, 0x10, 0x1801)),
              group(0x30, 0x40, 0x180A)),
          notFound},
         {84, 81},
         {},
         2},
        {"bad last",
         {cat(cat(cat({0x11, 6}, group(1, 4, 0x1800)), group(5, 8, 0x1801)),
              group(0x20, 0x10, 0x180A))},
         {83},
         {1, 5},
         1},
        // Servers that do not progress: the next start would not pass the current one.
        {"at the start", {cat({0x11, 6}, group(0, 0, 0x1800))}, {83}, {0}, 1},
        {"below the start, second response",
         {cat({0x11, 6}, group(1, 0x10, 0x1800)), cat({0x11, 6}, group(5, 8, 0x1801))},
         {80, 83},
         {5},
         2},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        // Results add up over the whole test, so each case has to start from an empty list for its
        // statuses to line up.
        client_bench::results().got.clear();
        answer_op(0x10, c.responses);
        ASSERT_EQ(BLP_GATT_API_Client_DiscoverAllPrimaryServices(kUser, client_bench::record, 0),
                  112u);
        EXPECT_EQ(run().size(), c.requests);
        const auto r = got();
        ASSERT_EQ(r.size(), c.statuses.size());
        for (size_t i = 0; i < r.size(); ++i)
            EXPECT_EQ(r[i].status, c.statuses[i]);
        if (!c.starts.empty()) {
            ASSERT_EQ(r.back().data.services.count, c.starts.size());
            for (size_t i = 0; i < c.starts.size(); ++i)
                EXPECT_EQ(service(r.back(), i).startHandle, c.starts[i]);
        }
        // A record left busy would make the next case's start return 67 instead of 112.
        EXPECT_EQ(state(), 0u);
    }
}

TEST_F(ClientDiscovery, ACallbackAnswering0EndsTheDiscovery)
{
    // Sixteen services, at handles 1, 5 and so on up to 0x3D. Only three fit in a response, so the
    // discovery would have to go on if the callback did not stop it.
    for (uint16_t h = 1; h < 0x40; h += 4)
        server_.service(h, le16(static_cast<uint16_t>(0x1800 + h)));
    answer_with({0});
    EXPECT_EQ(BLP_GATT_API_Client_DiscoverAllPrimaryServices(kUser, client_bench::record, 0), 112u);
    EXPECT_EQ(run().size(), 1u);
    ASSERT_EQ(got().size(), 1u);
    // The caller ended it, so no closing 81 follows: the batch it answered with 0 is the last it
    // hears.
    EXPECT_EQ(got()[0].status, 80u);
    EXPECT_EQ(state(), 0u);
}

TEST_F(ClientDiscovery, APrimaryServiceByUuidCarriesTheUuidAndGoesOnAfterIt)
{
    server_.service(0x0001, le16(0x1800));
    server_.service(0x0005, le16(0x180F));
    server_.service(0x0008, le16(0x1801));
    server_.service(0x0010, le16(0x180F));
    // Ends the second match at 0x1F. Without this service the match would reach 0xFFFF and there
    // would be no second request to check.
    server_.service(0x0020, le16(0x1801));
    EXPECT_EQ(BLP_GATT_API_Client_DiscoverPrimaryServiceByUUID(kUser, uuid16(0x180F),
                                                               client_bench::record, 0),
              112u);
    const auto pdus = run();
    ASSERT_EQ(pdus.size(), 2u);
    // Find By Type Value Request: the range, the type 0x2800, then the UUID sought as the value.
    EXPECT_EQ(pdus[0], (Bytes{0x06, 1, 0, 0xFF, 0xFF, 0x00, 0x28, 0x0F, 0x18}));
    EXPECT_EQ(pdus[1], (Bytes{0x06, 0x20, 0, 0xFF, 0xFF, 0x00, 0x28, 0x0F, 0x18}));
    const auto r = got();
    ASSERT_EQ(r.size(), 2u);
    EXPECT_EQ(r[0].status, 80u);
    EXPECT_EQ(r[1].status, 81u);
    EXPECT_EQ(r[1].data.services.count, 0);
    ASSERT_EQ(r[0].data.services.count, 2);
    EXPECT_EQ(service(r[0], 0).startHandle, 5);
    EXPECT_EQ(service(r[0], 0).endHandle, 7);
    // The response carries only handle pairs, so the UUID in the result has to be filled in from
    // the one asked for.
    EXPECT_EQ(uuid16_of(service(r[0], 1).uuid), 0x180F);
}

TEST_F(ClientDiscovery, TheLastCharacteristicWaitsForTheNextResponse)
{
    // A characteristic ends just before the next declaration, so the first one ends at 0x14, one
    // below 0x15, and takes in the descriptors at 0x13 and 0x14. For the one declared at 0x15 the
    // end is still unknown after the first response, because another declaration might follow
    // within the range.
    server_.service(0x0010, le16(0x1800));
    server_.characteristic(0x0011, 0x02, le16(0x2A00), {1});
    server_.attribute(0x0013, le16(0x2901), {});
    server_.attribute(0x0014, le16(0x2904), {});
    server_.characteristic(0x0015, 0x12, le16(0x2A01), {2});
    const BLP_GATT_CLIENT_SERVICE s{uuid16(0x1800), 0x0010, 0x0020};
    EXPECT_EQ(
        BLP_GATT_API_Client_DiscoverAllCharacteristicOfAService(kUser, &s, client_bench::record, 0),
        112u);
    const auto pdus = run();
    ASSERT_EQ(pdus.size(), 2u);
    // Asks from the handle after the last declaration, 0x15 + 1, up to the end of the service.
    EXPECT_EQ(pdus[1], (Bytes{0x08, 0x16, 0, 0x20, 0, 0x03, 0x28}));
    const auto r = got();
    ASSERT_EQ(r.size(), 2u);
    EXPECT_EQ(r[0].status, 80u);
    ASSERT_EQ(r[0].data.characteristics.count, 1);
    EXPECT_EQ(characteristic(r[0], 0).declarationHandle, 0x11);
    EXPECT_EQ(characteristic(r[0], 0).valueHandle, 0x12);
    EXPECT_EQ(characteristic(r[0], 0).endHandle, 0x14);
    EXPECT_EQ(characteristic(r[0], 0).properties, 0x02);
    // "Attribute Not Found" completes the held-back one with the range's end.
    EXPECT_EQ(r[1].status, 81u);
    ASSERT_EQ(r[1].data.characteristics.count, 1);
    EXPECT_EQ(characteristic(r[1], 0).valueHandle, 0x16);
    EXPECT_EQ(characteristic(r[1], 0).endHandle, 0x20);
    EXPECT_EQ(characteristic(r[1], 0).properties, 0x12);
}

TEST_F(ClientDiscovery, ACharacteristicEndingTheRangeIsReportedAtOnce)
{
    server_.characteristic(0x0011, 0x02, le16(0x2A00), {1});
    server_.characteristic(0x0013, 0x02, le16(0x2A01), {1});
    // The last value handle, 0x14, is also the end of the range. No declaration can follow, so the
    // end is known without a second request and nothing is held back.
    const BLP_GATT_CLIENT_SERVICE s{uuid16(0x1800), 0x0010, 0x0014};
    EXPECT_EQ(
        BLP_GATT_API_Client_DiscoverAllCharacteristicOfAService(kUser, &s, client_bench::record, 0),
        112u);
    EXPECT_EQ(run().size(), 1u);
    const auto r = got();
    ASSERT_EQ(r.size(), 1u);
    EXPECT_EQ(r[0].status, 81u);
    ASSERT_EQ(r[0].data.characteristics.count, 2);
    EXPECT_EQ(characteristic(r[0], 0).endHandle, 0x12);
    EXPECT_EQ(characteristic(r[0], 1).endHandle, 0x14);
}

TEST_F(ClientDiscovery, ByUuidSkipsABatchWithoutAMatchSilently)
{
    // Declarations take 7 bytes, so three fit in a response (2 + 21 = 23). The first holds 0x11,
    // 0x13 and 0x15, none of them a match, and makes no callback. The second, from 0x16, holds the
    // match at 0x19 as its last element, which is held back for its end handle. The third request,
    // from 0x1A, finds nothing and completes it with the range's end, 0x30.
    server_.characteristic(0x0011, 0x02, le16(0x2A00), {1});
    server_.characteristic(0x0013, 0x02, le16(0x2A01), {1});
    server_.characteristic(0x0015, 0x02, le16(0x2A02), {1});
    server_.characteristic(0x0017, 0x02, le16(0x2A03), {1});
    server_.characteristic(0x0019, 0x02, le16(0x2A04), {1});
    const BLP_GATT_CLIENT_SERVICE s{uuid16(0x1800), 0x0010, 0x0030};
    EXPECT_EQ(BLP_GATT_API_Client_DiscoverCharacteristicByUUID(kUser, &s, uuid16(0x2A04),
                                                               client_bench::record, 0),
              112u);
    EXPECT_EQ(run().size(), 3u);
    const auto r = got();
    ASSERT_EQ(r.size(), 1u);
    EXPECT_EQ(r[0].status, 81u);
    ASSERT_EQ(r[0].data.characteristics.count, 1);
    EXPECT_EQ(characteristic(r[0], 0).valueHandle, 0x1A);
    EXPECT_EQ(characteristic(r[0], 0).endHandle, 0x30);
}

TEST_F(ClientDiscovery, ACharacteristicServerThatDoesNotProgressEndsWith83)
{
    // The same declaration at the start, for ever.
    server_.script = [](const Bytes &pdu) -> std::optional<Bytes> {
        if (pdu[0] != 0x08)
            return std::nullopt;
        // Bytes 1 and 2 of the request are its start handle, used here as both the declaration and
        // the value handle. The value therefore does not lie after its declaration, and since the
        // reply follows whatever start is asked for, a client that went on would be answered again
        // each time.
        Bytes b{0x09, 7, pdu[1], pdu[2], 0x02, pdu[1], pdu[2], 0x00, 0x2A};
        return b;
    };
    const BLP_GATT_CLIENT_SERVICE s{uuid16(0x1800), 0x0010, 0x0030};
    EXPECT_EQ(
        BLP_GATT_API_Client_DiscoverAllCharacteristicOfAService(kUser, &s, client_bench::record, 0),
        112u);
    // One request only: the first such response has to end the procedure.
    EXPECT_EQ(run().size(), 1u);
    ASSERT_EQ(got().size(), 1u);
    EXPECT_EQ(got()[0].status, 83u);
    EXPECT_EQ(state(), 0u);
}

TEST_F(ClientDiscovery, A128BitIncludeIsReadBeforeItsBatch)
{
    const Bytes u128 = count(16, 0xA0);
    server_.service(0x0001, le16(0x1800));
    server_.include(0x0002, 0x0010, 0x0014, le16(0x180F));
    // This include carries its 16-bit UUID and takes 8 bytes in the response. The next one has a
    // 128-bit UUID, which an include declaration leaves out, and takes 6. Elements of one response
    // share a length, so the two arrive separately.
    server_.include(0x0003, 0x0020, 0x0028, {});
    server_.service(0x0010, le16(0x180F));
    server_.service(0x0020, u128);
    const BLP_GATT_CLIENT_SERVICE s{uuid16(0x1800), 0x0001, 0x000F};
    // The first response holds the 16-bit include only (element lengths differ).
    EXPECT_EQ(BLP_GATT_API_Client_FindIncludedServices(kUser, &s, client_bench::record, 0), 112u);
    const auto pdus = run();
    ASSERT_EQ(pdus.size(), 4u);
    EXPECT_EQ(pdus[1], (Bytes{0x08, 3, 0, 0x0F, 0, 0x02, 0x28}));
    // A Read Request for the included service's own declaration, whose value is the missing UUID.
    // Handle 0x20 lies outside the range being searched, 1 to 0x0F, and the search then resumes at
    // 4, after the include at 3.
    EXPECT_EQ(pdus[2], (Bytes{0x0A, 0x20, 0}));
    EXPECT_EQ(pdus[3], (Bytes{0x08, 4, 0, 0x0F, 0, 0x02, 0x28}));
    const auto r = got();
    ASSERT_EQ(r.size(), 3u);
    EXPECT_EQ(r[0].status, 80u);
    EXPECT_EQ(uuid16_of(service(r[0], 0).uuid), 0x180F);
    EXPECT_EQ(r[1].status, 80u);
    ASSERT_EQ(r[1].data.services.count, 1);
    // The batch was held until the read came back, so the callback gets the handles and the UUID
    // together.
    EXPECT_EQ(service(r[1], 0).startHandle, 0x20);
    EXPECT_EQ(service(r[1], 0).uuid.type, BLP_ATT_UUID_128);
    EXPECT_EQ(Bytes(service(r[1], 0).uuid.value, service(r[1], 0).uuid.value + 16), u128);
    EXPECT_EQ(r[2].status, 81u);
    EXPECT_EQ(r[2].data.services.count, 0);
}

TEST_F(ClientDiscovery, EmptyAndBadRangesAsATable)
{
    // A service whose start equals its end holds nothing but its own declaration: a valid request
    // with nothing to look for, answered with 113. A reversed range is a bad argument and gives
    // 16.
    const BLP_GATT_CLIENT_SERVICE same{uuid16(0x1800), 5, 5}, reversed{uuid16(0x1800), 6, 5};
    // The value handle 7 is also the end, so there is no room for a descriptor. In the one below,
    // the declaration handle 8 lies after the value handle 7, which is refused.
    const BLP_GATT_CLIENT_CHARACTERISTIC last{uuid16(0x2A00), 7, 6, 7, 0x02};
    const BLP_GATT_CLIENT_CHARACTERISTIC bad{uuid16(0x2A00), 7, 8, 7, 0x02};
    EXPECT_EQ(BLP_GATT_API_Client_FindIncludedServices(kUser, &same, client_bench::record, 0),
              113u);
    EXPECT_EQ(BLP_GATT_API_Client_FindIncludedServices(kUser, &reversed, client_bench::record, 0),
              16u);
    EXPECT_EQ(BLP_GATT_API_Client_FindIncludedServices(kUser, nullptr, client_bench::record, 0),
              16u);
    EXPECT_EQ(BLP_GATT_API_Client_DiscoverAllCharacteristicOfAService(kUser, &same,
                                                                      client_bench::record, 0),
              113u);
    EXPECT_EQ(BLP_GATT_API_Client_DiscoverAllCharacteristicDescriptor(kUser, &last,
                                                                      client_bench::record, 0),
              113u);
    EXPECT_EQ(BLP_GATT_API_Client_DiscoverAllCharacteristicDescriptor(kUser, &bad,
                                                                      client_bench::record, 0),
              16u);
    EXPECT_EQ(BLP_GATT_API_Client_DiscoverAllCharacteristicDescriptor(kUser, nullptr,
                                                                      client_bench::record, 0),
              16u);
    // Neither 113 nor 16 sends a PDU or calls back, so a caller must act on the return value
    // itself.
    EXPECT_TRUE(drained().empty());
    EXPECT_TRUE(got().empty());
}

TEST_F(ClientDiscovery, DescriptorsOfACharacteristicAreAllReported)
{
    server_.characteristic(0x0011, 0x12, le16(0x2A00), {1});
    server_.attribute(0x0013, le16(0x2902), {0, 0});
    server_.attribute(0x0014, le16(0x2901), {});
    server_.attribute(0x0015, le16(0x2904), {});
    server_.attribute(0x0016, le16(0x2906), {});
    server_.attribute(0x0017, le16(0x2907), {});
    server_.attribute(0x0018, le16(0x2908), {});
    // Value handle 0x12, declaration 0x11, end 0x18. The search starts after the value, at 0x13.
    const BLP_GATT_CLIENT_CHARACTERISTIC ch{uuid16(0x2A00), 0x12, 0x11, 0x18, 0x12};
    EXPECT_EQ(BLP_GATT_API_Client_DiscoverAllCharacteristicDescriptor(kUser, &ch,
                                                                      client_bench::record, 0),
              112u);
    const auto pdus = run();
    // Handle and 16-bit UUID take 4 bytes, so five of the six descriptors fit at MTU 23 (2 + 20 =
    // 22) and the sixth needs a request of its own, for 0x18 to 0x18. As that is the end of the
    // range, its batch is final and no third request follows.
    ASSERT_EQ(pdus.size(), 2u);
    EXPECT_EQ(pdus[0], (Bytes{0x04, 0x13, 0, 0x18, 0}));
    EXPECT_EQ(pdus[1], (Bytes{0x04, 0x18, 0, 0x18, 0}));
    const auto r = got();
    ASSERT_EQ(r.size(), 2u);
    EXPECT_EQ(r[0].status, 80u);
    EXPECT_EQ(r[0].data.descriptors.count, 5);
    EXPECT_EQ(uuid16_of(r[0].data.descriptors.items[0].uuid), 0x2902);
    EXPECT_EQ(r[1].status, 81u);
    EXPECT_EQ(r[1].data.descriptors.count, 1);
    EXPECT_EQ(r[1].data.descriptors.items[0].handle, 0x18);
}

TEST_F(ClientDiscovery, AnUnexpectedFindByTypeValueResponseReachesTheCallbackWith82)
{
    server_.service(0x0001, le16(0x1800));
    EXPECT_EQ(BLP_GATT_API_Client_DiscoverAllPrimaryServices(kUser, client_bench::record, 0), 112u);
    run();
    ASSERT_EQ(got().size(), 1u);
    // No procedure is running: the only service reached 0xFFFF and ended the discovery. The
    // response still goes to the callback of that finished discovery, so a callback can be called
    // once more after its final 81 and must not rely on data it freed then.
    deliver({0x07, 1, 0, 2, 0});
    ASSERT_EQ(got().size(), 2u);
    EXPECT_EQ(got()[1].status, 82u);
    // Other responses only mark the result.
    deliver({0x11, 6, 1, 0, 2, 0, 0, 0x18});
    EXPECT_EQ(got().size(), 2u);
    EXPECT_EQ(record().result.status, 82u);
}

} // namespace
