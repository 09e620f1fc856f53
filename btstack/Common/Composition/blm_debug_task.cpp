/*
 * Carries out debug commands sent from the trace tool. BLM_Debug_TQMXInterpreter copies a
 * command's 16-bit units into one shared buffer, and BLM_Debug_DebugTask picks the action by
 * number, with the helpers reading their arguments from that buffer. A command that is not handled
 * here is turned into byte text in the same buffer and posted to the user manager. The buffer
 * holds one command at a time, so the next one with units overwrites it.
 */
#include "azurn_init.h"
#include "azurn_log.h"
#include "azurn_msgs.h"
#include "blm_debug.h"
#include "blm_user.h"
#include "blt_pum.h"
#include "bt_hci_broadcom.h"
#include "bt_hci_interface.h"
#include "bt_hci_pairing.h"
#include "bt_hci_scan.h"
#include "bt_hci_security.h"
#include "bt_l2cap_log.h"
#include "btk_buf.h"
#include "bto_conn.h"
#include "bto_debug.h"
#include "tqmx/trace_link.h"
#include "uart_rt.h"

#include "ozl/supervis.h"
#include "ozl/sup_system.h"

#include <algorithm>
#include <cstring>

extern "C" {
uint16_t BLMDebugExchangeString[BLM_DEBUG_EXCHANGE_UNITS];
// Counts the units of the last command. The readers go by it, not by the terminating 0.
uint16_t BLMDebugExchangeStringLength;
}

