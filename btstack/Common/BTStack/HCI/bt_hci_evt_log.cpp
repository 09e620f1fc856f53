/*
 * Turns Bluetooth HCI events into single readable log lines and supplies the name lookups behind
 * them. BtH_Log_Evt gathers the caller's variable arguments into a small zero-filled array, and
 * format picks a layout by event code, handing command events to command_line and vendor events to
 * vendor_line. Names come from constant tables searched by find, so nothing here is modified at
 * run time and the returned strings are literals that must not be freed. The meaning of each value
 * depends on its position, so a caller must pass the values in the order that format expects for
 * that event code. Vendor opcodes and vendor events also depend on the manufacturer reported by
 * BtH_GetManufacturer when the line is built.
 */
#include "bt_hci_evt_log.h"

#include "azurn_assert.h"
#include "azurn_log.h"
#include "bt_hci_cmd.h"
#include "bt_hci_company.h"
#include "bt_hci_opcodes.h"

#include <stdarg.h>
#include <stdio.h>

namespace
{

// One row of a lookup table. The 16-bit id is wide enough for the 8-bit event codes, the full
// command opcodes and the vendor sub-events, so one find serves them all.
struct Name {
    uint16_t id;
    const char *name;
};

// Keyed by HCI event code. The table has gaps, such as 0x24 to 0x2B, 0x3A and 0x54, and
// BtH_EventName turns a code in a gap into "UNKNOWN_EVENT". The order of the rows is free because
// the search is linear, but with a duplicate id only the first row would ever be found.
constexpr Name kEvents[] = {
    {0x01, "BTH_EVT_INQUIRY_COMPLETE"},
    {0x02, "BTH_EVT_INQUIRY_RESULT"},
    {0x03, "BTH_EVT_CONNECTION_COMPLETE"},
    {0x04, "BTH_EVT_CONNECTION_REQUEST"},
    {0x05, "BTH_EVT_DISCONNECTION_COMPLETE"},
    {0x06, "BTH_EVT_AUTHENTICATION_COMPLETE"},
    {0x07, "BTH_EVT_REMOTE_NAME_REQUEST_COMPLETE"},
    {0x08, "BTH_EVT_ENCRYPTION_CHANGE"},
    {0x09, "BTH_EVT_CHANGE_CONNECTION_LINK_KEY_COMPLETE"},
    {0x0A, "BTH_EVT_MASTER_LINK_KEY_COMPLETE"},
    {0x0B, "BTH_EVT_READ_REMOTE_SUPPORTED_FEATURES_COMPLETE"},
    {0x0C, "BTH_EVT_READ_REMOTE_VERSION_INFORMATION_COMPLETE"},
    {0x0D, "BTH_EVT_QOS_SETUP_COMPLETE"},
    {0x0E, "BTH_EVT_COMMAND_COMPLETE"},
    {0x0F, "BTH_EVT_COMMAND_STATUS"},
    {0x10, "BTH_EVT_HARDWARE_ERROR"},
    {0x11, "BTH_EVT_FLUSH_OCCURRED"},
    {0x12, "BTH_EVT_ROLE_CHANGE"},
    {0x13, "BTH_EVT_NUMBER_OF_COMPLETED_PACKETS"},
    {0x14, "BTH_EVT_MODE_CHANGE"},
    {0x15, "BTH_EVT_RETURN_LINK_KEYS"},
    {0x16, "BTH_EVT_PIN_CODE_REQUEST"},
    {0x17, "BTH_EVT_LINK_KEY_REQUEST"},
    {0x18, "BTH_EVT_LINK_KEY_NOTIFICATION"},
    {0x19, "BTH_EVT_LOOPBACK_COMMAND"},
    {0x1A, "BTH_EVT_DATA_BUFFER_OVERFLOW"},
    {0x1B, "BTH_EVT_MAX_SLOTS_CHANGE"},
    {0x1C, "BTH_EVT_READ_CLOCK_OFFSET_COMPLETE"},
    {0x1D, "BTH_EVT_CONNECTION_PACKET_TYPE_CHANGED"},
    {0x1E, "BTH_EVT_QOS_VIOLATION"},
    {0x1F, "BTH_EVT_PAGE_SCAN_MODE_CHANGE"},
    {0x20, "BTH_EVT_PAGE_SCAN_REPETITION_MODE_CHANGE"},
    {0x21, "BTH_EVT_FLOW_SPECIFICATION_COMPLETE"},
    {0x22, "BTH_EVT_INQUIRY_RES_WITH_RSSI"},
    {0x23, "BTH_EVT_READ_REMOTE_EXT_FEATURES_COMPLETE"},
    {0x2C, "BTH_EVT_SYNCHRONOUS_CONN_COMPLETE"},
    {0x2D, "BTH_EVT_SYNCHRONOUS_CONN_CHANGED"},
    {0x2E, "BTH_EVT_SNIFF_SUBRATING"},
    {0x2F, "BTH_EVT_EXTENDED_INQUIRY_RESULT"},
    {0x30, "BTH_EVT_ENCRYPTION_KEY_REFRESH_COMPLETE"},
    {0x31, "BTH_EVT_IO_CAPABILITY_REQUEST"},
    {0x32, "BTH_EVT_IO_CAPABILITY_RESPONSE"},
    {0x33, "BTH_EVT_USER_CONFIRMATION_REQUEST"},
    {0x34, "BTH_EVT_USER_PASSKEY_REQUEST"},
    {0x35, "BTH_EVT_REMOTE_OOB_DATA_REQUEST"},
    {0x36, "BTH_EVT_SIMPLE_PAIRING_COMPLETE"},
    {0x37, "BTH_EVT_USER_JUSTWORKS_REQUEST"},
    {0x38, "BTH_EVT_LSTO_CHANGED"},
    {0x39, "BTH_EVT_ENHANCED_FLUSH_COMPLETE"},
    {0x3B, "BTH_EVT_USER_PASSKEY_NOTIFICATION"},
    {0x3C, "BTH_EVT_KEYPRESS_NOTIFICATION"},
    {0x3D, "BTH_EVT_HOST_SUPPORTED_FEATURES"},
    {0x3E, "BTH_EVT_LE_META_EVENT"},
    {0x40, "BTH_EVT_PHYSICAL_LINK_COMPLETE"},
    {0x41, "BTH_EVT_CHANNEL_SELECTED"},
    {0x42, "BTH_EVT_DISCONNECTION_PHYSICAL_LINK_COMPLETE"},
    {0x43, "BTH_EVT_PHYSICAL_LINK_LOSS_WNG"},
    {0x44, "BTH_EVT_PHYSICAL_LINK_RECOVERY"},
    {0x45, "BTH_EVT_LOGICAL_LINK_COMPLETE"},
    {0x46, "BTH_EVT_DISCONNECTION_LOGICAL_LINK_COMPLETE"},
    {0x47, "BTH_EVT_FLOW_SPEC_MODIFY_COMPLETE"},
    {0x48, "BTH_EVT_NUMBER_OF_COMPLETED_DATA_BLOCKS"},
    {0x49, "BTH_EVT_AMP_START_TEST"},
    {0x4A, "BTH_EVT_AMP_TEST_END"},
    {0x4B, "BTH_EVT_AMP_RECEIVER_REPORT"},
    {0x4C, "BTH_EVT_SHORT_RANGE_MODE_CHANGE_COMPLETE"},
    {0x4D, "BTH_EVT_AMP_STATUS_CHANGE"},
    {0x4E, "BTH_EVT_TRIGGERED_CLOCK_CAPTURE"},
    {0x4F, "BTH_EVT_SYNCHRONIZATION_TRAIN_COMPLETE"},
    {0x50, "BTH_EVT_SYNCHRONIZATION_TRAIN_RECEIVED"},
    {0x51, "BTH_EVT_CONNECTIONLESS_SLAVE_BROADCAST_RECEIVE"},
    {0x52, "BTH_EVT_CONNECTIONLESS_SLAVE_BROADCAST_TIMEOUT"},
    {0x53, "BTH_EVT_SLAVE_PAGE_RESPONSE_TIMEOUT"},
    {0x55, "BTH_EVT_CONNECTIONLESS_SLAVE_BROADCAST_CHANNEL_MAP_CHANGE"},
    {0x56, "BTH_EVT_INQUIRY_RESPONSENOTIFICATION"},
    {0x57, "BTH_EVT_AUTENTICATED_PAYLOAD_TIMOUT_EXPIRED"},
    {0xFF, "BTH_EVT_MANUFACTURER_SPECIFIC"},
};

// Index: status - 1.
constexpr const char *kErrors[] = {
    "UNK_HCI_CMD",
    "NO_CONN",
    "HDW_FAIL",
    "PAGE_TOUT",
    "AUTH_FAIL",
    "KEY_MISS",
    "MEM_FULL",
    "CONN_TOUT",
    "MAX_NUM_OF_CONN",
    "MAX_NUM_SCO_CONN_DEV",
    "ACL_CONN_ALR_EXISTS",
    "CMD_DISALLOWED",
    "HOST_REJ_LIM_RES",
    "HOST_REJ_SEC_REA",
    "HOST_REJ_REM_DEV_ONLY_PERSONAL",
    "HOST_TOUT",
    "UNSUPP_FEAT_OR_PARM_VAL",
    "INV_HCI_CMD_PARM",
    "OE_TERM_CONN_USER",
    "OE_TERM_CONN_LOW_RES",
    "OE_TERM_CONN_ABOUT_POW_OFF",
    "CONN_TERM_BY_LOC_HOST",
    "REP_ATT",
    "PAIRING_NOT_ALLOWED",
    "UNK_LMP_PDU",
    "UNSUPP_REM_FEAT",
    "SCO_OFFS_REJ",
    "SCO_INT_REJ",
    "SCO_AIR_MODE_REJ",
    "INV_LMP_PARM",
    "UNSPECIFIED",
    "UNSUPP_LMP_PARM_VAL",
    "ROLE_CHG_NOT_ALLOWED",
    "LMP_RESP_TOUT",
    "LMP_ERR_XACTION_COLL",
    "LMP_PDU_NOT_ALLOWED",
    "ENCR_MODE_NOT_ACC",
    "UNIT_KEY_USED",
    "QOS_NOT_SUPP",
    "INSTANT_PASSED",
    "PAIRING_W_UNIT_KEY_NOT_SUPP",
    "DIFF_XACTION_COLL",
    "RESERVED2B",
    "QOS_UNACC_PARM",
    "QOS_REJ",
    "CHAN_CLASSIF_NOT_SUPP",
    "INSUFF_SEC",
    "PARM_OUT_OF_RANGE",
    "RESERVED31",
    "RS_PND",
    "RESERVED33",
    "RSRV_SLOT_VIOLATION",
    "RS_FAILED",
    "EXT_INQ_RSP_TOO_LARGE",
    "SSP_NOT_SUPP_BY_HOST",
    "HOST_BUSY_PAIRING",
    "CONN_REJ_NO_CHAN_FOUND",
    "CTRLR_BUSY",
    "UNACCEPTABLE_CONN_INTERVAL",
    "DIRECTED_ADVERTISING_TIMEOUT",
    "CONN_TERM_DUE_TO_MIC_FAILURE",
    "CONN_FAILED_TO_BE_ESTABLISHED",
};

// Keyed by the whole 16-bit opcode, which in HCI packs the group into the top six bits and the
// command into the low ten. For example 0x200D is group 8, command 0x0D, and 0x0C03 is group 3,
// command 3. Vendor group opcodes do not belong here: both lookups send them to vendor_name before
// this table is consulted.
constexpr Name kCommands[] = {
    {0x0401, "INQUIRY"},
    {0x0402, "INQUIRY_CANCEL"},
    {0x0403, "PERIODIC_INQUIRY_MODE"},
    {0x0404, "EXIT_PERIODIC_INQUIRY_MODE"},
    {0x0405, "CREATE_CONNECTION"},
    {0x0406, "DISCONNECT"},
    {0x0407, "ADD_SCO_CONNECTION"},
    {0x0408, "CREATE_CONNECTION_CANCEL"},
    {0x0409, "ACCEPT_CONNECTION_REQUEST"},
    {0x040A, "REJECT_CONNECTION_REQUEST"},
    {0x040B, "LINK_KEY_REQUEST_REPLY"},
    {0x040C, "LINK_KEY_REQUEST_NEGATIVE_REPLY"},
    {0x040D, "PIN_CODE_REQUEST_REPLY"},
    {0x040E, "PIN_CODE_REQUEST_NEGATIVE_REPLY"},
    {0x040F, "CHANGE_CONNECTION_PACKET_TYPE"},
    {0x0411, "AUTHENTICATION_REQUESTED"},
    {0x0413, "SET_CONNECTION_ENCRYPTION"},
    {0x0415, "CHANGE_CONNECTION_LINK_KEY"},
    {0x0417, "MASTER_LINK_KEY"},
    {0x0419, "REMOTE_NAME_REQUEST"},
    {0x041A, "REMOTE_NAME_REQUEST_CANCEL"},
    {0x041B, "READ_REMOTE_SUPPORTED_FEATURES"},
    {0x041C, "READ_REMOTE_EXTENDED_FEATURES"},
    {0x041D, "READ_REMOTE_VERSION_INFORMATION"},
    {0x041F, "READ_CLOCK_OFFSET"},
    {0x0420, "READ_LMP_HANDLE"},
    {0x0428, "SETUP_SYNCHRONOUS_CONNECTION"},
    {0x0429, "ACCEPT_SYNCHRONOUS_CONNECTION"},
    {0x042A, "REJECT_SYNCHRONOUS_CONNECTION"},
    {0x042C, "USER_CONFIRMATION_REQ_REPLY"},
    {0x042D, "USER_CONFIRMATION_REQ_NEGATIVE_REPLY"},
    {0x042E, "USER_PASSKEY_REQ_REPLY"},
    {0x042F, "USER_PASSKEY_REQ_NEG_REPLY"},
    {0x0430, "REMOTE_OOB_REQ_REPLY"},
    {0x0433, "REMOTE_OOB_REQ_NEG_REPLY"},
    {0x0434, "IO_CAPABILITY_REQ_NEG_REPLY"},
    {0x0435, "CREATE_PHYSICAL_LINK"},
    {0x0436, "ACCEPT_PHYSICAL_LINK"},
    {0x0437, "DISCONNECT_PHYSICAL_LINK"},
    {0x0438, "CREATE_LOGICAL_LINK"},
    {0x0439, "ACCEPT_LOGICAL_LINK"},
    {0x043A, "DISCONNECT_LOGICAL_LINK"},
    {0x043B, "CANCEL_LOGICAL_LINK"},
    {0x043C, "FLOW_SPEC_MODIFY"},
    {0x043D, "ENHANCED_SETUP_SYNCHRONOUS_CONNECTION"},
    {0x043E, "ENHANCED_ACCEPT_SYNCHRONOUS_CONNECTION_REQUEST"},
    {0x0801, "HOLD_MODE"},
    {0x0803, "SNIFF_MODE"},
    {0x0804, "EXIT_SNIFF_MODE"},
    {0x0805, "PARK_MODE"},
    {0x0806, "EXIT_PARK_MODE"},
    {0x0807, "QOS_SETUP"},
    {0x0809, "ROLE_DISCOVERY"},
    {0x080B, "SWITCH_ROLE"},
    {0x080C, "READ_LINK_POLICY_SETTINGS"},
    {0x080D, "WRITE_LINK_POLICY_SETTINGS"},
    {0x0810, "FLOW_SPEC"},
    {0x0811, "SNIFF_SUBRATING"},
    {0x0C01, "SET_EVENT_MASK"},
    {0x0C03, "RESET"},
    {0x0C05, "SET_EVENT_FILTER"},
    {0x0C08, "FLUSH"},
    {0x0C09, "READ_PIN_TYPE"},
    {0x0C0A, "WRITE_PIN_TYPE"},
    {0x0C0B, "CREATE_NEW_UNIT_KEY"},
    {0x0C0D, "READ_STORED_LINK_KEY"},
    {0x0C11, "WRITE_STORED_LINK_KEY"},
    {0x0C12, "DELETE_STORED_LINK_KEY"},
    {0x0C13, "CHANGE_LOCAL_NAME"},
    {0x0C14, "READ_LOCAL_NAME"},
    {0x0C15, "READ_CONNECTION_ACCEPT_TIMEOUT"},
    {0x0C16, "WRITE_CONNECTION_ACCEPT_TIMEOUT"},
    {0x0C17, "READ_PAGE_TIMEOUT"},
    {0x0C18, "WRITE_PAGE_TIMEOUT"},
    {0x0C19, "READ_SCAN_ENABLE"},
    {0x0C1A, "WRITE_SCAN_ENABLE1"},
    {0x0C1B, "READ_PAGE_SCAN_ACTIVITY"},
    {0x0C1C, "WRITE_PAGE_SCAN_ACTIVITY"},
    {0x0C1D, "READ_INQUIRY_SCAN_ACTIVITY"},
    {0x0C1E, "WRITE_INQUIRY_SCAN_ACTIVITY"},
    {0x0C1F, "READ_AUTHENTICATION_ENABLE"},
    {0x0C20, "WRITE_AUTHENTICATION_ENABLE"},
    {0x0C21, "READ_ENCRYPTION_MODE"},
    {0x0C22, "WRITE_ENCRYPTION_MODE"},
    {0x0C23, "READ_CLASS_OF_DEVICE"},
    {0x0C24, "WRITE_CLASS_OF_DEVICE"},
    {0x0C25, "READ_VOICE_SETTING"},
    {0x0C26, "WRITE_VOICE_SETTING"},
    {0x0C27, "READ_AUTOMATIC_FLUSH_TIMEOUT"},
    {0x0C28, "WRITE_AUTOMATIC_FLUSH_TIMEOUT"},
    {0x0C29, "READ_NUM_BROADCAST_RETRANSMISSIONS"},
    {0x0C2A, "WRITE_NUM_BROADCAST_RETRANSMISSIONS"},
    {0x0C2B, "READ_HOLD_MODE_ACTIVITY"},
    {0x0C2C, "WRITE_HOLD_MODE_ACTIVITY"},
    {0x0C2D, "READ_TRANSMIT_POWER_LEVEL"},
    {0x0C2E, "READ_SCO_FLOW_CONTROL_ENABLE"},
    {0x0C2F, "WRITE_SCO_FLOW_CONTROL_ENABLE"},
    {0x0C31, "SET_HOST_CONTROLLER_TO_HOST_FLOW_CONTROL"},
    {0x0C33, "HOST_BUFFER_SIZE"},
    {0x0C35, "NUMBER_OF_COMPLETED_PACKETS"},
    {0x0C36, "READ_LINK_SUPERVISION_TIMEOUT"},
    {0x0C37, "WRITE_LINK_SUPERVISION_TIMEOUT"},
    {0x0C38, "READ_NUMBER_OF_SUPPORTED_IAC"},
    {0x0C39, "READ_CURRENT_IAC_LAP"},
    {0x0C3A, "WRITE_CURRENT_IAC_LAP"},
    {0x0C3B, "READ_PAGE_SCAN_PERIOD_MODE"},
    {0x0C3C, "WRITE_PAGE_SCAN_PERIOD_MODE"},
    {0x0C3F, "SET_AFH_HOST_CHANNEL_CLASSIF"},
    {0x0C42, "READ_INQUIRY_SCAN_TYPE"},
    {0x0C43, "WRITE_INQUIRY_SCAN_TYPE"},
    {0x0C44, "READ_INQUIRY_MODE_TYPE"},
    {0x0C45, "WRITE_INQUIRY_MODE_TYPE"},
    {0x0C46, "READ_PAGE_SCAN_TYPE"},
    {0x0C47, "WRITE_PAGE_SCAN_TYPE"},
    {0x0C48, "READ_AFH_CHANNEL_ASSESS_MODE"},
    {0x0C49, "WRITE_AFH_CHANNEL_ASSESS_MODE"},
    {0x0C51, "READ_EXTENDED_INQUIRY_RESPONSE"},
    {0x0C52, "WRITE_EXTENDED_INQUIRY_RESPONSE"},
    {0x0C53, "REFRESH_ENCRYPTION_KEY"},
    {0x0C55, "READ_SIMPLE_PAIRING_MODE"},
    {0x0C56, "WRITE_SIMPLE_PAIRING_MODE"},
    {0x0C57, "READ_LOCAL_OOB_DATA"},
    {0x0C58, "READ_INQUIRY_RESPONSE_TX_POWER_LEVEL"},
    {0x0C59, "WRITE_INQUIRY_RESPONSE_TX_POWER_LEVEL"},
    {0x0C5A, "READ_DEFAULT_ERRONEOUS_DATA"},
    {0x0C5B, "WRITE_DEFAULT_ERRONEOUS_DATA"},
    {0x0C5F, "ENHANCED_FLUSH"},
    {0x0C60, "SEND_KEYPRESS_NOTIFICATION"},
    {0x0C61, "READ_LOGICAL_LINK_ACCEPT_TIMEOUT"},
    {0x0C62, "WRITE_LOGICAL_LINK_ACCEPT_TIMEOUT"},
    {0x0C63, "SET_EVENT_MASK2"},
    {0x0C64, "READ_LOCATION_DATA"},
    {0x0C65, "WRITE_LOCATION_DATA"},
    {0x0C66, "READ_FLOW_CONTROL_MODE"},
    {0x0C67, "WRITE_FLOW_CONTROL_MODE"},
    {0x0C68, "READ_ENHANCED_TX_POWER_LEVEL"},
    {0x0C6A, "WRITE_BE_FLUSH_TIMEOUT"},
    {0x0C6B, "SHORT_RANGE_MODE"},
    {0x0C6C, "READ_LE_HOST_SUPPORT"},
    {0x0C6D, "WRITE_LE_HOST_SUPPORT"},
    {0x1001, "READ_LOCAL_VERSION_INFORMATION"},
    {0x1002, "READ_LOCAL_SUPPORTED_COMMANDS"},
    {0x1003, "READ_LOCAL_SUPPORTED_FEATURES"},
    {0x1004, "READ_LOCAL_EXTENDED_FEATURES"},
    {0x1005, "READ_BUFFER_SIZE"},
    {0x1007, "READ_COUNTRY_CODE"},
    {0x1009, "READ_BD_ADDR"},
    {0x100A, "READ_DATA_BLOCK_SIZE"},
    {0x100B, "BTH_OC_READ_LOCAL_SUPPORTED_CODECS"},
    {0x1401, "READ_FAILED_CONTACT_COUNTER"},
    {0x1402, "RESET_FAILED_CONTACT_COUNTER"},
    {0x1403, "GET_LINK_QUALITY"},
    {0x1405, "READ_RSSI"},
    {0x1406, "READ_AFH_CHANNEL_MAP"},
    {0x1407, "READ_CLOCK"},
    {0x1408, "READ_ENCRYPTION_KEY_SIZE"},
    {0x1409, "READ_LOCAL_AMP_INFO"},
    {0x140A, "READ_LOCAL_AMP_ASSOC"},
    {0x140B, "WRITE_REMOTE_AMP_ASSOC"},
    {0x1801, "READ_LOOPBACK_MODE"},
    {0x1802, "WRITE_LOOPBACK_MODE"},
    {0x1803, "ENABLE_DEVICE_UNDER_TEST_MODE"},
    {0x1804, "WRITE_SSP_DEBUG_MODE"},
    {0x1807, "ENABLE_AMP_RECEIVER_REPORTS"},
    {0x1808, "AMP_TEST_END"},
    {0x1809, "AMP_TEST"},
    {0x2001, "LE_SET_EVENT_MASK"},
    {0x2002, "LE_READ_BUFFER_SIZE"},
    {0x2003, "LE_READ_LOCAL_SUPPORTED_FEATURES"},
    {0x2005, "LE_SET_RANDOM_ADDR"},
    {0x2006, "LE_SET_ADV_PARAMS"},
    {0x2007, "LE_READ_ADV_CHAN_TX_POWER"},
    {0x2008, "LE_SET_ADV_DATA"},
    {0x2009, "LE_SET_SCAN_RSP_DATA"},
    {0x200A, "LE_SET_ADV_ENABLE"},
    {0x200B, "LE_SET_SCAN_PARAMS"},
    {0x200C, "LE_SET_SCAN_ENABLE"},
    {0x200D, "LE_CREATE_CONNECTION"},
    {0x200E, "LE_CREATE_CONNECTION_CANCEL"},
    {0x200F, "LE_READ_WHITE_LIST_SIZE"},
    {0x2010, "LE_CLEAR_WHITE_LIST"},
    {0x2011, "LE_ADD_DEV_TO_WHITE_LIST"},
    {0x2012, "LE_RM_DEV_FROM_WHITE_LIST"},
    {0x2013, "LE_UPDATE_CONNECTION"},
    {0x2014, "LE_SET_HOST_CHANNEL_CLASSIF"},
    {0x2015, "LE_READ_CHANNEL_MAP"},
    {0x2016, "LE_READ_REMOTE_USED_FEAT"},
    {0x2017, "LE_ENCRYPT"},
    {0x2018, "LE_RAND"},
    {0x2019, "LE_START_ENCRYPTION"},
    {0x201A, "LE_LT_KEY_REQUEST_REPLY"},
    {0x201B, "LE_LT_KEY_REQUEST_NEG_REPLY"},
    {0x201C, "LE_READ_SUPPORTED_STATES"},
    {0x201D, "LE_RECEIVER_TEST"},
    {0x201E, "LE_TRANSMITTER_TEST"},
    {0x201F, "LE_TEST_END"},
    {0x2020, "LE_REMOTE_CONNECTION_PARAM_REQUEST_REPLY"},
    {0x2021, "LE_REMOTE_CONNECTION_PARAM_REQUEST_NEG_REPLY"},
    {0x2022, "LE_SET_DATA_LENGTH"},
    {0x2023, "LE_READ_SUGGESTED_DEFAULT_DATA_LENGTH"},
    {0x2024, "LE_WRITE_SUGGESTED_DEFAULT_DATA_LENGTH"},
    {0x2025, "LE_READ_LOCAL_P256_PUBLIC_KEY"},
    {0x2026, "LE_GENERATE_DHKEY_KEY"},
    {0x2027, "LE_ADD_DEVICE_TO_RESOLVING_LIST"},
    {0x2028, "LE_REMOVE_DEVICE_FROM_RESOLVING_LIST"},
    {0x2029, "LE_CLEAR_RESOLVING_LIST"},
    {0x202A, "LE_READ_RESOLVING_LIST_SIZE"},
    {0x202B, "LE_READ_PEER_RESOLVABLE_ADDRESS"},
    {0x202C, "LE_LOCAL_PEER_RESOLVABLE_ADDRESS"},
    {0x202D, "LE_SET_ADDRESS_RESOLUTION_ENABLE"},
    {0x202E, "LE_SET_RESOLVABLE_PRIVATE_ADDRESS"},
    {0x202F, "LE_READ_MAXIMUM_DATA_LENGTH"},
};

// Vendor opcodes mean different things to different makers, so each maker has its own table and
// the rows cannot be merged. 0xFC01, for instance, is ERICSSON_READ_MEMORY here,
// BROADCOM_WRITE_BD_DATA in kVendor15 and MARVELL_READ_MEM in kVendor72. This table also holds
// rows with ST and VANTOR prefixes, which are found for whatever manufacturer
// BTH_HAS_ERICSSON_NAMES accepts.
constexpr Name kVendor0[] = {
    {0xFC01, "ERICSSON_READ_MEMORY"},
    {0xFC02, "ERICSSON_WRITE_MEMORY"},
    {0xFC03, "ERICSSON_READ_HW_REGISTER"},
    {0xFC04, "ERICSSON_WRITE_HW_REGISTER"},
    {0xFC07, "ERICSSON_WRITE_PCM_SETTINGS"},
    {0xFC09, "ERICSSON_SET_UART_BAUD_RATE"},
    {0xFC0C, "ERICSSON_WRITE_COUNTRY_CODE"},
    {0xFC0F, "ERICSSON_READ_REVISION_INFORMATION"},
    {0xFC10, "ERICSSON_SELF_TEST"},
    {0xFC11, "ERICSSON_ENTER_TEST_MODE"},
    {0xFC12, "ERICSSON_TEST_CONTROL"},
    {0xFC15, "ERICSSON_BER"},
    {0xFC18, "ERICSSON_EXIT_PERIODIC_PAGE_MODE"},
    {0xFC19, "ERICSSON_TX_TEST"},
    {0xFC1D, "ERICSSON_SET_SCO_DATA_PATH"},
    {0xFC1E, "ERICSSON_SET_EXTENDED_COMMANDS"},
    {0xFC1F, "ERICSSON_WRITE_USB_PARAMETERS"},
    {0xFC22, "ST_STORE_IN_NVDS"},
    {0xFC2E, "ST_ERICSSON_WRITE_FILE_BLOCK"},
    {0xFC30, "ST_ERICSSON_ENABLE_PATCH"},
    {0xFC47, "ERICSSON_SET_FEATURE_BIT"},
    {0xFC58, "VANTOR_SCO_FORWARDING"},
    {0xFCF2, "ST_ERICSSON_SET_UART_BAUD_RATE_USER"},
};

// Reached only through the Infineon case of vendor_name. These are commands; the events of the
// same maker are in kInfineonEvents and use a separate numbering.
constexpr Name kVendor9[] = {
    {0xFC04, "INFINEON_WRITE_PCM_MODE"},
    {0xFC05, "INFINEON_READ_SW_VERSION"},
    {0xFC06, "INFINEON_SET_UART_BAUDRATE"},
    {0xFC07, "INFINEON_CMD_ENABLE_LPM"},
    {0xFC0B, "INFINEON_CMD_HOST_LPM_START"},
    {0xFC0C, "INFINEON_CMD_HOST_LPM_END"},
    {0xFC11, "INFINEON_MANUFACTURER_MODE"},
    {0xFC1A, "INFINEON_TEST_MODE"},
    {0xFC1C, "INFINEON_ENABLE_PCM_LOOPBACK"},
    {0xFC2C, "INFINEON_SIGNAL_PROC_CONFIG"},
    {0xFC2F, "INFINEON_WRITE_BD_DATA"},
    {0xFC30, "INFINEON_READ_BD_DATA"},
    {0xFC39, "INFINEON_CONFIG_SYNCHRONOUS_INTERFACE"},
    {0xFC44, "INFINEON_BURSTCOMPOSER_CONFIG"},
    {0xFC45, "INFINEON_ACTIVE_TESTER"},
    {0xFC46, "INFINEON_ENABLE_AFH_INFO_SENDING"},
    {0xFC47, "INFINEON_DISABLE_AFH_INFO_SENDING"},
    {0xFC89, "INFINEON_WRITE_EXT_EEPROM_DATA"},
    {0xFC8E, "INFINEON_WRITE_MEM_BMU"},
};

// The ids run from 0xFC06 up to 0xFF36, yet all lie in the one vendor group: the top six bits of
// 0xFF36 are 0x3F, the same as those of 0xFC06.
constexpr Name kVendor13[] = {
    {0xFC06, "TI_WRITE_DB_ADDR"},
    {0xFD06, "TI_WRITE_CODEC_CONFIG"},
    {0xFD0C, "TI_SET_SLEEP_MODE_CONFIGURATIONS"},
    {0xFD13, "TI_DRPB_READ_BER_RESULT"},
    {0xFD17, "TI_DRPB_TESTER_CON_RX"},
    {0xFD2B, "TI_HCILL_PARAMETERS"},
    {0xFD4B, "TI_UART_LOOPBACK_ENABLE"},
    {0xFD55, "TI_DDIP_CONFIGURE"},
    {0xFD78, "TI_WBS_ASSOCIATE"},
    {0xFD79, "TI_WBS_DISASSOCIATE"},
    {0xFD7E, "TI_CONFIGURE_DEBUG_MESSAGE_OVER_HCI"},
    {0xFD84, "TI_DRPB_TESTER_CON_TX"},
    {0xFD85, "TI_DRPB_TESTER_PACKET_TX_RX"},
    {0xFD8B, "TI_DRPB_BER_METER_START"},
    {0xFD92, "TI_SET_AVPR_ENABLE"},
    {0xFDCA, "TI_WL8_DRPB_TESTER_CON_TX"},
    {0xFDCB, "TI_WL8_DRPB_TESTER_CON_RX"},
    {0xFDCC, "TI_WL8_DRPB_TESTER_PACKET_TX_RX"},
    {0xFE10, "TI_WRITE_SCO_CONFIGURATION"},
    {0xFE1F, "TI_GET_SYSTEM_STATUS"},
    {0xFE28, "TI_PCM_LOOPBACK_ENABLE"},
    {0xFF01, "TI_WRITE_HARDWARE_REGISTER"},
    {0xFF22, "TI_READ_PATCH_VERSION"},
    {0xFF35, "TI_SET_UART_HCI_BAUDRATE"},
    {0xFF36, "TI_UPDATE_UART_HCI_BAUDRATE"},
};

// Reached only through the Broadcom case of vendor_name. An opcode missing here is still logged,
// as the maker's name followed by the hex opcode.
constexpr Name kVendor15[] = {
    {0xFC01, "BROADCOM_WRITE_BD_DATA"},
    {0xFC0A, "BROADCOM_PEEK_POKE"},
    {0xFC0B, "BROADCOM_SET_SUPPORTED_FEATURES"},
    {0xFC15, "BROADCOM_FM_RDS_COMMAND"},
    {0xFC18, "BROADCOM_UPDATE_BAUD_RATE"},
    {0xFC1C, "BROADCOM_WRITE_SCO_PCM_INT_PARAM"},
    {0xFC26, "BROADCOM_SET_TX_POWER"},
    {0xFC27, "BROADCOM_SET_SLEEP_MODE_PARAM"},
    {0xFC28, "BROADCOM_READ_SLEEP_MODE_PARAM"},
    {0xFC2E, "BROADCOM_ST_LOADING_MINIDRV"},
    {0xFC40, "BROADCOM_READ_COLLABORATION_MODE"},
    {0xFC41, "BROADCOM_WRITE_COLLABORATION_MODE"},
    {0xFC48, "BROADCOM_READ_RAW_RSSI"},
    {0xFC4A, "BROADCOM_IOP_TEST_TX"},
    {0xFC4B, "BROADCOM_IOP_TEST_RX"},
    {0xFC4C, "BROADCOM_WRITE_RAM"},
    {0xFC4E, "BROADCOM_LAUNCH_RAM"},
    {0xFC51, "BROADCOM_TX_TEST"},
    {0xFC52, "BROADCOM_RX_TEST"},
    {0xFC57, "BROADCOM_WRITE_HIGH_PRIORITY_CONNECTION"},
};

// Reached only through the Marvell case of vendor_name. Several ids also occur in kVendor0 under
// other names, such as 0xFC19, so a row must not be looked up without knowing the manufacturer.
constexpr Name kVendor72[] = {
    {0xFC01, "MARVELL_READ_MEM"},
    {0xFC02, "MARVELL_WRITE_MEM"},
    {0xFC07, "MARVELL_WRITE_PCM_SETTINGS"},
    {0xFC08, "MARVELL_CFG_WOLFSON_CODEC"},
    {0xFC09, "MARVELL_UART_BAUD"},
    {0xFC0F, "MARVELL_READ_FWREV"},
    {0xFC19, "MARVELL_TEST_MODE"},
    {0xFC1D, "MARVELL_SET_SCO_DATA_PATH"},
    {0xFC22, "MARVELL_SET_BDADDR"},
    {0xFC28, "MARVELL_WRITE_PCM_SYNC_SETTINGS"},
    {0xFC29, "MARVELL_WRITE_PCM_LINK_SETTINGS"},
    {0xFC4E, "MARVELL_SET_COEX"},
    {0xFC60, "MARVELL_GET_CALIBRATION"},
    {0xFC61, "MARVELL_CFG_CALIBRATION"},
    {0xFC6F, "MARVELL_HOST_PCM_CONFIG"},
    {0xFC70, "MARVELL_HOST_PCM_CONTROL_ENABLE"},
};

// Keyed by the first value of a 0xFF event, not by an event code or opcode. The ids are written in
// decimal while vendor_line prints an unlisted one in hex, so an unlisted 19 shows up in the log
// as EVENT 13.
constexpr Name kInfineonEvents[] = {
    {0, "INFINEON_STARTUP_EVENT"},
    {5, "INFINEON_DEFAULT_BD_DATA"},
    {18, "INFINEON_SET_UART_BAUDRATE_COMPLETE"},
    {25, "INFINEON_WRITE_BD_DATA_COMPLETE"},
    {26, "INFINEON_AFH_INFO_A"},
    {27, "INFINEON_AFH_INFO_B"},
    {28, "INFINEON_AFH_INFO_C"},
    {32, "INFINEON_AFH_INFO_D"},
    {33, "INFINEON_AFH_INFO_E"},
    {34, "INFINEON_AFH_INFO_F"},
    {35, "INFINEON_AFH_INFO_G"},
    {36, "INFINEON_AFH_INFO_H"},
};

// Size of the array BtH_Log_Evt fills, and tied to format, which reads indexes 0 to 3. Lowering it
// would let format read past the array, because at checks the index against the caller's count and
// not against this limit. Raising it alone changes no output.
constexpr uint32_t kMaxValues = 4;

// Linear search for the first row with this id. N is deduced from the array, so a table can grow
// without a separate length to maintain, but a plain pointer cannot be passed.
template <size_t N> const char *find(const Name (&table)[N], uint16_t id)
{
    for (const Name &n : table)
        if (n.id == id)
            return n.name;
    // Null means "not in the table"; each caller picks its own fallback, be it a fixed text, the
    // raw number or passing the null on.
    return nullptr;
}

// Picks the maker's table and searches it. Null covers two cases that callers cannot tell apart: a
// manufacturer without a table, and an opcode its table does not list.
const char *vendor_name(uint16_t opcode, uint16_t manufacturer)
{
    // Tested before the switch, so a manufacturer accepted here gets kVendor0 even if it also has
    // a case below. It is a predicate and not a single id, which is why it is not a case label.
    if (BTH_HAS_ERICSSON_NAMES(manufacturer))
        return find(kVendor0, opcode);
    switch (manufacturer) {
    case BTH_MANUFACTURER_INFINEON:
        return find(kVendor9, opcode);
    case BTH_MANUFACTURER_TI:
        return find(kVendor13, opcode);
    case BTH_MANUFACTURER_BROADCOM:
        return find(kVendor15, opcode);
    case BTH_MANUFACTURER_MARVELL:
        return find(kVendor72, opcode);
    // A manufacturer can have a name in BtH_ManufacturerName and still have no case here, as with
    // CSR.
    default:
        return nullptr;
    }
}

// The soft assertion of a wrong value count; the line is written all the same.
void expect(bool ok, const char *text)
{
    AZURN_CHECK(ok, text);
}

// Values the caller did not pass read as 0.
uint16_t at(const uint32_t *v, uint32_t count, uint32_t i)
{
    // The index is compared with the count first, so a value that was not passed is not read from
    // v. The cast keeps the low 16 bits: 0x12345 would be logged as 0x2345. That fits handles,
    // opcodes and status codes, but a wider quantity would lose its upper part.
    return i < count ? static_cast<uint16_t>(v[i]) : 0;
}

// Builds the line for command complete and command status events from an opcode and a status.
// Opcode 0x200D with status 0x0C in a command status event gives "HCI-0: BTH_EVT_COMMAND_STATUS:
// LE_CREATE_CONNECTION: ERR: CMD_DISALLOWED". A command without a name is logged by its hex opcode
// instead, so it can still be identified.
void command_line(char *line, size_t size, const char *event, uint16_t opcode, uint8_t status)
{
    // Null stands for success, because BtH_ErrorName returns it for status 0. Each branch below
    // must test it before printing, since passing null to %s is undefined behaviour.
    const char *error = BtH_ErrorName(status);
    const uint16_t manufacturer = BtH_GetManufacturer();
    // The vendor group is settled completely inside this block, and both paths return, so such an
    // opcode never falls through to kCommands.
    if (BTH_OGF(opcode) == BTH_OGF_VENDOR) {
        if (const char *name = vendor_name(opcode, manufacturer)) {
            if (error == nullptr)
                snprintf(line, size, "HCI-%d: %s: %s: OK", 0, event, name);
            else
                snprintf(line, size, "HCI-%d: %s: %s ERR: %s", 0, event, name, error);
            return;
        }
        // No name was found, so the maker's name gives the hex opcode its context.
        // BtH_ManufacturerName does not return null, so it can go straight into %s.
        const char *maker = BtH_ManufacturerName(manufacturer);
        if (error == nullptr)
            snprintf(line, size, "HCI-%d: %s: %s SPEFICIC OPCODE %X: OK", 0, event, maker, opcode);
        else
            snprintf(line, size, "HCI-%d: %s: %s SPEFICIC OPCODE %X ERR: %s", 0, event, maker,
                     opcode, error);
        return;
    }
    // Opcode 0 is the HCI no-operation, which a controller reports when it only wants to update
    // its command credits. Other opcodes of group 0, such as 0x0001, have no rows in kCommands, so
    // the search is skipped and they are printed in hex. BtH_CommandName makes a similar choice
    // separately, so a change to the naming rules has to be made in both places.
    const char *name =
        opcode == 0 ? "NOP" : (BTH_OGF(opcode) == 0 ? nullptr : find(kCommands, opcode));
    if (name != nullptr) {
        if (error == nullptr)
            snprintf(line, size, "HCI-%d: %s: %s: OK", 0, event, name);
        else
            snprintf(line, size, "HCI-%d: %s: %s: ERR: %s", 0, event, name, error);
    } else if (error == nullptr) {
        snprintf(line, size, "HCI-%d: %s: OPCODE %X: OK", 0, event, opcode);
    } else {
        // For example opcode 0x2030, which has no row, with status 0x01 ends in "OPCODE 2030 ERR:
        // UNK_HCI_CMD".
        snprintf(line, size, "HCI-%d: %s: OPCODE %X ERR: %s", 0, event, opcode, error);
    }
}

// Builds the line of a manufacturer-specific event from its first two values. Only Infineon has a
// table of event names; for other makers the number is printed after the maker's name. No value is
// read as a status here, so these lines never say OK or ERR.
void vendor_line(char *line, size_t size, const char *event, uint16_t sub, uint16_t param)
{
    const uint16_t manufacturer = BtH_GetManufacturer();
    if (manufacturer == BTH_MANUFACTURER_INFINEON) {
        // The name is null in the else branch, so an unlisted event is printed by number but still
        // marked as INFINEON.
        if (const char *name = find(kInfineonEvents, sub))
            snprintf(line, size, "HCI-%d: %s: %s PARAM %X", 0, event, name, param);
        else
            snprintf(line, size, "HCI-%d: %s: INFINEON EVENT %X PARAM %X", 0, event, sub, param);
        return;
    }
    snprintf(line, size, "HCI-%d: %s: %s EVENT %X PARAM %X", 0, event,
             BtH_ManufacturerName(manufacturer), sub, param);
}

// The line of one event; v holds count values (at most kMaxValues are read).
void format(char *line, size_t size, uint8_t code, uint32_t ctrl, uint32_t count, const uint32_t *v)
{
    // Never null, so every branch can print it directly. An unlisted code still produces a line,
    // headed "UNKNOWN_EVENT".
    const char *event = BtH_EventName(code);
    const int c = static_cast<int>(ctrl);
    // All four are fetched up front, whatever the event needs; those beyond count become 0. A
    // missing status therefore reads as success, and the count check in each case is what reports
    // the mismatch.
    auto v0 = at(v, count, 0), v1 = at(v, count, 1), v2 = at(v, count, 2), v3 = at(v, count, 3);
    // Events are grouped by the order of their values, not by meaning. A failed count check does
    // not leave the case, so the line is still built from what was passed. Putting a code in the
    // wrong group would print, say, a handle as a status without any error.
    switch (code) {
    // Order: handle, link type, status. Values 0x0B, 1, 0 for code 0x03 print "HND: 0xB (ACL) OK".
    // With status 4 the line becomes "(ACL) ERR: PAGE_TOUT" and leaves out the handle.
    case 0x03:
    case 0x2C:
        expect(count == 3, "3 == nbParam");
        if (v2 == 0)
            snprintf(line, size, "HCI-%d: %s: HND: 0x%X %s OK", c, event, v0, BtH_LinkTypeName(v1));
        else
            snprintf(line, size, "HCI-%d: %s: %s ERR: %s", c, event, BtH_LinkTypeName(v1),
                     BtH_ErrorName(static_cast<uint8_t>(v2)));
        return;
    // Order: handle, link type, status, reason. The status tells whether the disconnection itself
    // worked, the reason why the link ended: 0x0B, 1, 0, 0x13 prints "HND: 0xB (ACL) OK (REASON:
    // OE_TERM_CONN_USER)". Reason 0 needs its own text because BtH_ErrorName returns null for it.
    case 0x05:
        expect(count == 4, "4 == nbParam");
        if (v2 == 0)
            snprintf(line, size, "HCI-%d: %s: HND: 0x%X %s OK (REASON: %s)", c, event, v0,
                     BtH_LinkTypeName(v1),
                     v3 == 0 ? "SUCCESS" : BtH_ErrorName(static_cast<uint8_t>(v3)));
        else
            snprintf(line, size, "HCI-%d: %s: HND: 0x%X %s  ERR: %s)", c, event, v0,
                     BtH_LinkTypeName(v1), BtH_ErrorName(static_cast<uint8_t>(v2)));
        return;
    // Order: handle, status. These events have nothing else logged, so they share one layout; an
    // event added here must put its handle first.
    case 0x06:
    case 0x0B:
    case 0x0D:
    case 0x1C:
    case 0x21:
    case 0x23:
    case 0x30:
        expect(count == 2, "2 == nbParam");
        if (v1 == 0)
            snprintf(line, size, "HCI-%d: %s: HND: 0x%X: OK", c, event, v0);
        else
            snprintf(line, size, "HCI-%d: %s: HND: 0x%X: ERR: %s", c, event, v0,
                     BtH_ErrorName(static_cast<uint8_t>(v1)));
        return;
    // The second value is a state and not a status: any nonzero value prints ON, so an error code
    // passed here would be shown as encryption being on.
    case 0x08:
        expect(count == 2, "2 == nbParam");
        snprintf(line, size, "HCI-%d: %s: HND: 0x%X - %s", c, event, v0, v1 != 0 ? "ON" : "OFF");
        return;
    // The first value is the command opcode and the second its status, cut to the 8 bits an HCI
    // status has.
    case 0x0E:
    case 0x0F:
        expect(count == 2, "2 == nbParam");
        command_line(line, size, event, v0, static_cast<uint8_t>(v1));
        return;
    // Only the handle is printed; further values are accepted by the check and ignored.
    case 0x11:
    case 0x41:
    case 0x44:
        expect(count >= 1, "nbParam >= 1");
        snprintf(line, size, "HCI-%d: %s: HND: 0x%X", c, event, v0);
        return;
    case 0x1B:
        expect(count == 2, "2 == nbParam");
        snprintf(line, size, "HCI-%d: %s: HND: 0x%X - MAX_SLOTS: %d", c, event, v0, v1);
        return;
    // Here the status comes first and the handle second, unlike the other layouts that begin with
    // a handle. The third value is printed only on success.
    case 0x1D:
        expect(count == 3, "3 == nbParam");
        if (v0 == 0)
            snprintf(line, size, "HCI-%d: %s: HND: 0x%X [0x%X]", c, event, v1, v2);
        else
            snprintf(line, size, "HCI-%d: %s: HND: 0x%X ERR: %s", c, event, v1,
                     BtH_ErrorName(static_cast<uint8_t>(v0)));
        return;
    // The value stays in baseband slots of 0.625 ms, as HCI carries it: 32000 slots are 20
    // seconds.
    case 0x38:
        expect(count == 2, "2 == nbParam");
        snprintf(line, size, "HCI-%d: %s: HND: 0x%X - LSTO: %d slots", c, event, v0, v1);
        return;
    // The status is printed as a raw number, so 0 appears as "Status 0x0" and not as OK. The next
    // few cases treat status and reason the same way.
    case 0x40:
    case 0x47:
        expect(count == 2, "2 == nbParam");
        snprintf(line, size, "HCI-%d: %s: HND: 0x%X - Status 0x%X", c, event, v0, v1);
        return;
    case 0x42:
        expect(count == 3, "3 == nbParam");
        snprintf(line, size, "HCI-%d: %s: HND:0x%X - Status 0x%X - Reason 0x%X", c, event, v0, v1,
                 v2);
        return;
    case 0x43:
        expect(count == 2, "2 == nbParam");
        snprintf(line, size, "HCI-%d: %s: HND: 0x%X - Reason 0x%X", c, event, v0, v1);
        return;
    // Order: handle, logical handle, flow id, status. The flow id is cut to its low byte, so
    // 0x0102 would be printed as 0x2.
    case 0x45:
        expect(count == 4, "4 == nbParam");
        snprintf(line, size, "HCI-%d: %s: HND:0x%X - LOGHND:0x%X - FLOWID:0x%X - Status 0x%X", c,
                 event, v0, v1, v2 & 0xFF, v3);
        return;
    // The first value is the logical link handle, not the handle of the physical link as in case
    // 0x42.
    case 0x46:
        expect(count == 3, "3 == nbParam");
        snprintf(line, size, "HCI-%d: %s: LOGHND: 0x%X - Status 0x%X - Reason 0x%X", c, event, v0,
                 v1, v2);
        return;
    case 0x48:
        expect(count >= 1, "nbParam >= 1");
        snprintf(line, size, "HCI-%d: %s: Avail: 0x%x", c, event, v0);
        return;
    case 0x4D:
        expect(count == 2, "2 == nbParam");
        snprintf(line, size, "HCI-%d: %s: AMP Status: 0x%X - Cmd Status 0x%X", c, event, v0, v1);
        return;
    // The first two values go to vendor_line as event number and parameter. Further ones pass the
    // check but do not appear in the line.
    case 0xFF:
        expect(count >= 2, "nbParam >= 2");
        vendor_line(line, size, event, v0, v1);
        return;
    // The first value of an event without its own layout is taken as a status. 0 prints just the
    // event name, and so does a call without values, after the failed check. Any other value is
    // shown as an error, so an event whose first value is a handle or a count needs its own case
    // above.
    default:
        expect(count >= 1, "nbParam >= 1");
        if (v0 == 0)
            snprintf(line, size, "HCI-%d: %s", c, event);
        else
            snprintf(line, size, "HCI-%d: %s: ERR: %s", c, event,
                     BtH_ErrorName(static_cast<uint8_t>(v0)));
        return;
    }
}

} // namespace

