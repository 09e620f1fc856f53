// The relay's start-up halves: the controller's link, then the stack and module APP.
#include "app_main.h"

#include "csr_patch.h"
#include "relay_log.h"

#include "azurn_assert.h"
#include "azurn_fs.h"
#include "azurn_init.h"
#include "azurn_msgs.h"
#include "azurn_uart_ids.h"
#include "blm_fmgt.h"
#include "blt_pum.h"
#include "iddy/iddy.h"
#include "kutils/sys_prop.h"
#include "ozl/ozl_gpio.h"
#include "ozl/ozl_log.h"
#include "ozl/sup_time.h"
#include "ozl/uart.h"
#include "uart_bt.h"
#include "uart_rt.h"
#include "vantordb/object_store.h"

#include <ctype.h>
#include <stdio.h>
#include <string.h>

namespace
{

constexpr uint32_t kSpeedIndex115200 = 9;
constexpr uint32_t kUartFlags = UART_FLAG_RTSCTS | UART_FLAG_NO_K7;
constexpr const char *kRootFolder = "/data/azurnroot";

// Static storage keeps the pointer from AppHardwareInitInfo valid for the whole run;
// AppHardwareOpenController fills the record before the stack is started.
BtHCsrInitInfo init_info;

// The stack's module tags, lowered to warnings.
constexpr const char *kStackTags[] = {
    "BT_A2MP",      "BT_AT",     "BT_ATT",  "BT_BLE",     "BT_BLE_GAP", "BT_BMEM",
    "BT_BNEP",      "BT_BUFFER", "BT_BUF",  "BT_DID",     "BT_FILE",    "BT_FMGT",
    "BT_FTPSERVER", "BT_GATT",   "BT_HCI",  "BT_HCIDUMP", "BT_L2CAP",   "BT_LE_L2CAP_SIGN",
    "BT_LE_USER",   "BT_MIME",   "BT_OBEX", "BT_OBEXXML", "BT_OBJMNGT", "BT_OPPSERVER",
    "BT_RFCOMM",    "BT_SAP",    "BT_SDP",  "BT_SM",      "BT_SMS",     "BT_USERMNGT",
    "BT_CSR",
};

// The priority record AZURN_Init_Extended reads: thread priorities where the map has none.
constexpr AZURN_PRIORITIES_CONFIG kPriorities = {{9,  20, 6,  24, 24, 24, 23, 26, 22, 7,  22,
                                                  21, 20, 26, 24, 24, 24, 22, 28, 26, 30, 30,
                                                  30, 30, 30, 30, 30, 30, 30, 30, 30}};

// Returns -1 so that a failing step can log and leave in one statement.
int fail()
{
    RELAY_LOG(RELAY_LOG_ERROR, "%s: Initialisation fail", "sup_system_startup");
    return -1;
}

} // namespace

extern "C" {

BtHCsrInitInfo *AppHardwareInitInfo(void)
{
    return &init_info;
}

// Only the 30 ms low pulse is waited for here. The 500 ms that must still pass are returned, and
// the caller has to let them elapse before talking to the controller.
uint32_t AppHardwareResetController(void)
{
    ozl_gpio_output_clear(APP_RESET_GPIO);
    sup_thread_delay(30);
    ozl_gpio_output_set(APP_RESET_GPIO);
    return 500;
}

int AppHardwareParseBtAddress(const char *text, uint16_t words[APP_BTADDRESS_WORDS])
{
    char trimmed[SYS_PROP_VALUE_MAX];
    const char *start = text;
    // The cast matters: isspace() is undefined for negative values, which a plain char above 0x7F
    // can have.
    while (*start != '\0' && isspace(static_cast<unsigned char>(*start)))
        ++start;
    // The length is capped one below the buffer's size, leaving room for the terminator written
    // after the copy.
    size_t length = strnlen(start, sizeof trimmed - 1);
    while (length > 0 && isspace(static_cast<unsigned char>(start[length - 1])))
        --length;
    memcpy(trimmed, start, length);
    trimmed[length] = '\0';
    if (length == 0) {
        RELAY_LOG(RELAY_LOG_ERROR, "%s: property ro.btaddress is empty or do not exist",
                  "AppHardwareGetBtAddress");
        return 0;
    }
    unsigned b[6];
    if (sscanf(trimmed, "%02X:%02X:%02X:%02X:%02X:%02X", &b[0], &b[1], &b[2], &b[3], &b[4], &b[5]) <
        6) {
        RELAY_LOG(RELAY_LOG_ERROR, "%s: Invalid bluetooth address", "AppHardwareGetBtAddress");
        return 0;
    }
    RELAY_LOG(RELAY_LOG_INFO, "%s: Bluetooth address %s", "AppHardwareGetBtAddress", trimmed);
    // The six bytes are paired from the end of the text. Bytes 11 22 33 44 55 66 give words[0] =
    // 0x5566, words[1] = 0x3344 and words[2] = 0x1122.
    words[0] = static_cast<uint16_t>(b[4] << 8 | b[5]);
    words[1] = static_cast<uint16_t>(b[2] << 8 | b[3]);
    words[2] = static_cast<uint16_t>(b[0] << 8 | b[1]);
    return 1;
}

// Each step depends on the one before, and the first failure ends the sequence with -1. The order
// is GPIO, then the serial link, then the address; the reset line is configured here but not
// pulsed.
int AppHardwareOpenController(void)
{
    if (idy_init() != 0) {
        RELAY_LOG(RELAY_LOG_ERROR, "%s: idy_init failed", "sup_system_startup");
        return fail();
    }
    ozl_gpio_open();
    ozl_gpio_config(APP_RESET_GPIO, 1);
    char device[SYS_PROP_VALUE_MAX];
    sys_prop_get("ro.btusb-syspath", device, "/dev/ttyPA0");
    RELAY_LOG(RELAY_LOG_INFO, "BLErelay started, controller on %s", device);
    const int uart = UART_Init(device, kSpeedIndex115200, kUartFlags);
    if (uart == -1)
        return fail();
    UART_Bluetooth_Set_Id(static_cast<uint32_t>(uart));
    // Clearing has to precede the parsing, which writes the address into this same record.
    memset(&init_info, 0, sizeof init_info);
    char address[SYS_PROP_VALUE_MAX];
    sys_prop_get("ro.btaddress", address, "");
    if (AppHardwareParseBtAddress(address, init_info.bdAddr) == 0)
        return fail();
    return 0;
}

int AppMainStartStack(void)
{
    // The folder is set first because the following calls fetch it back through the getter, and it
    // is created before the object store is pointed at it.
    BLM_FMGT_SetAzurnRootFS(kRootFolder);
    // Only the relay's user may enter the stack's folder (keys and paired users live there).
    azurn_fs_mkdir(BLM_FMGT_GetAzurnRootFS(), 0700);
    quendo_init(BLM_FMGT_GetAzurnRootFS());
    obj_version_check();
    for (const char *tag : kStackTags)
        sup_log_filter(tag, 2);
    AZURN_CFG_BT_Set_SimplePairingMode(1);
    AZURN_Init_Extended(&kPriorities);
    // Trace-link frames reach module APP through this handler, which posts them as messages.
    UARTRT_InitAPPLcback(TAVRA_TQMX_Handler);
    const int res = sup_init_modules(appModules, 1);
    if (res != 0)
        azurn_soft_assert(0, "sup_system_startup", 149, "res == ENOERR");
    // Posted last, after the modules are initialised, because APP is the module that receives it.
    // The caller gets the result of the posting, not of the start itself.
    return sup_post_message(APP, SUP_MSG_START, 0);
}
}
