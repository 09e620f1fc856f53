// LE GAP scanning's bench: the module initialised over the stack, the scan commands the
// controller got (it takes LE Set Scan Enable without completing it: the cases confirm or
// refuse them), reports handed in as HCI hands them and the found devices the scan callback
// received.
#pragma once

#include "BLE_GAP.h"
#include "BLE_GAP_Context.h"
#include "BLE_SM.h"
#include "BLE_User.h"
#include "azurn_msgs.h"
#include "bt_hci_host.h"
#include "btk_buf.h"
#include "byte_fields.h"
#include "fake_controller.h"
#include "le_peer.h"
#include "eventually.h"
#include "platform_threads.h"
#include "stack_log.h"
#include "recorded_calls.h"
#include "vantordb/object_store.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

namespace scan_bench
{

using azurn_testing::ad_structure;
using azurn_testing::AdvertisingReport;
using azurn_testing::Bytes;

// The found devices the scan callback received, in order.
std::vector<BLE_GAP_FOUND_DEVICE> &found();
uint32_t on_found(BLE_GAP_FOUND_DEVICE *device);

inline AdvertisingReport report(uint8_t last, const Bytes &data, int8_t rssi = -60,
                                uint8_t type = 0)
{
    AdvertisingReport r;
    r.type = type;
    r.address[0] = last;
    r.address[5] = 0xC0;
    r.data = data;
    r.rssi = rssi;
    return r;
}
// A bonded LE user of that handle whose peer gave its identity resolving key, as the store
// keeps one; the LE users are loaded again from the store.
inline void bonded_user(uint16_t user, const uint8_t *irk)
{
    BLE_USER_RECORD r{};
    r.objectType = VANTORDB_LE_USER_TYPE;
    r.objectNumber = static_cast<uint32_t>(user - BLE_USER_FIRST_HANDLE);
    r.recordSize = sizeof r;
    r.address = BLE_GAP_ADDRESS{{0x0B, 0x0B, 0x0B, 0x0B, 0x0B, 0x0B}, 0};
    memcpy(r.pairing.peer.irk, irk, sizeof r.pairing.peer.irk);
    r.pairing.peer.keys = BLE_SM_KEY_IRK;
    ASSERT_EQ(vantordb_plant(&r, sizeof r, 0xFFFF), 1);
    BLE_User_Init();
}
// A resolvable private address of the key, its random part (most significant first) the
// three bytes given, made by the Security Manager's own computation.
inline BLE_GAP_ADDRESS resolvable_address(const uint8_t *irk, uint8_t r0, uint8_t r1, uint8_t r2)
{
    BLE_SM_SetIrk(irk);
    uint8_t prand[3] = {r0, r1, r2};
    BLE_GAP_ADDRESS out{};
    BLE_SM_ComputeRPA(&out, prand);
    return out;
}
inline Bytes flags(uint8_t value = 0x06)
{
    return ad_structure(0x01, {value});
}
using azurn_testing::cat;

class ScanBench : public ::testing::Test
{
  protected:
    void SetUp() override
    {
        fake_.script(kSetScanEnable, azurn_testing::Script::command_status(0));
        fake_.script(kCreateConnection, azurn_testing::Script::command_status(0));
        ASSERT_TRUE(azurn_testing::start_le_users(fake_));
        BLE_GAP_SetScanningCb(on_found);
        clear_commands();
        found().clear();
        azurn_testing::clear_le_module_messages();
        azurn_testing::log_clear();
    }
    void TearDown() override
    {
        BLE_GAP_Destroy();
        BtHHost.mainState = BTH_MAINST_IDLE;
    }
    void enabled()
    {
        ASSERT_EQ(BLE_GAP_StartScanning(), 0u);
        BLE_GAP_ScanModeChangedCb(0);
        ASSERT_EQ(BleGapContext.scanState, 19u);
        clear_commands();
    }
    // The scan commands and LE Create Connections the controller got since the last clear, in
    // order, once every command sent before reached it: "enable 1 0", "params 1 16 8 1 0",
    // "connect <first and last address bytes> <address type>".
    std::vector<std::string> commands() const
    {
        EXPECT_TRUE(azurn_testing::commands_delivered(fake_));
        std::vector<std::string> out;
        char text[80];
        for (const azurn_testing::HciRecord &r : fake_.records(cleared_)) {
            if (r.dir != azurn_testing::HciRecord::Dir::ToController ||
                r.kind != azurn_testing::HciRecord::Kind::Command || r.bytes.size() < 4)
                continue;
            const Bytes p(r.bytes.begin() + 4, r.bytes.end());
            if (r.opcode == kSetScanEnable && p.size() == 2)
                snprintf(text, sizeof text, "enable %u %u", p[0], p[1]);
            else if (r.opcode == kSetScanParameters && p.size() == 7)
                snprintf(text, sizeof text, "params %u %u %u %u %u", p[0], p[1] | p[2] << 8,
                         p[3] | p[4] << 8, p[5], p[6]);
            else if (r.opcode == kCreateConnection && p.size() == 25)
                snprintf(text, sizeof text, "connect %02x %02x %u", p[6], p[11], p[5]);
            else
                continue;
            out.emplace_back(text);
        }
        return out;
    }
    void clear_commands()
    {
        EXPECT_TRUE(azurn_testing::commands_delivered(fake_));
        cleared_ = fake_.records().size();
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
    static bool logged(const std::string &part)
    {
        return testing_drivers::logged_containing("BT_BLE_GAP", part);
    }

    static constexpr uint16_t kSetScanParameters = 0x200B;
    static constexpr uint16_t kSetScanEnable = 0x200C;
    static constexpr uint16_t kCreateConnection = 0x200D;
    azurn_testing::FakeController fake_;
    size_t cleared_ = 0;
};

} // namespace scan_bench
