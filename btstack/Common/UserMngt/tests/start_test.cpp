#include "azurn_init.h"
#include "azurn_msgs.h"
#include "blt_pum.h"
#include "boot_bench.h"
#include "bt_hci_scan.h"
#include "btk_layer.h"
#include "eventually.h"
#include "fake_layers.h"
#include "stack_log.h"

#include "ozl/sup_mutex.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <mutex>
#include <string>
#include <vector>

namespace
{

using Note = std::pair<uint32_t, uint32_t>;
using Calls = std::vector<std::string>;

std::mutex lock;
std::vector<Note> heard;

void application(uint32_t, uint32_t, uint32_t msgId, BLT_PUM_PARAM param, void *, uint32_t)
{
    std::lock_guard<std::mutex> guard(lock);
    heard.emplace_back(msgId, static_cast<uint32_t>(param));
}

std::vector<Note> notes()
{
    std::lock_guard<std::mutex> guard(lock);
    return heard;
}

size_t count(uint32_t msgId)
{
    const auto all = notes();
    return static_cast<size_t>(
        std::count_if(all.begin(), all.end(), [msgId](const Note &n) { return n.first == msgId; }));
}

// The recorded calls that start with one of the prefixes, in order.
Calls calls_of(const std::vector<std::string> &prefixes)
{
    Calls out;
    for (const std::string &c : azurn_testing::layer_calls())
        for (const std::string &p : prefixes)
            if (c.rfind(p, 0) == 0) {
                out.push_back(c);
                break;
            }
    return out;
}

const Calls kLayerInits = {"BLT_PUM_AcceptServiceManagerInit",
                           "BLT_PUM_SDPUserList_Init",
                           "BLE_User_Init",
                           "BLE_GAP_Init",
                           "BLE_SM_Init",
                           "BLP_GATT_ServerInit",
                           "BLM_GATT_Service_Init",
                           "BLM_GATT_Tools_Init",
                           "BLP_GATT_ClientInit",
                           "BtS_Init",
                           "BtR_Init",
                           "BtO_Init",
                           "ATBT_init",
                           "BLM_K7AB_Init",
                           "BLT_Streaming_Reset",
                           "BLT_API_Init",
                           "Bt_QOS_Init",
                           "ATBT_reset"};

const uint32_t kHidden[] = {
    0x12121212, 0x12212212, 0xDECEA5ED, 0x55555555, 0x0B501E7E, 0x55555556, 0x55556666, 0x55556667,
    0x55556668, 0x0B5E55ED, 0x13241324, 0x13241325, 0x13241326, 0xBADA5510, 0xBADA5512, 0xBADF0C12,
    0x11112222, 0x11223344, 0x0FF1C1A1, 0xD1AB011C, 0xB19A5510, 0xB19A5512, 0x12345678, 0x12345000,
    0xBEEF2222, 0xA5A52222, 0x43212222, 0xBEEF1111, 0xA5A51111, 0x43211111, 0x12121212, 0x66666666,
    0x77777777, 0x99999999, 0xBADC0FFE, 0xF007BA11, 0xB16B00B5, 0x88888888};

// The controller-up steps as recorded: the 38 hiding calls, the LE start, the GATT server's.
Calls controller_up_calls()
{
    Calls out;
    char text[64];
    for (size_t i = 0; i < std::size(kHidden); ++i) {
        snprintf(text, sizeof text, "BtS_Set_ForbiddenServices 0x%x 0x%x 1 %d", kHidden[i] >> 16,
                 kHidden[i] & 0xFFFF, i + 1 == std::size(kHidden) ? 1 : 0);
        out.push_back(text);
    }
    out.push_back("BLE_GAP_Start");
    out.push_back("BLP_GATT_ServerStart");
    return out;
}

const std::vector<std::string> kUpPrefixes = {"BtS_Set_ForbiddenServices", "BLE_GAP_Start",
                                              "BLP_GATT_ServerStart"};

TEST(StackStart, TheWholeStackBootsFromTheStartMessage)
{
    azurn_testing::FakeController fake;
    azurn_testing::clear_layer_calls();
    azurn_testing::start_stack(fake, application);
    ASSERT_TRUE(testing_board::eventually([] { return count(MBPUM_EVT_AZURN_START_COMPLETE) == 1; },
                                          20000));
    EXPECT_EQ(Btk_GetBtkLayerState(), BTK_LAYER_UP);
    // Registered before the start: the stack was not up yet.
    EXPECT_EQ(notes(), (std::vector<Note>{{MBPUM_EVT_AZURN_INIT_DONE, 0},
                                          {MKNLEVT_INIT_OK, 0},
                                          {MBPUM_EVT_AZURN_START_COMPLETE, 0}}));
    EXPECT_EQ(calls_of(kLayerInits), kLayerInits);
    EXPECT_EQ(calls_of(kUpPrefixes), controller_up_calls())
        << "once: the start's own report counts first";
    // Neither discoverable nor connectable: Write Scan Enable 0.
    ASSERT_FALSE(fake.commands(0x0C1A).empty());
    EXPECT_EQ(fake.commands(0x0C1A).back().params, azurn_testing::Bytes{0x00});
    EXPECT_TRUE(azurn_testing::logged("BT_USERMNGT", "Azurn v8. 2. 0 uNsTaBlE"));
    EXPECT_TRUE(azurn_testing::logged("BT_BMEM", "Azurn Memory Management System Disabled"));
    EXPECT_EQ(AZURN_CFG_BT_Get_SDPAutoReconnect(), 1);
    EXPECT_EQ(BLT_PUM_GetAutoRoleSwitchState(), 1u);
    // A later registration hears that the stack is up.
    const uint32_t late = BLT_PUM_APP_RegisterApplication(application, nullptr);
    EXPECT_EQ(notes().back(), (Note{MBPUM_EVT_AZURN_INIT_DONE, 1}));
    BLT_PUM_APP_UnRegisterApplication(late);
}

// The kernel events handed to the module on the test thread, the link open but no start.
class KernelEvents : public ::testing::Test
{
  protected:
    void SetUp() override
    {
        azurn_testing::start_stack_link(fake_, UART_BT_RX_RUNNING);
        BLT_PUM_APP_RegisterApplication(application, nullptr);
        heard.clear();
    }
    void main(uint32_t msgId, uint32_t param = 0xFFFF)
    {
        sup_k7mutex_lock();
        BLT_PUM_Main(msgId, param);
        sup_k7mutex_unlock();
    }
    size_t ups() { return calls_of({"BLE_GAP_Start"}).size(); }
    azurn_testing::FakeController fake_;
};

TEST_F(KernelEvents, OnlyTheSecondReportAfterAStartCompletesIt)
{
    main(MKNLEVT_INIT_OK);
    EXPECT_TRUE(notes().empty()) << "the start's own report";
    EXPECT_EQ(ups(), 0u);
    main(MKNLEVT_INIT_OK);
    EXPECT_EQ(notes(),
              (std::vector<Note>{{MKNLEVT_INIT_OK, 0}, {MBPUM_EVT_AZURN_START_COMPLETE, 0}}));
    EXPECT_EQ(calls_of(kUpPrefixes), controller_up_calls());
    // Each further one runs the steps again.
    main(MKNLEVT_INIT_OK);
    EXPECT_EQ(count(MBPUM_EVT_AZURN_START_COMPLETE), 2u);
    EXPECT_EQ(ups(), 2u);
    // An error is passed on and starts the count again.
    for (const uint32_t error : {MKNLEVT_INIT_ERROR, MKNLEVT_ERROR}) {
        SCOPED_TRACE(error);
        heard.clear();
        main(error, 0xFFFF);
        EXPECT_EQ(notes(), (std::vector<Note>{{error, 0}}));
        main(MKNLEVT_INIT_OK);
        EXPECT_EQ(notes().size(), 1u) << "counted as the first again";
        main(MKNLEVT_INIT_OK);
        EXPECT_EQ(count(MBPUM_EVT_AZURN_START_COMPLETE), 1u);
    }
}

TEST_F(KernelEvents, AWakeUpReportsTheControllerUpAndKeepsTheScanMode)
{
    const size_t scans = fake_.commands(0x0C1A).size();
    main(MKNLEVT_WAKEUP_OK);
    EXPECT_EQ(notes(), (std::vector<Note>{{MKNLEVT_INIT_OK, 1}}));
    EXPECT_EQ(calls_of(kUpPrefixes), controller_up_calls());
    EXPECT_FALSE(
        testing_board::eventually([&] { return fake_.commands(0x0C1A).size() != scans; }, 200));
}

TEST_F(KernelEvents, AShutDownInTheStoppingStateFinishesTheStop)
{
    main(MKNLEVT_INIT_OK);
    Btk_SetBtkLayerState(BTK_LAYER_UP);
    main(MKNLEVT_SHUTDOWN_OK);
    EXPECT_TRUE(notes().empty()) << "not stopping";
    Btk_SetBtkLayerState(BTK_LAYER_SHUTTING_DOWN);
    main(MKNLEVT_SHUTDOWN_OK);
    EXPECT_EQ(notes(), (std::vector<Note>{{MBPUM_EVT_AZURN_STOP_COMPLETE, 0},
                                          {MBPUM_EVT_STOP_ALL_USERS_COMPLETED, 0}}));
    EXPECT_EQ(Btk_GetBtkLayerState(), BTK_LAYER_STOPPED);
    heard.clear();
    main(MKNLEVT_INIT_OK);
    EXPECT_TRUE(notes().empty()) << "the count starts again";
}

TEST_F(KernelEvents, CommandsAnsweredByTheModule)
{
    main(MBPUM_CMD_START_HANDSFREE, 0x1234);
    main(MBPUM_CMD_GETSETTINGS, 7);
    EXPECT_EQ(notes(), (std::vector<Note>{{MBPUM_EVT_START_HANDSFREE_KO, 0x1234},
                                          {MBPUM_CMD_GETSETTINGS, 7}}));
    main(MBPUM_CMD_GET_LMP_FEATURES, 255);
    main(MBPUM_CMD_GET_LMP_FEATURES, 6);
    EXPECT_EQ(calls_of({"BtH_GetLocalSuppfeatures"}).size(), 1u);
    EXPECT_TRUE(azurn_testing::logged("BT_USERMNGT", "MBPUM_CMD_GET_LMP_FEATURES : Wrong Rank"));
}

TEST_F(KernelEvents, EachClassGoesToItsProcessor)
{
    struct Case {
        uint32_t msgId;
        Calls calls;
        const char *line; // logged by the processor, or null
    };
    char forwarded[80];
    snprintf(forwarded, sizeof forwarded, "BLT_PUM_User_ForwardMessages 0x%x 0x3",
             MBT_AUDIO_SCOCONN_ERROR);
    const Case cases[] = {
        {MBT_ACL_DISCONN_OK, {}, "Unable to find user object"},
        {MBT_AUDIO_SCOCONN_ERROR, {forwarded}, nullptr},
        {MBPUM_CMD_STORE_USER, {}, nullptr},
        {MBPUM_CMD_START_INQUIRY, {}, nullptr},
        {MBPUM_CMD_SERVICE_ACCEPTED, {"BLT_PUM_AcceptServiceAnswer 0x3 1"}, nullptr},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.msgId);
        azurn_testing::clear_layer_calls();
        azurn_testing::log_clear();
        main(c.msgId, 3);
        EXPECT_EQ(calls_of({"BLT_PUM_"}), c.calls);
        if (c.line != nullptr) {
            EXPECT_TRUE(azurn_testing::logged("BT_USERMNGT", c.line));
        }
        EXPECT_FALSE(azurn_testing::logged("BT_USERMNGT", "BPUM default case")) << "handled";
    }
    EXPECT_TRUE(fake_.wait_command(0x0401, std::chrono::seconds(10))) << "the inquiry started";
    azurn_testing::log_clear();
    main(MBT_MODE_CMODE_SNIFF, 3);
    EXPECT_TRUE(azurn_testing::logged("BT_USERMNGT", "User is NULL")) << "a mode event of no user";
    EXPECT_TRUE(notes().empty());
    azurn_testing::log_clear();
    main(MBTEL_CMD_START_USER, 0);
    EXPECT_TRUE(azurn_testing::logged("BT_USERMNGT", "Bad target task"));
    azurn_testing::log_clear();
    main(MSTREAMING_AVDTP_CLOSE, 0);
    main(0xFFFF, 0);
    EXPECT_FALSE(azurn_testing::logged("BT_USERMNGT", "BPUM default case")) << "ignored";
}

