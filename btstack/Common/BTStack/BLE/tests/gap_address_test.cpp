// LE GAP's static random address (local address type 1): derived from the controller's address,
// or, when that gives no valid static address, made once from system randomness and kept in the
// stack's settings across restarts.
#include "le_bench.h"

#include "boot_bench.h"
#include "bt_hci_link_cmds.h"
#include "stack_platform.h"
#include "static_address.h"
#include "module_recorder.h"

#include <mutex>

namespace
{

using le_bench::Bytes;

using azurn_testing::stored_static_address;
using azurn_testing::valid_static_address;

class StaticAddress : public le_bench::LeBench
{
  protected:
    Bytes local_with_public(const Bytes &address)
    {
        BLE_GAP_SetPublicAddress(address.data());
        BLE_GAP_SetLocal_AddressType(1);
        BLE_GAP_ADDRESS local;
        BLE_GAP_GetLocal_BDaddress(&local);
        EXPECT_EQ(uint32_t{local.type}, 1u); // a copy: the packed field is not aligned
        const size_t n = ++randoms_;
        EXPECT_TRUE(testing_board::eventually([&] { return sent(0x2005).size() == n; }));
        EXPECT_EQ(sent(0x2005).back(), Bytes(local.addr, local.addr + 6))
            << "sent as the random address";
        return Bytes(local.addr, local.addr + 6);
    }
    size_t randoms_ = 0;
};

TEST_F(StaticAddress, APublicAddressWithoutAValidStaticFormGetsTheDevicesOwn)
{
    const Bytes made = local_with_public({0, 0, 0, 0, 0, 0});
    EXPECT_TRUE(valid_static_address(made));
    EXPECT_EQ(stored_static_address(), made);
    EXPECT_EQ(BLE_GAP_ExtractBdAddrType(
                  BLE_GAP_ADDRESS{{made[0], made[1], made[2], made[3], made[4], made[5]}, 1}),
              BLE_GAP_ADDR_STATIC);
    const struct {
        const char *name;
        Bytes public_address;
        Bytes local; // empty: the one made
    } cases[] = {
        {"ones once its top bits are set", {0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0x3F}, {}},
        {"all ones", {0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF}, {}},
        {"zeros but the top bits", {0, 0, 0, 0, 0, 0x80}, {}},
        {"one bit of the random part", {0x01, 0, 0, 0, 0, 0}, {0x01, 0, 0, 0, 0, 0xC0}},
        {"one bit short of all ones",
         {0xFE, 0xFF, 0xFF, 0xFF, 0xFF, 0x3F},
         {0xFE, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF}},
        {"a controller's own",
         {0x11, 0x22, 0x33, 0x44, 0x55, 0x66},
         {0x11, 0x22, 0x33, 0x44, 0x55, 0xE6}},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(local_with_public(c.public_address), c.local.empty() ? made : c.local);
    }
    // Made once: the store still holds the first.
    EXPECT_EQ(stored_static_address(), made);
}

TEST_F(StaticAddress, TheStoredAddressIsTakenBackAfterARestart)
{
    const Bytes made = local_with_public({0, 0, 0, 0, 0, 0});
    ASSERT_TRUE(valid_static_address(made));
    // What a new process finds: no settings in memory, the store read back from its files.
    BLE_GAP_Destroy();
    MemStgs_InitSettingsObjectStatic(MEMSTGS_COMMON_USER);
    ASSERT_EQ(quendo_init(nullptr), 1);
    BLE_GAP_Init();
    EXPECT_EQ(local_with_public({0, 0, 0, 0, 0, 0}), made);
}

std::vector<std::pair<uint32_t, uint32_t>> heard;
std::mutex heard_lock;

void application(uint32_t, uint32_t, uint32_t message, BLT_PUM_PARAM param, void *, uint32_t)
{
    std::lock_guard<std::mutex> guard(heard_lock);
    heard.emplace_back(message, static_cast<uint32_t>(param));
}

size_t heard_count(uint32_t message)
{
    std::lock_guard<std::mutex> guard(heard_lock);
    return static_cast<size_t>(std::count_if(
        heard.begin(), heard.end(), [message](const auto &m) { return m.first == message; }));
}

class StaticAddressOfTheStack : public ::testing::Test
{
  protected:
    // What reaches the LE host's modules is recorded before they handle it.
    azurn_testing::LeModulesRecorded leModules_;
};

// The whole stack over a controller that no driver claims and that has no address.
TEST_F(StaticAddressOfTheStack, AControllerWithoutAnAddressGetsOneThatSurvivesARestart)
{
    azurn_testing::start_stack_platform();
    testing_drivers::platform_board().mkdir("/data/azurnroot");
    ASSERT_EQ(quendo_init(nullptr), 1); // the host opens the store first
    azurn_testing::FakeController fake;
    fake.set_bd_addr({0, 0, 0, 0, 0, 0});
    azurn_testing::start_stack(fake, application);
    ASSERT_TRUE(testing_board::eventually(
        [] { return heard_count(MBPUM_EVT_AZURN_START_COMPLETE) == 1; }, 20000));
    EXPECT_EQ(fake.commands(0x1009).size(), 1u);
    uint8_t local[6];
    BtH_GetLocalBluetoothAddr(local);
    EXPECT_EQ(Bytes(local, local + 6), Bytes(6, 0));
    ASSERT_TRUE(testing_board::eventually(
        [&] { return azurn_testing::static_addresses_sent(fake).size() == 1; }));
    const Bytes first = azurn_testing::static_addresses_sent(fake).front();
    EXPECT_TRUE(valid_static_address(first));
    EXPECT_EQ(stored_static_address(), first);
    // What the Security Manager hands out as the identity address.
    BLE_GAP_ADDRESS identity;
    azurn_testing::k7_locked([&] { BLE_GAP_GetLocal_BDaddress(&identity); });
    EXPECT_EQ(Bytes(identity.addr, identity.addr + 6), first);

    // The restart: the settings in memory forgotten, the store read back from its files, the
    // controller started again.
    azurn_testing::k7_locked([] {
        {
            AzurnLocked held(BleGapContext.lock);
            BleGapContext.staticAddressKnown = 0;
        }
        MemStgs_InitSettingsObjectStatic(MEMSTGS_COMMON_USER);
        quendo_init(nullptr);
        BtK_RebootModule(BTK_BOOT_NORMAL);
    });
    ASSERT_TRUE(testing_board::eventually(
        [] { return heard_count(MBPUM_EVT_AZURN_START_COMPLETE) == 2; }, 20000));
    EXPECT_EQ(fake.commands(0x1009).size(), 2u);
    ASSERT_TRUE(testing_board::eventually(
        [&] { return azurn_testing::static_addresses_sent(fake).size() == 2; }));
    EXPECT_EQ(azurn_testing::static_addresses_sent(fake).back(), first);
}

} // namespace
