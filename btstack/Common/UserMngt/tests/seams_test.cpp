/*
 * Checks that the stack's start check notices a missing registration between its layers. A table
 * pairs the name of each checked record with a function that removes it, runs a body and puts it
 * back. One case compares the table with the names the stack lists; the other starts the stack
 * once, then removes one record at a time and expects BLT_PUM_CheckSeams() to return 0 and log one
 * line with that name. Every removal has to be undone before the next row, because the check looks
 * at all the records together.
 */
#include "azurn_app_notify.h"
#include "azurn_assert_capture.h"
#include "azurn_msgs.h"
#include "blm_did_links.h"
#include "blm_did_sdp_readers.h"
#include "blm_did_users.h"
#include "blt_pum.h"
#include "blt_pum_seams.h"
#include "boot_bench.h"
#include "BLE_GAP_GattService.h"
#include "BLE_SM_GattClient.h"
#include "BLE_User_AttBearer.h"
#include "blm_gatt_services.h"
#include "blt_pum_task_stops.h"
#include "blt_pum_trace.h"
#include "bt_att_gatt_client.h"
#include "bt_att_gatt_server.h"
#include "bt_hci_le_events.h"
#include "bt_hci_le_security_events.h"
#include "bt_hci_link_events.h"
#include "bt_hci_qos_events.h"
#include "bt_hci_user_policy.h"
#include "bt_l2cap.h"
#include "bt_l2cap_fixed_channels.h"
#include "bt_l2cap_forbidden_services.h"
#include "bt_l2cap_le_host.h"
#include "bt_l2cap_psm_connect.h"
#include "bt_l2cap_qos_events.h"
#include "bt_l2cap_ul_security.h"
#include "bt_sdp_hidden_channel.h"
#include "bt_sdp_trace.h"
#include "bto_transport.h"
#include "eventually.h"
#include "scoped_record.h"
#include "stack_log.h"
#include "uart_bt_hcidump_channels.h"
#include "uart_bt_receiver.h"

#include <gtest/gtest.h>

#include <atomic>
#include <functional>
#include <string>
#include <vector>

