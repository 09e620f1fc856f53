// Stack queries, the HCI pass-through and the K7 bridge.
#include "api_bench.h"
#include "blm_k7ab.h"
#include "blt_api_query.h"
#include "bt_hci_inquiry.h"

#include <cstring>
#include <string>
#include <future>

namespace api_bench
{
namespace
{

using azurn_testing::Bytes;
using azurn_testing::HciRecord;

constexpr uint16_t kInquiry = 0x0401, kRemoteNameRequest = 0x0419;
constexpr uint8_t kInquiryComplete = 0x01, kInquiryResult = 0x02, kRemoteNameComplete = 0x07,
                  kCommandStatus = 0x0F;

// The commands of that opcode the controller received.
std::vector<Bytes> sent(uint16_t opcode)
{
    std::vector<Bytes> out;
    for (const azurn_testing::HciCommand &c : controller().commands(opcode))
        out.push_back(c.params);
    return out;
}

// One response of a standard Inquiry Result.
void inquiry_result(const uint8_t *address, uint32_t classOfDevice)
{
    // One response, field by field: the count, the six address bytes, three fixed bytes, the class
    // of device with its low byte first, and two zero bytes of clock offset. Class 0x101 goes out
    // as 01 01 00.
    Bytes e = {1};
    e.insert(e.end(), address, address + 6);
    e.insert(e.end(), {0x01, 0x00, 0x00, static_cast<uint8_t>(classOfDevice),
                       static_cast<uint8_t>(classOfDevice >> 8),
                       static_cast<uint8_t>(classOfDevice >> 16), 0x00, 0x00});
    controller().inject_event(kInquiryResult, e);
}

// Plays the controller's answer to a name request. The event has a fixed size, so a short name is
// padded with zeros up to 248 bytes, and those zeros also end the string.
void name_complete(uint8_t status, const uint8_t *address, const std::string &name)
{
    Bytes e = {status};
    e.insert(e.end(), address, address + 6);
    e.insert(e.end(), name.begin(), name.end());
    e.resize(1 + 6 + 248, 0);
    controller().inject_event(kRemoteNameComplete, e);
}

// The parameters of an Inquiry of that length on the general inquiry access code.
Bytes general_inquiry(uint8_t length)
{
    // The access code 0x9E8B33 travels low byte first, followed by the length and a zero, which
    // sets no limit on responses. A maximum passed to the query therefore does not show up in the
    // command.
    return {0x33, 0x8B, 0x9E, length, 0x00};
}

const uint8_t kA[6] = {1, 2, 3, 4, 5, 6}, kB[6] = {7, 8, 9, 10, 11, 12},
              kC[6] = {13, 14, 15, 16, 17, 18};

// Fixture for tests in which the test thread plays the controller: start the query, wait for its
// command to be accepted, then inject the events that answer it.
class Query : public Api
{
  protected:
    // Waits until the controller accepted the nth command of that opcode (from 1): what it
    // sends after reaches the stack behind its Command Status.
    bool accepted(uint16_t opcode, size_t nth)
    {
        // Byte 1 of a record is the event code, and bytes 5 and 6 are the opcode, low byte first,
        // so shorter records are passed over. The count covers all records since they were last
        // cleared, which is why a second command of the same opcode needs nth 2.
        return wait_for([=] {
            size_t statuses = 0;
            for (const HciRecord &r : controller().records())
                if (r.dir == HciRecord::Dir::FromController && r.kind == HciRecord::Kind::Event &&
                    r.bytes.size() >= 7 && r.bytes[1] == kCommandStatus &&
                    (r.bytes[5] | r.bytes[6] << 8) == opcode)
                    ++statuses;
            return statuses >= nth;
        });
    }
};

TEST_F(Query, AnInquiryCountsEachDeviceOnceUpToItsMaximum)
{
    // The first case repeats kA, so three reports give two devices. The second offers three
    // devices to a query that takes two. Both leave kA and kB in the first two places, so the
    // checks below can be shared.
    const struct Case {
        const char *name;
        int32_t maximum;
        std::vector<const uint8_t *> reports;
        int32_t found;
    } cases[] = {
        {"twice the same", 4, {kA, kB, kA}, 2},
        {"maximum 2 of 3", 2, {kA, kB, kC}, 2},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        // Without this, the Command Status of the previous case would satisfy the wait below, and
        // its Inquiry would be found in the sent commands.
        controller().clear_records();
        uint8_t addresses[6 * 4] = {};
        uint32_t words[4] = {};
        // The query needs events that come from this thread, so it runs on another one. Its result
        // is collected after Inquiry Complete.
        auto query = std::async(std::launch::async, [&] {
            return BLT_API_BluetoothDiscovery(addresses, words, c.maximum, 8);
        });
        ASSERT_TRUE(accepted(kInquiry, 1));
        EXPECT_EQ(sent(kInquiry), std::vector<Bytes>{general_inquiry(8)});
        // Classes count up from 0x100 in report order, so kB, second in both cases, carries 0x101.
        // This shows that words and addresses keep the same index.
        uint32_t cod = 0x100;
        for (const uint8_t *a : c.reports)
            inquiry_result(a, cod++);
        controller().inject_event(kInquiryComplete, {0x00});
        EXPECT_EQ(ended(query), c.found);
        EXPECT_EQ(memcmp(addresses, kA, 6), 0);
        EXPECT_EQ(memcmp(addresses + 6, kB, 6), 0);
        EXPECT_EQ(words[1], 0x101u);
    }
}

TEST_F(Query, ALongRemoteNameIsCutWithoutABrokenCharacter)
{
    // Room for five bytes and the terminator. The fifth byte of the name sent below is 0xC3, the
    // first half of a two-byte UTF-8 character, so the result must stop after abcd.
    char name[6];
    auto query = std::async(std::launch::async,
                            [&] { return BLT_API_GetRemoteBluetoothName(kA, name, sizeof name); });
    ASSERT_TRUE(accepted(kRemoteNameRequest, 1));
    ASSERT_EQ(sent(kRemoteNameRequest).size(), 1u);
    EXPECT_EQ(memcmp(sent(kRemoteNameRequest)[0].data(), kA, 6), 0);
    name_complete(0x00, kA, "abcd\xC3\xA9xyz");
    EXPECT_EQ(ended(query), 1u);
    EXPECT_STREQ(name, "abcd");
    auto failing = std::async(
        std::launch::async, [&] { return BLT_API_GetRemoteBluetoothName(kA, name, sizeof name); });
    // The records were not cleared, so the first request's status is still counted and this one is
    // the second.
    ASSERT_TRUE(accepted(kRemoteNameRequest, 2));
    // A non-zero status makes the query return 0, where the successful one returned 1.
    name_complete(0x04, kA, "");
    EXPECT_EQ(ended(failing), 0u);
}

TEST_F(Query, SecureSimplePairingIsOnlyAnsweredOnceTheFeaturesAreKnown)
{
    // A marker value: if it is still there afterwards, the call did not write its output. No
    // features of kA were supplied here, which gives 6, while a null address gives 1.
    uint8_t supported = 0x55;
    EXPECT_EQ(BLT_API_IsSSPSupported(kA, &supported), 6u);
    EXPECT_EQ(supported, 0x55);
    EXPECT_EQ(BLT_API_IsSSPSupported(nullptr, &supported), 1u);
}

struct Named {
    // Starts at a value that is neither 0 nor 1, so the wait for 1 cannot succeed before the
    // callback has run.
    uint32_t success = 2;
    uint8_t address[6] = {};
};

Named &named()
{
    // Static storage, because the callback below is a plain function pointer and cannot capture a
    // local object.
    static Named n;
    return n;
}

TEST_F(Query, ThePassThroughCallsOnlyTheOpcodesOfItsTable)
{
    // An opcode outside the table returns 0, and nothing reaches the controller.
    EXPECT_EQ(BLM_API_CallSpecificHCIFunction(0x0405, 0), 0u);
    EXPECT_TRUE(sent(0x0405).empty());
    named() = {};
    auto cb = [](uint32_t success, const uint8_t *address, const uint8_t *) {
        named().success = success;
        memcpy(named().address, address, 6);
    };
    // The plus sign turns the captureless lambda into a function pointer, which can then be passed
    // as an integer, like the address after it.
    EXPECT_EQ(BLM_API_CallSpecificHCIFunction(0x0419, reinterpret_cast<uintptr_t>(+cb),
                                              reinterpret_cast<uintptr_t>(kB)),
              1u);
    ASSERT_TRUE(accepted(kRemoteNameRequest, 1));
    EXPECT_EQ(memcmp(sent(kRemoteNameRequest)[0].data(), kB, 6), 0);
    name_complete(0x00, kB, "tablet");
    ASSERT_TRUE(wait_for([] { return named().success == 1; }))
        << "the callback given is the one called";
    EXPECT_EQ(memcmp(named().address, kB, 6), 0);
    // The last argument gives the bytes 33 8B of the access code. The command expected below also
    // carries 9E, which is not among the arguments.
    EXPECT_EQ(BLM_API_CallSpecificHCIFunction(0x0401, 0, 10, 0x8B33), 1u);
    ASSERT_TRUE(accepted(kInquiry, 1));
    EXPECT_EQ(sent(kInquiry), std::vector<Bytes>{general_inquiry(10)});
}

// Even after initialisation, scheduling is refused with 6 and leaves a log line. The item holds
// two null pointers, so there is nothing in it to run.
TEST_F(Query, TheBridgeHasNoWorker)
{
    BLM_K7AB_Init();
    const BLM_K7AB_WORKER item = {nullptr, nullptr};
    EXPECT_EQ(BLM_K7AB_ScheduleWorkitem(&item), 6u);
    EXPECT_TRUE(testing_drivers::logged_containing("BT", "thread pool too short in K7 Bridge"));
}

} // namespace
} // namespace api_bench