extern "C" {

// The 8-bit code is widened to the table's 16-bit id. The result can be printed without a null
// check.
const char *BtH_EventName(uint8_t code)
{
    const char *name = find(kEvents, code);
    return name != nullptr ? name : "UNKNOWN_EVENT";
}

// Returns null for status 0, which command_line uses as its success marker, so callers must handle
// 0 before printing. Every other value yields a text.
const char *BtH_ErrorName(uint8_t status)
{
    if (status == 0)
        return nullptr;
    // The table has 62 entries, so 0x3E is the last status with a name: it reads index 61,
    // "CONN_FAILED_TO_BE_ESTABLISHED", and 0x3F gives "UNKNOWN_ERROR". Using <= is right because
    // of the offset by one. Removing a RESERVED entry would shift the name of every later status.
    return status <= sizeof kErrors / sizeof kErrors[0] ? kErrors[status - 1] : "UNKNOWN_ERROR";
}

// Takes the manufacturer from the caller instead of asking BtH_GetManufacturer as command_line
// does. Returns null for an opcode without a name, so the caller has to provide a fallback.
const char *BtH_CommandName(uint16_t opcode, uint16_t manufacturer)
{
    if (opcode == 0)
        return "NOP";
    if (BTH_OGF(opcode) == BTH_OGF_VENDOR)
        return vendor_name(opcode, manufacturer);
    return find(kCommands, opcode);
}

// The numbers are the HCI link types. A value outside 0 to 2 gives a text too, so format can print
// the result unchecked.
const char *BtH_LinkTypeName(uint32_t linkType)
{
    switch (linkType) {
    case 0:
        return "(SCO)";
    case 1:
        return "(ACL)";
    case 2:
        return "(eSCO)";
    default:
        return "UNKNOWN";
    }
}

// The result is never null. For an id without a name it is the neutral word "MANUFACTURER", which
// keeps the log lines built around it readable.
const char *BtH_ManufacturerName(uint16_t manufacturer)
{
    // The maker's own id first: a build may give it any value.
    if (manufacturer == BTH_MANUFACTURER_VANTOR)
        return "VANTOR";
    // The id tested above is kept out of this switch because two case labels with the same value
    // do not compile.
    switch (manufacturer) {
    case BTH_MANUFACTURER_ERICSSON:
        return "ERICSSON";
    case BTH_MANUFACTURER_INFINEON:
        return "INFINEON";
    case BTH_MANUFACTURER_CSR:
        return "CSR";
    case BTH_MANUFACTURER_TI:
        return "TI";
    case BTH_MANUFACTURER_BROADCOM:
        return "BROADCOM";
    case BTH_MANUFACTURER_ST_MICRO:
        return "ST_MICRO";
    case BTH_MANUFACTURER_MARVELL:
        return "MARVELL";
    default:
        return "MANUFACTURER";
    }
}

// Entry point for logging one event. The count must not exceed the number of values really passed,
// since va_arg cannot detect the end of the list. Each value must be a 32-bit integer after
// promotion; a 64-bit argument has to be cast by the caller, or reading it is undefined behaviour.
void BtH_Log_Evt(uint8_t code, uint32_t ctrlIndex, uint32_t count, ...)
{
    // Checked first so that a disabled log costs no formatting. The count checks in format are
    // skipped as well, so a wrong count goes unreported at lower levels.
    if (ozl_log_dyn_level_BT_HCI < SUP_LOG_INFO)
        return;
    // Zero-filled, so entries the loop does not reach have a defined value.
    uint32_t values[kMaxValues] = {};
    va_list args;
    va_start(args, count);
    // Stops at whichever limit comes first: with a count of 6, four values are stored and the last
    // two are left unread.
    for (uint32_t i = 0; i < count && i < kMaxValues; ++i)
        values[i] = va_arg(args, uint32_t);
    va_end(args);
    char line[160];
    // The original count is passed on, not the stored number, so the checks in format see what the
    // caller claimed. snprintf cuts a line longer than 159 characters and still terminates it.
    format(line, sizeof line, code, ctrlIndex, count, values);
    // The finished line is passed as an argument to "%s" and not as the format itself, so a
    // percent sign in it would not be interpreted.
    OZL_LOG_COLOR(BT_HCI, SUP_LOG_INFO, BTH_LOG_COLOR, "%s", line);
}
}
