// LE GAP scanning's bench: the module initialised over the stack, the controller's scan
// commands recorded (the cases confirm or refuse them), reports handed in as HCI hands them
// and the found devices the scan callback received.
#pragma once

#include "BLE_GAP.h"
#include "BLE_GAP_Context.h"
#include "azurn_msgs.h"
#include "bt_hci_host.h"
#include "btk_buf.h"
#include "fake_controller.h"
#include "fake_layers.h"
#include "le_peer.h"
#include "eventually.h"
#include "platform_threads.h"

#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

namespace scan_bench
{

using azurn_testing::AdvertisingReport;
using azurn_testing::Bytes;
using azurn_testing::ad_structure;

// What the taps saw: "enable 1 0", "params 1 16 8 1 0", "connect <address bytes> <type>".
std::vector<std::string> commands();
void clear_commands();
// The found devices the scan callback received, in order.
std::vector<BLE_GAP_FOUND_DEVICE> &found();
uint32_t on_found(BLE_GAP_FOUND_DEVICE *device);

inline AdvertisingReport report(uint8_t last, const Bytes &data, int8_t rssi = -60, uint8_t type = 0)
{
    AdvertisingReport r;
    r.type = type;
    r.address[0] = last;
    r.address[5] = 0xC0;
    r.data = data;
    r.rssi = rssi;
    return r;
}
inline Bytes flags(uint8_t value = 0x06)
{
    return ad_structure(0x01, {value});
}
inline Bytes cat(Bytes a, const Bytes &b)
{
    a.insert(a.end(), b.begin(), b.end());
    return a;
}

class ScanBench : public ::testing::Test
{
  protected:
    void SetUp() override
    {
        ASSERT_GE(azurn_testing::start_le_stack(fake_), 0);
        BLE_GAP_Init();
        azurn_testing::set_le_user_answer(0xFFFF);
        BLE_GAP_SetScanningCb(on_found);
        clear_commands();
        found().clear();
        azurn_testing::clear_le_posts();
        testing_drivers::clear_log();
    }
    void TearDown() override
    {
        BLE_GAP_Destroy();
        BtHHost.mainState = BTH_MAINST_IDLE;
    }
    static void enabled()
    {
        ASSERT_EQ(BLE_GAP_StartScanning(), 0u);
        BLE_GAP_ScanModeChangedCb(0);
        ASSERT_EQ(BleGapContext.scanState, 19u);
        clear_commands();
    }
    static void deliver(const Bytes &event)
    {
        BLM_BUF *b = BtK_Buf_AllocEx(static_cast<uint32_t>(event.size()), 4);
        memcpy(b->b_datap, event.data(), event.size());
        b->b_datalen = static_cast<uint32_t>(event.size());
        BLE_GAP_ScanningResult_ProcessReport(b);
        BtK_Buf_FreeEx(b);
    }
    static void deliver(const std::vector<AdvertisingReport> &reports)
    {
        deliver(azurn_testing::advertising_report_event(reports));
    }
    static bool logged(const std::string &part) { return testing_drivers::logged_containing("BT_BLE_GAP", part); }

    azurn_testing::FakeController fake_;
};

} // namespace scan_bench