namespace
{

// Added to the tool's 16-bit number, so a command can name messages 0x3000000 to 0x300FFFF only.
const uint32_t message_base = 0x3000000;
const uint32_t stack_start = 0x1000001;
const uint32_t pin_max = 16;
const uint32_t passkey_digits = 6;
const uint8_t phonebook_count_id = 2;

// Units past the command's end read as 0. This gives short commands defined arguments and hides
// what a longer, earlier command left in the buffer.
uint16_t unit(uint32_t n)
{
    return n < BLMDebugExchangeStringLength ? BLMDebugExchangeString[n] : 0;
}

uint8_t unit_byte(uint32_t n)
{
    return static_cast<uint8_t>(unit(n));
}

// A unit read as one decimal digit; anything else counts 0.
uint32_t digit(uint32_t n)
{
    const uint16_t u = unit(n);
    return u >= '0' && u <= '9' ? u - '0' : 0;
}

// Units first to first + count - 1 as a little-endian number, one byte each.
uint32_t le_units(uint32_t first, uint32_t count)
{
    uint32_t v = 0;
    // Runs from the last unit down, so the first ends up lowest: units 0x41, 0x42, 0x43, 0x44 give
    // 0x44434241.
    for (uint32_t i = count; i-- > 0;)
        v = v << 8 | unit_byte(first + i);
    return v;
}

void log_name(const char *name)
{
    OZL_LOG(rt_post, SUP_LOG_INFO, "%.*s", static_cast<int>(std::strlen(name)), name);
}

void log_value(uint32_t value)
{
    OZL_LOG(rt_post, SUP_LOG_INFO, "0x%04x ", static_cast<unsigned>(value));
}

void post_to_user_manager(uint32_t message, uint32_t parameter)
{
    sup_post_message(BPUM, message, parameter);
}

// Null when the handle has no RAM user; callers must test for it before using the address.
const uint8_t *address_of(uint8_t user)
{
    return BLM_USER_GetRamUser(user) != nullptr ? BLM_USER_Get_BDAddr(user) : nullptr;
}

void set_local_name_words(void)
{
    OZL_LOG(rt_post, SUP_LOG_INFO, "BCM Settings Update");
    static const struct {
        uint32_t address;
        uint32_t first, count;
    } words[] = {{0x8025C, 0, 4}, {0x80260, 4, 4}, {0x80264, 8, 4}, {0x80268, 12, 3}};
    for (const auto &w : words)
        BtH_Broadcom_Peek_Poke(5, 0, w.address, le_units(w.first, w.count));
}

void pairing_rejected(uint8_t user)
{
    const uint8_t *address = address_of(user);
    if (address == nullptr) {
        OZL_LOG(rt_post, SUP_LOG_INFO, "MBPUM_CMD_PAIRING_REJECTED INVALID");
        return;
    }
    // With a pairing mode set for this address the refusal goes out as a "no" to the confirmation,
    // otherwise as a plain rejection.
    post_to_user_manager(BtH_GetPairingMode(address) != 0 ? MBPUM_CMD_USER_CONFIRMATION_NO
                                                          : MBPUM_CMD_PAIRING_REJECTED,
                         user);
}

// The passkey and PIN are secrets: only the command's name reaches the log.
void enter_pin_passkey(uint8_t user)
{
    log_name("MBPUM_CMD_ENTER_PINPASSKEY");
    // The same units serve as passkey and as PIN, and both are stored. The passkey takes exactly
    // six digits, with missing ones counting 0: "12" gives 120000 and "001234" gives 1234.
    uint32_t value = 0;
    for (uint32_t i = 0; i < passkey_digits; ++i)
        value = value * 10 + digit(i);
    BLM_USER_SetPairingNumericValue(user, value);
    char pin[pin_max + 1];
    // At most 16 characters are taken; the array has one more for the terminator.
    const uint32_t n = std::min<uint32_t>(BLMDebugExchangeStringLength, pin_max);
    for (uint32_t i = 0; i < n; ++i)
        pin[i] = static_cast<char>(unit_byte(i));
    pin[n] = 0;
    BLM_USER_SetPinCode(user, pin);
    post_to_user_manager(MBPUM_CMD_PAIRING_ACCEPTED, user);
}

void store_discovered_address(void)
{
    log_name("MBPUM_CMD_STORE_BDADDR_IN_DISCOVERYTAB");
    for (uint32_t i = 0; i < 6; ++i)
        BLTDiscoveryTab.address[i] = unit_byte(i);
    // Printed as three 16-bit groups, low byte first: bytes 0x11, 0x22 show as 2211. The table
    // keeps the bytes in the order received.
    const uint8_t *a = BLTDiscoveryTab.address;
    sup_printf("Bdaddr : %x : %x : %x\n", a[0] | a[1] << 8, a[2] | a[3] << 8, a[4] | a[5] << 8);
    post_to_user_manager(MBPUM_CMD_START_DISCOVERED_USER, 0);
}

void pairing_pincode(uint8_t user)
{
    // Unit 0 switches manual acceptance, unit 1 is the PIN length and the PIN starts at unit 2.
    // With manual acceptance on, the stored PIN is left alone.
    const uint16_t manual = unit(0);
    OZL_LOG(rt_post, SUP_LOG_INFO, "Set manual accept pairing %s", manual != 0 ? "ON" : "OFF");
    if (manual == 0) {
        char pin[pin_max + 1];
        // The length comes from the command, so it is limited to what the array holds. Places
        // beyond the units sent become '0': units 0, 4, '1', '2' give "1200".
        const uint32_t n = std::min<uint32_t>(unit(1), pin_max);
        for (uint32_t i = 0; i < n; ++i)
            pin[i] =
                i + 2 < BLMDebugExchangeStringLength ? static_cast<char>(unit_byte(i + 2)) : '0';
        pin[n] = 0;
        BLM_USER_SetPinCode(user, pin);
    }
    BLT_PUM_Notify(MBPUM_CMD_PAIRING_ACCEPTED, manual);
}

// 1 handled, 0 for a command of an older tool.
uint32_t obex(void)
{
    const uint8_t sub = unit_byte(0);
    if (sub == 0) {
        BtO_DEBUG_ConnectionSlots();
        return 1;
    }
    // Subcommands other than 0 and 1 are ignored but count as handled.
    if (sub != 1)
        return 1;
    // Integer division makes 6 units the minimum: 5 / 2 is 2 and is refused.
    if (BLMDebugExchangeStringLength / 2 < 3) {
        AZURN_LOG_AT(rt_post, SUP_LOG_WARN,
                     "OBEX TQMX: Incompatible Command (Incompatible TQMX version)");
        // The 0 makes BLM_Debug_TQMXInterpreter pass the command on to the user manager.
        return 0;
    }
    const uint8_t connection = unit_byte(1);
    // The number comes from the tool and indexes BtOConn below, so it is checked first.
    if (connection >= BTO_MAX_CONN) {
        AZURN_LOG_AT(rt_post, SUP_LOG_WARN, "OBEX TQMX: Invalid ConnID");
        return 1;
    }
    BtOConn[connection].srmSupported = unit_byte(2) != 0;
    OZL_LOG(rt_post, SUP_LOG_INFO, "OBEX TQMX: Setting SRM Support for Connection %d to %s",
            connection, BtOConn[connection].srmSupported ? "TRUE" : "FALSE");
    return 1;
}

// Logs why a command has no effect in this build. The callers still return 1, so it is not passed
// on.
void not_built(const char *text)
{
    AZURN_LOG_AT(rt_post, SUP_LOG_ERR, "%s", text);
}

} // namespace