TEST(Version, TheTextAndItsMark)
{
    struct Case {
        uint32_t size;
        const char *text;
    };
    const Case cases[] = {{64, "8. 2. 0 uNsTaBlE"},
                          {17, "8. 2. 0 uNsTaBlE"},
                          {16, "8. 2. 0"},
                          {8, "8. 2. 0"},
                          {4, "8. "}};
    for (const Case &c : cases) {
        SCOPED_TRACE(c.size);
        char buffer[64];
        memset(buffer, 'x', sizeof buffer);
        BLT_PUM_GetAzurnVersionString(buffer, c.size);
        EXPECT_STREQ(buffer, c.text);
    }
}

TEST(Configuration, ValuesOutOfRangeAreReportedAndStored)
{
    azurn_testing::log_clear();
    EXPECT_EQ(BLT_PUM_GetSimplePairingIOcapability(), BLT_PUM_DISPLAY_YESNO);
    AZURN_CFG_BT_Set_SimplePairingIOcapability(BLT_PUM_NOINPUT_NOOUTPUT);
    EXPECT_EQ(BLT_PUM_GetSimplePairingIOcapability(), BLT_PUM_NOINPUT_NOOUTPUT);
    EXPECT_FALSE(testing_drivers::logged_containing("BT_LOG", "iocapa"));
    AZURN_CFG_BT_Set_SimplePairingIOcapability(4);
    EXPECT_TRUE(testing_drivers::logged_containing("BT_LOG", "iocapa <= BLT_PUM_NOINPUT_NOOUTPUT"));
    EXPECT_EQ(BLT_PUM_GetSimplePairingIOcapability(), 4);
    EXPECT_EQ(BLT_PUM_IsRoleSwitchPolicyAllowed(), 1u);
    AZURN_CFG_BT_Set_AutoRoleSwitch(5);
    EXPECT_EQ(BLT_PUM_IsRoleSwitchPolicyAllowed(), 0u);
    azurn_testing::clear_layer_calls();
    AZURN_CFG_BT_Set_SimplePairingMode(2);
    AZURN_CFG_BT_SetRequirementOfUpperLayerAck(3, 1);
    EXPECT_EQ(azurn_testing::layer_calls(),
              (Calls{"BtH_SetSimplePairingMode 2", "BtL_SetRequirementOfUpperLayerAck 3 1"}));
    EXPECT_TRUE(testing_drivers::logged_containing("BT_LOG", "(mode == 1) || (mode == 0)"));
}

} // namespace
