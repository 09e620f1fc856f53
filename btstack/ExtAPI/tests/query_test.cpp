// Stack queries, the HCI pass-through and the K7 bridge.
#include "api_bench.h"
#include "blm_k7ab.h"
#include "blt_api_query.h"
#include "bt_hci_inquiry.h"
#include "k7_locked.h"

#include <cstring>
#include <future>

namespace api_bench
{
namespace
{

struct Hci {
    BtH_InquiryCb inquiry = nullptr;
    BtH_RemNameCb name = nullptr;
    const uint8_t *nameAddress = nullptr;
    uint32_t inquiryParams = 0;
};

// Written by the stack task, which holds the K7 mutex.
Hci &hci()
{
    static Hci h;
    return h;
}

template <typename F> auto on_stack(F f)
{
    return azurn_testing::k7_locked(f);
}

const uint8_t kA[6] = {1, 2, 3, 4, 5, 6}, kB[6] = {7, 8, 9, 10, 11, 12},
              kC[6] = {13, 14, 15, 16, 17, 18};

TEST_F(Api, AnInquiryCountsEachDeviceOnceUpToItsMaximum)
{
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
        hci() = {};
        uint8_t addresses[6 * 4] = {};
        uint32_t words[4] = {};
        auto query = std::async(std::launch::async, [&] {
            return BLT_API_BluetoothDiscovery(addresses, words, c.maximum, 8);
        });
        ASSERT_TRUE(testing_board::eventually(
            [] { return on_stack([] { return hci().inquiry != nullptr; }); }));
        EXPECT_EQ(hci().inquiryParams, 8u | 0x8B33u << 16);
        stack().run([&] {
            uint32_t cod = 0x100;
            for (const uint8_t *a : c.reports)
                hci().inquiry(0, a, cod++);
            hci().inquiry(1, nullptr, 0);
        });
        EXPECT_EQ(query.get(), c.found);
        EXPECT_EQ(memcmp(addresses, kA, 6), 0);
        EXPECT_EQ(memcmp(addresses + 6, kB, 6), 0);
        EXPECT_EQ(words[1], 0x101u);
    }
}

TEST_F(Api, ALongRemoteNameIsCutWithoutABrokenCharacter)
{
    char name[6];
    auto query = std::async(std::launch::async,
                            [&] { return BLT_API_GetRemoteBluetoothName(kA, name, sizeof name); });
    ASSERT_TRUE(
        testing_board::eventually([] { return on_stack([] { return hci().name != nullptr; }); }));
    EXPECT_EQ(hci().nameAddress, kA);
    stack().run([] { hci().name(1, kA, reinterpret_cast<const uint8_t *>("abcd\xC3\xA9xyz")); });
    EXPECT_EQ(query.get(), 1u);
    EXPECT_STREQ(name, "abcd");
    hci().name = nullptr;
    auto failing = std::async(
        std::launch::async, [&] { return BLT_API_GetRemoteBluetoothName(kA, name, sizeof name); });
    ASSERT_TRUE(
        testing_board::eventually([] { return on_stack([] { return hci().name != nullptr; }); }));
    stack().run([] { hci().name(0, kA, nullptr); });
    EXPECT_EQ(failing.get(), 0u);
}

TEST_F(Api, SecureSimplePairingIsOnlyAnsweredOnceTheFeaturesAreKnown)
{
    uint8_t supported = 0x55;
    EXPECT_EQ(BLT_API_IsSSPSupported(kA, &supported), 6u);
    EXPECT_EQ(supported, 0x55);
    EXPECT_EQ(BLT_API_IsSSPSupported(nullptr, &supported), 1u);
}

TEST_F(Api, ThePassThroughCallsOnlyTheOpcodesOfItsTable)
{
    hci() = {};
    EXPECT_EQ(BLM_API_CallSpecificHCIFunction(0x0405, 0), 0u);
    auto cb = [](uint32_t, const uint8_t *, const uint8_t *) {};
    EXPECT_EQ(BLM_API_CallSpecificHCIFunction(0x0419, reinterpret_cast<uintptr_t>(+cb),
                                              reinterpret_cast<uintptr_t>(kB)),
              1u);
    EXPECT_EQ(hci().nameAddress, kB);
    EXPECT_EQ(hci().name, +cb);
    EXPECT_EQ(BLM_API_CallSpecificHCIFunction(0x0401, 0, 10, 0x8B33), 1u);
    EXPECT_EQ(hci().inquiryParams, 10u | 0x8B33u << 16);
}

TEST_F(Api, TheBridgeHasNoWorker)
{
    BLM_K7AB_Init();
    const BLM_K7AB_WORKER item = {nullptr, nullptr};
    EXPECT_EQ(BLM_K7AB_ScheduleWorkitem(&item), 6u);
    EXPECT_TRUE(testing_drivers::logged_containing("BT", "thread pool too short in K7 Bridge"));
}

} // namespace
} // namespace api_bench

extern "C" {

void __wrap_BtH_InquiryReq(BtH_InquiryCb cb, uint8_t length, uint16_t lapLow)
{
    api_bench::hci().inquiryParams = length | static_cast<uint32_t>(lapLow) << 16;
    api_bench::hci().inquiry = cb;
}

uint32_t __wrap_BtH_Req_RemName(BtH_RemNameCb cb, const uint8_t *address)
{
    api_bench::hci().nameAddress = address;
    api_bench::hci().name = cb;
    return 1;
}
}