extern "C" {

void BLM_Debug_TQMXInterpreter(uint16_t number, uint8_t parameter, const uint16_t *units,
                               uint16_t count)
{
    // One unit is kept back for the terminator; longer commands are cut without notice.
    const uint16_t kept = std::min<uint16_t>(count, BLM_DEBUG_EXCHANGE_UNITS - 1);
    BLMDebugExchangeStringLength = kept;
    // An empty command leaves units unread, so the pointer does not matter then; only the length
    // tells that the old buffer content is void.
    if (kept != 0) {
        // memmove, because units may point into the exchange buffer itself.
        std::memmove(BLMDebugExchangeString, units, kept * sizeof(uint16_t));
        BLMDebugExchangeString[kept] = 0;
    }
    if (BLM_Debug_DebugTask(number, parameter) != 0)
        return;
    // Narrowed in place: byte i never lies past unit i, which is read first.
    auto *text = reinterpret_cast<uint8_t *>(BLMDebugExchangeString);
    for (uint32_t i = 0; i < kept; ++i)
        text[i] = static_cast<uint8_t>(BLMDebugExchangeString[i]);
    text[kept] = 0;
    // The message carries only the number and the parameter; the text stays in the shared buffer
    // for the receiver.
    post_to_user_manager(message_base + number, parameter);
}

// Returns 1 when the command is done with and 0 when the interpreter should post it to the user
// manager. Arguments come from the exchange buffer, so it must be filled first.
uint32_t BLM_Debug_DebugTask(uint16_t number, uint8_t parameter)
{
    const uint8_t user = parameter;
    switch (message_base + number) {
    case MBAPI_CMD_SETLOCALNAME:
        set_local_name_words();
        return 1;
    case MBPUM_CMD_PAIRING_REJECTED:
        pairing_rejected(user);
        return 1;
    case MBPUM_CMD_SET_IOCAPA:
        log_name("MBPUM_CMD_SET_IOCAPA");
        log_value(unit(0));
        AZURN_CFG_BT_Set_SimplePairingIOcapability(unit_byte(0));
        return 1;
    case MBPUM_CMD_ENTER_PINPASSKEY:
        enter_pin_passkey(user);
        return 1;
    case MBPUM_CMD_SET_DEBUGMODE:
        // Posted here with unit 0 as the parameter; returning 1 keeps the interpreter from posting
        // it again with its own parameter.
        post_to_user_manager(MBPUM_CMD_SET_DEBUGMODE, unit(0));
        return 1;
    case MBPUM_CMD_GET_STORED_USER_LIST:
        RT_Post_RegUserList();
        return 1;
    case MBPUM_CMD_GET_CURRENT_USER_LIST:
        RT_Post_BLUserList();
        return 1;
    case MBPUM_CMD_STORE_BDADDR_IN_DISCOVERYTAB:
        store_discovered_address();
        return 1;
    case MBPUM_CMD_PB_GET_ENTRIES_COUNT:
        BLM_Debug_GetPhonebookEntriesCount(user);
        return 1;
    case MBPUM_CMD_PB_GET_ENTRY:
        BLM_Debug_GetPhonebookEntry();
        return 1;
    case MBPUM_CMD_SWITCHRTFLOW:
        UARTRT_SwitchTransmission();
        return 1;
    case MBPUM_CMD_DIALOG_RES:
        BLM_Debug_DialogRes(BLMDebugExchangeString, BLMDebugExchangeStringLength);
        return 1;
    case MBPUM_CMD_DIALOG_IND:
        BLM_Debug_DialogInd(BLMDebugExchangeString, BLMDebugExchangeStringLength);
        return 1;
    case MBPUM_CMD_SET_AUTH:
        log_name("MBPUM_CMD_SET_AUTH");
        log_value(unit(0));
        BtK_SM_EnableAuth(unit(0) != 0);
        return 1;
    case MBPUM_CMD_SET_MODE:
        log_name("MBPUM_CMD_SET_MODE");
        log_value(unit(0));
        BtH_SetDiscMode(unit(0));
        return 1;
    case MBPUM_CMD_SET_AUTO_ROLL_SWITCH:
        log_name("MBPUM_CMD_SET_AUTO_ROLL_SWITCH");
        log_value(unit(0));
        AZURN_CFG_BT_Set_AutoRoleSwitch(unit(0));
        return 1;
    case MBTEL_CMD_START_USER:
        // Nothing to do, but returning 1 keeps the command from the user manager.
        return 1;
    case MSTREAMING_EVT_AVRCP_METADATA_RESPONSE_RCV:
        BLM_Debug_AVRCP_Metadata();
        return 1;
    case MSMS_READ_CMD:
        not_built("you must define SMS_DEBUG to use this tool");
        return 1;
    case MBNEP_SHUTDOWN_OK:
        not_built("you must define PAN_DEBUG to use this tool");
        return 1;
    case MTQMX_CMD_SHOWBUFSTATS:
        BtK_Buf_ShowStats();
        BtK_Buf_WhoIsMissing();
        return 1;
    case MTQMX_CMD_SHOWL2CAPSTRUCTS:
        BtL_ShowStructs();
        return 1;
    case MTQMX_CMD_MAP:
    case MTQMX_CMD_MAP_BROWSE:
        not_built("Not supported anymore");
        return 1;
    case MTQMX_CMD_PBAP:
        BLM_Debug_PBAPIntf();
        return 1;
    case MTQMX_CMD_OPP:
        not_built("undefined AZURN_SUPPORT_OPP_CLIENT_EXAMPLE & AZURN_SUPPORT_OPP_CLIENT_BLOCK");
        return 1;
    case MTQMX_CMD_FTP:
        not_built("undefined AZURN_SUPPORT_OBEX_FTP_CLIENT_TEST_BLOCK & "
                  "AZURN_SUPPORT_OBEX_FTP_CLIENT_BLOCK");
        return 1;
    case MTQMX_CMD_L2CAP:
        not_built("you must define AZURN_SUPPORT_GENERIC_BLOCK to use this tool");
        return 1;
    case MTQMX_CMD_OBEX:
        return obex();
    case MTQMX_CMD_SYNC:
        not_built("you must define BLT_SYNC_DEBUG to use this tool");
        return 1;
    case MTQMX_CMD_PAIRING_AUTHENTICATE: {
        // One decimal digit, 0 to 9; a missing or other character counts as 0.
        const uint32_t requirement = digit(0);
        OZL_LOG(rt_post, SUP_LOG_INFO, "SET AUTHENTICATION");
        log_value(requirement);
        if (const uint8_t *address = address_of(user))
            BtH_RequestAuthentication(address, static_cast<uint8_t>(requirement), 255);
        return 1;
    }
    case MTQMX_CMD_PAIRING_ENCRYPT: {
        OZL_LOG(rt_post, SUP_LOG_INFO, "SET ENCRYPTION");
        log_value(digit(0));
        const uint8_t *address = address_of(user);
        // Encryption is requested only at security level 1. The digit is logged but does not
        // affect the choice.
        if (address != nullptr && BtH_GetSecurityLevel(address) == 1)
            BtH_SetEncryption(address, 1);
        return 1;
    }
    case MTQMX_CMD_PAIRING_PINCODE:
        pairing_pincode(user);
        return 1;
    case MTQMX_CMD_AZURN_RESTART:
        // This message lies outside the range a command number can reach, so the restart needs its
        // own case.
        post_to_user_manager(stack_start, 1);
        return 1;
    default:
        return 0;
    }
}

// Answers with a count of zero in two bytes, whichever user is asked for.
void BLM_Debug_GetPhonebookEntriesCount(uint16_t)
{
    static const uint8_t none[2] = {0, 0};
    RT_Post_Exti_Message(phonebook_count_id, none, sizeof none);
}

void BLM_Debug_GetPhonebookEntry(void) {}
void BLM_Debug_PBAPIntf(void) {}
void BLM_Debug_AVRCP_Metadata(void) {}

} // extern "C"
