/*
 * Checks the text that the event logger writes for an HCI event code and its values. A table gives
 * the manufacturer, the code, the values and the full expected line; every row sets the
 * manufacturer in the host record, clears the log and compares all that was logged. The
 * manufacturer matters because vendor commands and events are named per maker. The last test looks
 * the names up directly, without the logger.
 */
#include "bt_hci_company.h"
#include "bt_hci_evt_log.h"
#include "hci_bench.h"
#include "ozl/ozl_log.h"
#include "ozl/ozl_log_dyn.h"

#include <gtest/gtest.h>

namespace
{

class EventLog : public hci_bench::HciBench
{
  protected:
    // The manufacturer and the log level are global and outlast a test, so both are put back here.
    void TearDown() override
    {
        BtHHost.manufacturer = 0;
        ozl_log_dyn_set_level("BT_HCI", SUP_LOG_INFO);
        HciBench::TearDown();
    }
};

struct Line {
    const char *name;
    uint16_t manufacturer;
    uint8_t code;
    std::vector<uint32_t> values;
    const char *text;
};

// A vector cannot be spread over variable arguments, so there is one call for each count. The
// default branch reads v[3], so a row must hold one to four values.
void log_values(uint8_t code, const std::vector<uint32_t> &v)
{
    switch (v.size()) {
    case 1:
        BtH_Log_Evt(code, 0, 1, v[0]);
        break;
    case 2:
        BtH_Log_Evt(code, 0, 2, v[0], v[1]);
        break;
    case 3:
        BtH_Log_Evt(code, 0, 3, v[0], v[1], v[2]);
        break;
    default:
        BtH_Log_Evt(code, 0, 4, v[0], v[1], v[2], v[3]);
        break;
    }
}

TEST_F(EventLog, LinesByEventAndController)
{
    // The order of the values depends on the event: a connection passes handle, link type and
    // status, a disconnection adds the reason, and a command event passes opcode and status.
    // Unnamed codes are printed in hexadecimal without padding, so event 19 appears as 13 and
    // opcode 0x0C7F as C7F. A failed connection is logged without its handle.
    const Line lines[] = {
        {"status above the table",
         0,
         0x01,
         {0x3F},
         "HCI-0: BTH_EVT_INQUIRY_COMPLETE: ERR: UNKNOWN_ERROR"},
        {"last named status",
         0,
         0x01,
         {0x3E},
         "HCI-0: BTH_EVT_INQUIRY_COMPLETE: ERR: CONN_FAILED_TO_BE_ESTABLISHED"},
        {"unnamed event", 0, 0x24, {0}, "HCI-0: UNKNOWN_EVENT"},
        {"unnamed event, status", 0, 0x24, {0x0C}, "HCI-0: UNKNOWN_EVENT: ERR: CMD_DISALLOWED"},
        {"vendor name, Ericsson",
         BTH_MANUFACTURER_ERICSSON,
         0x0E,
         {0xFC58, 0},
         "HCI-0: BTH_EVT_COMMAND_COMPLETE: VANTOR_SCO_FORWARDING: OK"},
        {"no vendor name, CSR",
         BTH_MANUFACTURER_CSR,
         0x0E,
         {0xFC58, 0},
         "HCI-0: BTH_EVT_COMMAND_COMPLETE: CSR SPEFICIC OPCODE FC58: OK"},
        {"no vendor name, failed",
         BTH_MANUFACTURER_CSR,
         0x0F,
         {0xFC00, 0x12},
         "HCI-0: BTH_EVT_COMMAND_STATUS: CSR SPEFICIC OPCODE FC00 ERR: INV_HCI_CMD_PARM"},
        {"standard command", 0, 0x0E, {0x0C03, 0}, "HCI-0: BTH_EVT_COMMAND_COMPLETE: RESET: OK"},
        {"standard command failed",
         0,
         0x0F,
         {0x0405, 0x04},
         "HCI-0: BTH_EVT_COMMAND_STATUS: CREATE_CONNECTION: ERR: PAGE_TOUT"},
        {"NOP", 0, 0x0E, {0, 0}, "HCI-0: BTH_EVT_COMMAND_COMPLETE: NOP: OK"},
        {"unnamed opcode",
         0,
         0x0E,
         {0x0C7F, 0x01},
         "HCI-0: BTH_EVT_COMMAND_COMPLETE: OPCODE C7F ERR: UNK_HCI_CMD"},
        {"link type 5",
         0,
         0x03,
         {0x0001, 5, 0},
         "HCI-0: BTH_EVT_CONNECTION_COMPLETE: HND: 0x1 UNKNOWN OK"},
        {"connection failed",
         0,
         0x03,
         {0x0001, 1, 0x04},
         "HCI-0: BTH_EVT_CONNECTION_COMPLETE: (ACL) ERR: PAGE_TOUT"},
        {"disconnection",
         0,
         0x05,
         {0x0002, 2, 0, 0x13},
         "HCI-0: BTH_EVT_DISCONNECTION_COMPLETE: HND: 0x2 (eSCO) OK (REASON: OE_TERM_CONN_USER)"},
        {"encryption", 0, 0x08, {0x0003, 1}, "HCI-0: BTH_EVT_ENCRYPTION_CHANGE: HND: 0x3 - ON"},
        {"max slots",
         0,
         0x1B,
         {0x0004, 5},
         "HCI-0: BTH_EVT_MAX_SLOTS_CHANGE: HND: 0x4 - MAX_SLOTS: 5"},
        {"Infineon event",
         BTH_MANUFACTURER_INFINEON,
         0xFF,
         {18, 1},
         "HCI-0: BTH_EVT_MANUFACTURER_SPECIFIC: INFINEON_SET_UART_BAUDRATE_COMPLETE PARAM 1"},
        {"Infineon unnamed event",
         BTH_MANUFACTURER_INFINEON,
         0xFF,
         {19, 2},
         "HCI-0: BTH_EVT_MANUFACTURER_SPECIFIC: INFINEON EVENT 13 PARAM 2"},
        {"other vendor event",
         BTH_MANUFACTURER_BROADCOM,
         0xFF,
         {7, 3},
         "HCI-0: BTH_EVT_MANUFACTURER_SPECIFIC: BROADCOM EVENT 7 PARAM 3"},
        {"unknown maker event",
         0x1234,
         0xFF,
         {7, 3},
         "HCI-0: BTH_EVT_MANUFACTURER_SPECIFIC: MANUFACTURER EVENT 7 PARAM 3"},
    };
    for (const Line &l : lines) {
        SCOPED_TRACE(l.name);
        BtHHost.manufacturer = l.manufacturer;
        azurn_testing::log_clear();
        log_values(l.code, l.values);
        // Comparing the whole list also proves that an event gives exactly one line.
        EXPECT_EQ(azurn_testing::log_lines("BT_HCI"), std::vector<std::string>{l.text});
    }
}

TEST_F(EventLog, AWrongValueCountIsAssertedAndStillLogged)
{
    // Event 0x03 expects three values and is given a count of two; the mismatch is logged under
    // BT_LOG and does not stop the event's own line.
    BtH_Log_Evt(0x03, 0, 2, 0x0001u, 1u);
    EXPECT_TRUE(testing_drivers::logged_containing("BT_LOG", "3 == nbParam"));
    EXPECT_TRUE(
        azurn_testing::logged("BT_HCI", "HCI-0: BTH_EVT_CONNECTION_COMPLETE: HND: 0x1 (ACL) OK"));
}

TEST_F(EventLog, NothingBelowLevelThree)
{
    // At the warning level the line for a successful event is dropped; TearDown restores the info
    // level.
    ozl_log_dyn_set_level("BT_HCI", SUP_LOG_WARN);
    BtH_Log_Evt(0x01, 0, 1, 0u);
    EXPECT_TRUE(azurn_testing::log_lines("BT_HCI").empty());
}

TEST(CompanyIds, TheMakersOwnIdIsReservedByDefault)
{
    EXPECT_EQ(BTH_MANUFACTURER_VANTOR, 0xFFFF);
    EXPECT_STREQ(BtH_ManufacturerName(0xFFFF), "VANTOR");
    EXPECT_STREQ(BtH_ManufacturerName(48), "ST_MICRO");
    // Id 48 passes the driver check although its name is a different one, so that check and the
    // name lookup are separate questions.
    EXPECT_TRUE(BTH_IS_ERICSSON_DRIVER(48));
    EXPECT_FALSE(BTH_IS_ERICSSON_DRIVER(10));
    // The maker's names come with its id, not with 48.
    EXPECT_STREQ(BtH_CommandName(0xFC58, 0xFFFF), "VANTOR_SCO_FORWARDING");
    // The same opcode has no name under id 48, and the lookup then returns null, not a placeholder
    // text.
    EXPECT_EQ(BtH_CommandName(0xFC58, 48), nullptr);
}

} // namespace
