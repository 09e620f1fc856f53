#include "azurn_init.h"
#include "azurn_msgs.h"
#include "BLE_GAP.h"
#include "blt_api.h"
#include "blt_pum.h"
#include "blt_pum_accept_service.h"
#include "blt_pum_seams.h"
#include "blt_pum_trace.h"
#include "blt_usermngt_servicediscovery.h"
#include "boot_bench.h"
#include "bt_hci_conn.h"
#include "bt_hci_host.h"
#include "bt_hci_init.h"
#include "bt_hci_scan.h"
#include "bt_l2cap.h"
#include "bt_qos.h"
#include "bt_rfcomm_int.h"
#include "bt_sdp_conn.h"
#include "bt_sdp_visibility.h"
#include "btk_layer.h"
#include "eventually.h"
#include "fresh_process.h"
#include "log_capture.h"
#include "recorded_calls.h"
#include "scoped_record.h"
#include "stack_log.h"
#include "uart_bt_at_data.h"

#include "ozl/sup_mutex.h"
#include "ozl/sup_thread.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <functional>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

namespace
{

using StartNote = std::pair<uint32_t, uint32_t>;
using Calls = std::vector<std::string>;

std::mutex lock;
std::vector<StartNote> start_heard;

void start_application(uint32_t, uint32_t, uint32_t msgId, BLT_PUM_PARAM param, void *, uint32_t)
{
    std::lock_guard<std::mutex> guard(lock);
    start_heard.emplace_back(msgId, static_cast<uint32_t>(param));
}

std::vector<StartNote> notes()
{
    std::lock_guard<std::mutex> guard(lock);
    return start_heard;
}

size_t count(uint32_t msgId)
{
    const auto all = notes();
    return static_cast<size_t>(std::count_if(
        all.begin(), all.end(), [msgId](const StartNote &n) { return n.first == msgId; }));
}

// A layer's state spoilt before the start and found as its start leaves it.
struct LayerState {
    const char *layer;
    std::function<void()> spoil;
    std::function<bool()> fresh;
};

const std::vector<LayerState> &layer_states()
{
    static const std::vector<LayerState> all = {
        {"accept-service manager", [] { cBLTPUMAcceptServiceLowLayerParam[1][2] = 7; },
         [] { return cBLTPUMAcceptServiceLowLayerParam[1][2] == BLT_PUM_NO_LOW_LAYER_REF; }},
        {"SDP user queue", [] { BLTSDPUserRunning = true; }, [] { return !BLTSDPUserRunning; }},
        {"L2CAP", [] { BtLUsedSigIds[3] = 0x55; }, [] { return BtLUsedSigIds[3] == 0; }},
        {"SDP", [] { BtSConn[1].State = BT_SDP_STATE_FREE + 1; },
         [] { return BtSConn[1].State == BT_SDP_STATE_FREE; }},
        {"RFCOMM", [] { BtRRegisteredUl[1].channel = 5; },
         [] { return BtRRegisteredUl[1].channel == BTR_SCN_NONE; }},
        {"AT engine", [] { strcpy(ATBTPrefixDial, "00"); },
         [] { return strcmp(ATBTPrefixDial, "+") == 0; }},
        {"connection API", [] { BLMAPIConnections[1].status = BLT_API_CNX_FREE + 1; },
         [] { return BLMAPIConnections[1].status == BLT_API_CNX_FREE; }},
        {"QoS", [] { qosData.streaming = 1; }, [] { return qosData.streaming == 0; }},
    };
    return all;
}

std::vector<std::string> thread_names()
{
    static std::vector<std::string> *names;
    std::vector<std::string> out;
    names = &out;
    sup_thread_foreach([](sup_thread *t) { names->push_back(t->name != nullptr ? t->name : ""); });
    return out;
}

bool thread_runs(const std::string &name)
{
    const auto all = thread_names();
    return std::find(all.begin(), all.end(), name) != all.end();
}

// The lines of the tag that start with prefix, in order.
Calls lines_of(const std::string &tag, const std::string &prefix)
{
    Calls out;
    for (const std::string &line : azurn_testing::log_lines(tag))
        if (line.rfind(prefix, 0) == 0)
            out.push_back(line);
    return out;
}

const uint32_t kHidden[] = {
    0x12121212, 0x12212212, 0xDECEA5ED, 0x55555555, 0x0B501E7E, 0x55555556, 0x55556666, 0x55556667,
    0x55556668, 0x0B5E55ED, 0x13241324, 0x13241325, 0x13241326, 0xBADA5510, 0xBADA5512, 0xBADF0C12,
    0x11112222, 0x11223344, 0x0FF1C1A1, 0xD1AB011C, 0xB19A5510, 0xB19A5512, 0x12345678, 0x12345000,
    0xBEEF2222, 0xA5A52222, 0x43212222, 0xBEEF1111, 0xA5A51111, 0x43211111, 0x12121212, 0x66666666,
    0x77777777, 0x99999999, 0xBADC0FFE, 0xF007BA11, 0xB16B00B5, 0x88888888};

// The traces of LMP features (exti records of code 124) logged since the last clear.
std::vector<azurn_testing::Bytes> feature_traces()
{
    std::vector<azurn_testing::Bytes> out;
    for (const auto &r : log_capture::Device::at().records())
        if ((r.header & SUP_LOG_HDR_BINARY) != 0 && r.body.size() >= 3 && r.body[0] == 0x0B &&
            r.body[2] == 124)
            out.emplace_back(r.body.begin(), r.body.end());
    return out;
}

// The LE start, each time the controller comes up.
size_t gap_starts()
{
    return lines_of("BT_BLE_GAP", "Start GAP module").size();
}

std::string device_name()
{
    char name[32] = {};
    BLE_GAP_GetDeviceName(name, sizeof name);
    return name;
}

// What the controller-up steps leave: the built-in records the product does not offer hidden
// (one of them listed twice), the LE start and the GATT server's (which names the device).
void expect_controller_up(size_t ups)
{
    for (const uint32_t handle : kHidden) {
        SCOPED_TRACE(handle);
        EXPECT_EQ(BtS_API_IsForbiddenService(handle), 1u);
    }
    EXPECT_EQ(BtsForbiddenServicesCount, std::size(kHidden) - 1);
    EXPECT_EQ(gap_starts(), ups);
    EXPECT_EQ(device_name(), "Vantor_LE");
}

// The workers start with the process's first stack and outlive none: a stack an earlier case
// ended took them.
TEST(StackStart, TheWholeStackBootsFromTheStartMessage)
{
    testing_board::in_fresh_process([] {
        azurn_testing::FakeController fake;
        azurn_testing::log_clear();
        for (const LayerState &layer : layer_states())
            layer.spoil();
        azurn_testing::start_stack(fake, start_application);
        ASSERT_TRUE(testing_board::eventually(
            [] { return count(MBPUM_EVT_AZURN_START_COMPLETE) == 1; }, 20000));
        EXPECT_EQ(Btk_GetBtkLayerState(), BTK_LAYER_UP);
        // Registered before the start: the stack was not up yet.
        EXPECT_EQ(notes(), (std::vector<StartNote>{{MBPUM_EVT_AZURN_INIT_DONE, 0},
                                                   {MKNLEVT_INIT_OK, 0},
                                                   {MBPUM_EVT_AZURN_START_COMPLETE, 0}}));
        // Each layer started: its tables set up, its records registered with the layers below, its
        // threads running.
        for (const LayerState &layer : layer_states()) {
            SCOPED_TRACE(layer.layer);
            EXPECT_TRUE(azurn_testing::k7_locked(layer.fresh));
        }
        EXPECT_EQ(BLT_PUM_CheckSeams(), 1u);
        EXPECT_TRUE(thread_runs("Azurn_Obex_Worker-0"));
        EXPECT_TRUE(thread_runs("Azurn_Job_Worker"));
        EXPECT_TRUE(azurn_testing::logged("BT_OBEX", "[XX]: CORE Init"));
        // The GATT service module registers its application before the tools start.
        EXPECT_EQ(lines_of("BT_GATT", "BLM_GATT_"),
                  (Calls{"BLM_GATT_Service_Init", "BLM_GATT_Tools_Init"}));
        expect_controller_up(1); // once: the start's own report counts first
        // Neither discoverable nor connectable: Write Scan Enable 0.
        ASSERT_FALSE(fake.commands(0x0C1A).empty());
        EXPECT_EQ(fake.commands(0x0C1A).back().params, azurn_testing::Bytes{0x00});
        EXPECT_TRUE(azurn_testing::logged("BT_USERMNGT", "Azurn v8. 2. 0 uNsTaBlE"));
        EXPECT_TRUE(azurn_testing::logged("BT_BMEM", "Azurn Memory Management System Disabled"));
        EXPECT_EQ(AZURN_CFG_BT_Get_SDPAutoReconnect(), 1);
        EXPECT_EQ(BLT_PUM_GetAutoRoleSwitchState(), 1u);
        // A later registration hears that the stack is up.
        const uint32_t late = BLT_PUM_APP_RegisterApplication(start_application, nullptr);
        EXPECT_EQ(notes().back(), (StartNote{MBPUM_EVT_AZURN_INIT_DONE, 1}));
        BLT_PUM_APP_UnRegisterApplication(late);
    });
}

TEST(StackStart, ALayerThatFailsIsNamedAndTheStartGoesOn)
{
    // The GATT service module cannot register its application with every slot taken.
    azurn_testing::log_clear();
    std::vector<uint32_t> taken;
    for (uint32_t h = BLT_PUM_APP_RegisterApplication(start_application, nullptr);
         h != BLT_PUM_APP_INVALID_HANDLE;
         h = BLT_PUM_APP_RegisterApplication(start_application, nullptr))
        taken.push_back(h);
    ASSERT_FALSE(taken.empty());
    start_heard.clear();
    azurn_testing::FakeController fake;
    azurn_testing::start_stack(fake, start_application);
    ASSERT_TRUE(
        testing_board::eventually([] { return count(MBPUM_EVT_AZURN_START_COMPLETE) > 0; }, 20000));
    EXPECT_EQ(lines_of("BT_AZURN", "Azurn start: "),
              Calls{"Azurn start: GATT service module failed"});
    for (const uint32_t h : taken)
        BLT_PUM_APP_UnRegisterApplication(h);
}

// The kernel events handed to the module on the test thread, the link open but no start.
class KernelEvents : public ::testing::Test
{
  protected:
    void SetUp() override
    {
        azurn_testing::open_link(fake_);
        // The controller's address as its boot reports it (LE GAP derives its static one from
        // it), then the layers the controller-up steps drive, as the start leaves them.
        const uint8_t address[6] = {0x01, 0x22, 0x33, 0x44, 0x55, 0x66};
        memcpy(BtHHost.localAddress, address, sizeof address);
        azurn_testing::k7_locked(BLT_PUM_StartLayers);
        // The reports an earlier case counted are not this one's: a shut-down report outside a
        // stop starts the count again, as the start does.
        Btk_SetBtkLayerState(BTK_LAYER_BOOTING);
        main(MKNLEVT_SHUTDOWN_OK);
        application_ = BLT_PUM_APP_RegisterApplication(start_application, nullptr);
        start_heard.clear();
        azurn_testing::log_clear();
    }
    void TearDown() override { BLT_PUM_APP_UnRegisterApplication(application_); }
    void main(uint32_t msgId, uint32_t param = 0xFFFF)
    {
        sup_k7mutex_lock();
        BLT_PUM_Main(msgId, param);
        sup_k7mutex_unlock();
    }
    size_t ups() { return gap_starts(); }
    azurn_testing::FakeController fake_;
    uint32_t application_ = BLT_PUM_APP_INVALID_HANDLE;
};

TEST_F(KernelEvents, OnlyTheSecondReportAfterAStartCompletesIt)
{
    main(MKNLEVT_INIT_OK);
    EXPECT_TRUE(notes().empty()) << "the start's own report";
    EXPECT_EQ(ups(), 0u);
    main(MKNLEVT_INIT_OK);
    EXPECT_EQ(notes(),
              (std::vector<StartNote>{{MKNLEVT_INIT_OK, 0}, {MBPUM_EVT_AZURN_START_COMPLETE, 0}}));
    expect_controller_up(1);
    // Each further one runs the steps again.
    main(MKNLEVT_INIT_OK);
    EXPECT_EQ(count(MBPUM_EVT_AZURN_START_COMPLETE), 2u);
    EXPECT_EQ(ups(), 2u);
    // An error is passed on and starts the count again.
    for (const uint32_t error : {MKNLEVT_INIT_ERROR, MKNLEVT_ERROR}) {
        SCOPED_TRACE(error);
        start_heard.clear();
        main(error, 0xFFFF);
        EXPECT_EQ(notes(), (std::vector<StartNote>{{error, 0}}));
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
    EXPECT_EQ(notes(), (std::vector<StartNote>{{MKNLEVT_INIT_OK, 1}}));
    expect_controller_up(1);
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
    EXPECT_EQ(notes(), (std::vector<StartNote>{{MBPUM_EVT_AZURN_STOP_COMPLETE, 0},
                                               {MBPUM_EVT_STOP_ALL_USERS_COMPLETED, 0}}));
    EXPECT_EQ(Btk_GetBtkLayerState(), BTK_LAYER_STOPPED);
    start_heard.clear();
    main(MKNLEVT_INIT_OK);
    EXPECT_TRUE(notes().empty()) << "the count starts again";
}

TEST_F(KernelEvents, CommandsAnsweredByTheModule)
{
    main(MBPUM_CMD_START_HANDSFREE, 0x1234);
    main(MBPUM_CMD_GETSETTINGS, 7);
    EXPECT_EQ(notes(), (std::vector<StartNote>{{MBPUM_EVT_START_HANDSFREE_KO, 0x1234},
                                               {MBPUM_CMD_GETSETTINGS, 7}}));
    // A controller with every feature bit of the first two bytes: 255 traces the local ones.
    const uint8_t features[8] = {0xFF, 0xFF, 0, 0, 0, 0, 0, 0x80};
    memcpy(BtHHost.localFeatures, features, sizeof features);
    log_capture::Device::at().clear();
    main(MBPUM_CMD_GET_LMP_FEATURES, 255);
    main(MBPUM_CMD_GET_LMP_FEATURES, 6);
    azurn_testing::Bytes traced{0x0B, 8, 124};
    traced.insert(traced.end(), features, features + 8);
    EXPECT_EQ(feature_traces(), std::vector<azurn_testing::Bytes>{traced});
    EXPECT_TRUE(azurn_testing::logged("BT_USERMNGT", "MBPUM_CMD_GET_LMP_FEATURES : Wrong Rank"));
}

// The features go to the trace in force as four 16-bit words of code 124, the bytes in memory
// order; without a trace they are not traced.
TEST_F(KernelEvents, TheFeaturesGoToTheTraceInForce)
{
    static const BLT_PUM_TRACE recording = {[](uint8_t id, const uint16_t *values, uint16_t count) {
        azurn_testing::record_call("extiU16 %u %u 0x%04x 0x%04x", id, count, values[0], values[3]);
    }};
    const uint8_t features[8] = {0x01, 0x02, 0, 0, 0, 0, 0x07, 0x80};
    memcpy(BtHHost.localFeatures, features, sizeof features);
    azurn_testing::clear_layer_calls();
    {
        const azurn_testing::ScopedRecord<BLT_PUM_TRACE> trace(BLT_PUM_RegisterTrace, BLT_PUM_Trace,
                                                               &recording);
        main(MBPUM_CMD_GET_LMP_FEATURES, 255);
    }
    EXPECT_EQ(azurn_testing::take_layer_calls(),
              std::vector<std::string>{"extiU16 124 4 0x0201 0x8007"});
    log_capture::Device::at().clear();
    const azurn_testing::ScopedRecord<BLT_PUM_TRACE> none(BLT_PUM_RegisterTrace, BLT_PUM_Trace,
                                                          nullptr);
    main(MBPUM_CMD_GET_LMP_FEATURES, 255);
    EXPECT_TRUE(feature_traces().empty());
    EXPECT_TRUE(azurn_testing::layer_calls().empty());
}

TEST_F(KernelEvents, EachClassGoesToItsProcessor)
{
    struct Case {
        uint32_t msgId;
        std::optional<StartNote> heard; // what the processor notifies, if the case reads it
        const char *line;               // logged by the processor, or null
    };
    // An accepted service (key 3: class 3 of user 0) of a user without a link is refused, and
    // the answer frees its parked low-layer reference.
    const Case cases[] = {
        {MBT_ACL_DISCONN_OK, std::nullopt, "Unable to find user object"},
        {MBT_AUDIO_SCOCONN_ERROR, std::nullopt, nullptr},
        {MBPUM_CMD_STORE_USER, std::nullopt, nullptr},
        {MBPUM_CMD_START_INQUIRY, std::nullopt, nullptr},
        {MBPUM_CMD_SERVICE_ACCEPTED, StartNote{MBPUM_EVT_USER_SERVICE_REJECT, 3}, nullptr},
    };
    cBLTPUMAcceptServiceLowLayerParam[0][3] = 7;
    for (const Case &c : cases) {
        SCOPED_TRACE(c.msgId);
        azurn_testing::log_clear();
        start_heard.clear();
        main(c.msgId, 3);
        if (c.heard) {
            EXPECT_EQ(notes(), std::vector<StartNote>{*c.heard});
        }
        if (c.line != nullptr) {
            EXPECT_TRUE(azurn_testing::logged("BT_USERMNGT", c.line));
        }
        EXPECT_FALSE(azurn_testing::logged("BT_USERMNGT", "BPUM default case")) << "handled";
    }
    EXPECT_EQ(cBLTPUMAcceptServiceLowLayerParam[0][3], BLT_PUM_NO_LOW_LAYER_REF);
    EXPECT_TRUE(fake_.wait_command(0x0401, std::chrono::seconds(10))) << "the inquiry started";
    azurn_testing::log_clear();
    start_heard.clear();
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

// The values a process starts with, and then ones no later case expects.
TEST(Configuration, ValuesOutOfRangeAreReportedAndStored)
{
    testing_board::in_fresh_process([] {
        azurn_testing::log_clear();
        EXPECT_EQ(BLT_PUM_GetSimplePairingIOcapability(), BLT_PUM_DISPLAY_YESNO);
        AZURN_CFG_BT_Set_SimplePairingIOcapability(BLT_PUM_NOINPUT_NOOUTPUT);
        EXPECT_EQ(BLT_PUM_GetSimplePairingIOcapability(), BLT_PUM_NOINPUT_NOOUTPUT);
        EXPECT_FALSE(testing_drivers::logged_containing("BT_LOG", "iocapa"));
        AZURN_CFG_BT_Set_SimplePairingIOcapability(4);
        EXPECT_TRUE(
            testing_drivers::logged_containing("BT_LOG", "iocapa <= BLT_PUM_NOINPUT_NOOUTPUT"));
        EXPECT_EQ(BLT_PUM_GetSimplePairingIOcapability(), 4);
        EXPECT_EQ(BLT_PUM_IsRoleSwitchPolicyAllowed(), 1u);
        AZURN_CFG_BT_Set_AutoRoleSwitch(5);
        EXPECT_EQ(BLT_PUM_IsRoleSwitchPolicyAllowed(), 0u);
        // The mode goes to the HCI layer's start-up, before any link (its low bit, marked wanted).
        const int32_t links = BtHConnCount;
        BtHConnCount = -1;
        AZURN_CFG_BT_Set_SimplePairingMode(1);
        EXPECT_EQ(BtHStartUp.simplePairingWanted, 0x81);
        AZURN_CFG_BT_Set_SimplePairingMode(2);
        EXPECT_EQ(BtHStartUp.simplePairingWanted, 0x80);
        BtHConnCount = links;
        EXPECT_TRUE(testing_drivers::logged_containing("BT_LOG", "(mode == 1) || (mode == 0)"));
        // The flag goes to the L2CAP service rows of the entry, and only to those.
        const auto flags = [] {
            std::vector<uint8_t> out;
            for (const BtL_PSMSettings &row : BtL_PSMsettings)
                out.push_back(row.upperLayerAck);
            return out;
        };
        const std::vector<uint8_t> before = flags();
        AZURN_CFG_BT_SetRequirementOfUpperLayerAck(3, 1);
        EXPECT_EQ(flags(), before) << "no service of entry 3";
        for (size_t i = 0; i < std::size(BtL_PSMsettings); ++i) {
            SCOPED_TRACE(i);
            std::vector<uint8_t> expected = before;
            expected[i] = 1;
            AZURN_CFG_BT_SetRequirementOfUpperLayerAck(BtL_PSMsettings[i].serviceId, 1);
            EXPECT_EQ(flags(), expected);
            AZURN_CFG_BT_SetRequirementOfUpperLayerAck(BtL_PSMsettings[i].serviceId, before[i]);
        }
    });
}

} // namespace