namespace
{

// Atomic because the stack's callback sets it while the test thread polls it. It is not reset, so
// it can announce only one start per process.
std::atomic<bool> started{false};

void application(uint32_t, uint32_t, uint32_t msgId, BLT_PUM_PARAM, void *, uint32_t)
{
    if (msgId == MBPUM_EVT_AZURN_START_COMPLETE)
        started = true;
}

// Runs body with one record removed, and puts it back.
using Without = std::function<void(const std::function<void()> &body)>;

// Both function pointers must name the same record type T, which is deduced from them. They are
// captured by value, so the returned function stays usable after this call.
template <typename T> Without without(void (*register_fn)(const T *), const T *(*getter)())
{
    return [register_fn, getter](const std::function<void()> &body) {
        // Registers null for the lifetime of this object; the earlier record comes back when the
        // scope ends, after body has run.
        azurn_testing::ScopedRecord<T> gone(register_fn, getter, nullptr);
        body();
    };
}

// The row of one fixed channel removed, and put back.
Without without_channel(uint16_t cid)
{
    return [cid](const std::function<void()> &body) {
        // The row is fetched before its removal, since the same pointer is needed to register it
        // again. body has to return normally, because the row goes back in the statement after it.
        const BTL_FIXED_CHANNEL *row = BtL_FixedChannel(cid);
        BtL_RemoveFixedChannel(cid);
        body();
        BtL_RegisterFixedChannel(row);
    };
}

// The connect callback of one built-in PSM row removed, and put back.
Without without_psm(uint16_t psm)
{
    return [psm](const std::function<void()> &body) {
        const BtL_ConnectCB connect = BtL_PSMConnect(psm);
        // A null callback leaves the PSM's row in place and clears only its connect entry, so the
        // saved pointer is enough to restore it.
        BtL_RegisterPSMConnect(psm, nullptr);
        body();
        BtL_RegisterPSMConnect(psm, connect);
    };
}

// The name serves both as the stack's own name for the record and as part of the expected log
// line, so it must match the stack's text exactly.
struct Row {
    std::string name;
    Without remove;
};

// The order matters: the first case compares this table element by element with the stack's list.
// A record added to the start check needs a row here at the same position.
const std::vector<Row> &rows()
{
    // Built on the first call and kept for the rest of the process, so the returned reference
    // stays valid for both cases.
    static const std::vector<Row> all = {
        {"transport HCI receiver",
         without(UART_Bluetooth_RegisterReceiver, UART_Bluetooth_Receiver)},
        {"capture L2CAP channels",
         without(UART_Bt_Hcidump_RegisterChannels, UART_Bt_Hcidump_Channels)},
        {"capture flush of a failed check",
         without(Azurn_RegisterAssertCapture, Azurn_AssertCapture)},
        {"applications' notifications", without(Azurn_RegisterAppNotify, Azurn_AppNotify)},
        {"Device ID links", without(BLM_DID_RegisterLinks, BLM_DID_Links)},
        {"Device ID SDP readers", without(BLM_DID_RegisterSDPReaders, BLM_DID_SDPReaders)},
        {"Device ID users", without(BLM_DID_RegisterUsers, BLM_DID_Users)},
        {"HCI link events", without(BtH_RegisterLinkEvents, BtH_LinkEvents)},
        {"HCI QoS statistics", without(BtH_RegisterQosEvents, BtH_QosEvents)},
        {"HCI user policy", without(BtH_RegisterUserPolicy, BtH_UserPolicy)},
        {"HCI LE events", without(BtH_RegisterLEEvents, BtH_LEEvents)},
        {"HCI LE security events", without(BtH_RegisterLESecurityEvents, BtH_LESecurityEvents)},
        {"L2CAP ATT channel", without_channel(BTL_CID_ATT)},
        {"L2CAP LE signalling channel", without_channel(BTL_CID_LE_SIGNALING)},
        {"L2CAP Security Manager channel", without_channel(BTL_CID_SM)},
        {"L2CAP SDP connections", without_psm(BTL_PSM_SDP)},
        {"L2CAP RFCOMM connections", without_psm(BTL_PSM_RFCOMM)},
        {"L2CAP ATT connections", without_psm(BTL_PSM_ATT)},
        {"L2CAP LE host", without(BtL_RegisterLeHost, BtL_LeHost)},
        {"L2CAP upper-layer security", without(BtL_RegisterULSecurity, BtL_ULSecurity)},
        {"L2CAP QoS statistics", without(BtL_RegisterQosEvents, BtL_QosEvents)},
        {"L2CAP forbidden services", without(BtL_RegisterForbiddenServices, BtL_ForbiddenServices)},
        {"LE GAP GATT service", without(BLE_GAP_RegisterGattService, BLE_GAP_GattService)},
        {"Security Manager GATT client", without(BLE_SM_RegisterGattClient, BLE_SM_GattClient)},
        {"ATT GATT server", without(Bt_ATT_RegisterGattServer, Bt_ATT_GattServer)},
        {"ATT GATT client", without(Bt_ATT_RegisterGattClient, Bt_ATT_GattClient)},
        {"LE services", without(BLM_GATT_Service_RegisterServices, BLM_GATT_Service_Services)},
        {"OBEX RFCOMM transport", without(BtO_RegisterRfcommTransport, BtO_RfcommTransport)},
        {"OBEX L2CAP transport", without(BtO_RegisterL2capTransport, BtO_L2capTransport)},
        {"LE users ATT bearer", without(BLE_User_RegisterAttBearer, BLE_User_AttBearer)},
        {"SDP hidden server channel", without(BtS_RegisterHiddenChannel, BtS_HiddenChannel)},
        {"SDP trace", without(BtS_RegisterTrace, BtS_Trace)},
        {"user manager trace", without(BLT_PUM_RegisterTrace, BLT_PUM_Trace)},
        {"user manager task stops", without(BLT_PUM_RegisterTaskStops, BLT_PUM_TaskStops)},
    };
    return all;
}

// Collects all the matching lines, not just the first, so a caller can tell one report from
// several and see that there was none.
std::vector<std::string> not_registered_lines()
{
    std::vector<std::string> out;
    for (const std::string &line : azurn_testing::log_lines("BT_USERMNGT"))
        if (line.rfind("Azurn start: ", 0) == 0)
            out.push_back(line);
    return out;
}

} // namespace

// Needs no running stack: it compares names only. A missing, surplus, renamed or reordered row
// makes the two lists differ.
TEST(StackSeams, EveryRecordTheStartChecksHasACase)
{
    std::vector<std::string> checked;
    // The stack's list has no separate length; a null name marks its end.
    for (uint32_t i = 0; BLT_PUM_SeamName(i) != nullptr; ++i)
        checked.push_back(BLT_PUM_SeamName(i));
    std::vector<std::string> cased;
    for (const Row &row : rows())
        cased.push_back(row.name);
    EXPECT_EQ(checked, cased);
}

TEST(StackSeams, ARecordNotRegisteredFailsTheStartWithItsMessage)
{
    azurn_testing::FakeController fake;
    azurn_testing::start_stack(fake, application);
    ASSERT_TRUE(testing_board::eventually([] { return started.load(); }, 20000));
    // Drops what the start itself logged, so the empty result below speaks only for the check made
    // here.
    azurn_testing::log_clear();
    // The baseline: with all records in place the check returns 1 and logs nothing, so a later 0
    // comes from the row removed.
    EXPECT_EQ(BLT_PUM_CheckSeams(), 1u) << "the start registered every record";
    EXPECT_TRUE(not_registered_lines().empty());
    for (const Row &row : rows()) {
        SCOPED_TRACE(row.name);
        azurn_testing::log_clear();
        // The check runs while the record is gone; by the time remove() returns, the record is
        // registered again.
        row.remove([] { EXPECT_EQ(BLT_PUM_CheckSeams(), 0u); });
        const std::string line = "Azurn start: " + row.name + " not registered";
        // For the row "SDP trace" the only line must be "Azurn start: SDP trace not registered".
        // Comparing the whole list also fails if a second record is reported.
        EXPECT_EQ(not_registered_lines(), std::vector<std::string>{line});
        // Confirms the restoration before the next row; a record still missing would add its own
        // line to that row's result.
        EXPECT_EQ(BLT_PUM_CheckSeams(), 1u) << "put back";
    }
}
