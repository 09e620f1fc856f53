/*
 * Starts the Bluetooth stack's tasks and modules and takes them down again. AZURN_Init_Extended
 * settles the priorities first, writing them into AZURNModules and BTPriorities, then has the
 * supervisor create the modules and starts the Bluetooth receive task and the trace link.
 * AZURN_Init is the same start with default priorities. AZURN_Exit walks a table of steps whose
 * order matters, then flushes the log. The modules other than AZURN are hosted, so they have no
 * priority of their own.
 */
#include "azurn_init.h"

#include "azurn_assert.h"
#include "azurn_lifecycle.h"
#include "azurn_log.h"
#include "azurn_msgs.h"
#include "azurn_steps.h"
#include "azurn_uart_ids.h"
#include "BLE_GAP.h"
#include "BLE_User.h"
#include "blm_gatt_service.h"
#include "blm_gatt_tools.h"
#include "blm_job.h"
#include "blm_k7ab.h"
#include "blm_objects_versions.h"
#include "blp_gatt_client.h"
#include "blp_gatt_server.h"
#include "blt_api.h"
#include "blt_pum.h"
#include "blt_pum_app.h"
#include "bt_att.h"
#include "bt_hci_host.h"
#include "bt_l2cap_sender.h"
#include "bt_rfcomm.h"
#include "btk_buf.h"
#include "bto_job.h"
#include "ketl/ketl_sort.h"
#include "ozl/sup_thread.h"
#include "ozl/uart.h"
#include "tqmx/msg_names.h"
#include "tqmx/trace_link.h"
#include "uart_bt.h"
#include "uart_rt.h"

#include <iterator>

// AZURN_Init_Extended casts AZURN_Public_Msgs to the library's row type. This catches a difference
// in size, not fields swapped within a row.
static_assert(sizeof(AZURN_MSG_ENTRY) == sizeof(TQMX_MSG_ENTRY),
              "one layout with the trace library");

namespace
{

// The 0 at index 10 only fills the place: set_priorities skips that entry.
constexpr int32_t kDefaultPriorities[BT_PRIORITY_ENTRIES] = {
    26, 22, 26, 28, 28, 26, 28, 22, 28, 24, 0, 28, 26, 30, 30, 30, 30, 30, 30, 30, 30, 30, 30, 30};
// Entries 3 to 9 and 11 to 23 take words 1, 8 and 13 to 30, in this order.
constexpr uint32_t kOtherEntries[] = {3,  4,  5,  6,  7,  8,  9,  11, 12, 13,
                                      14, 15, 16, 17, 18, 19, 20, 21, 22, 23};
// Paired by position: entry 5 takes word 13, entry 11 word 18 and entry 23 word 30. Words 0, 2, 6,
// 7, 9 and 10 are read by name elsewhere in this file.
constexpr uint32_t kOtherWords[] = {1,  8,  13, 14, 15, 16, 17, 18, 19, 20,
                                    21, 22, 23, 24, 25, 26, 27, 28, 29, 30};
// The copy loop runs over kOtherEntries, so a shorter word list would be read past its end.
static_assert(std::size(kOtherEntries) == std::size(kOtherWords));

bool hosted(const SUP_MODULE_DESC &m)
{
    return m.mode == MODULE_MODE_HOSTED;
}

// Edits the module table in place, so it must run before sup_init_modules reads it. A module that
// is not hosted needs its own branch here, or the check below fails.
void AZURN_overload_priorities(const AZURN_PRIORITIES_CONFIG &config)
{
    for (SUP_MODULE_DESC &m : AZURNModules) {
        // In a hosted row the field holds the address of the host's id; a priority written there
        // would destroy the link.
        if (hosted(m))
            continue;
        // Compares the address of the id variable, not the id stored in it.
        if (m.id == &AZURN) {
            m.priority_or_host = config.words[0];
        } else {
            OZL_LOG(rt_post, SUP_LOG_INFO, "Azurn Overloading priority failed for module: '%s'",
                    m.name);
            AZURN_CHECK(false, "0");
        }
    }
}

void set_priorities(const AZURN_PRIORITIES_CONFIG *config)
{
    if (config == nullptr) {
        // Entry 10 keeps the value it has, which is 0 after program start.
        for (uint32_t i = 0; i < BT_PRIORITY_ENTRIES; ++i)
            if (i != 10)
                BTPriorities[i] = kDefaultPriorities[i];
        return;
    }
    AZURN_overload_priorities(*config);
    BTPriorities[0] = config->words[6];
    BTPriorities[1] = config->words[2];
    BTPriorities[2] = config->words[7];
    // Word 9 is also the priority start_uart_task gives the receive task, so the two agree.
    BTPriorities[10] = config->words[9];
    for (size_t i = 0; i < std::size(kOtherEntries); ++i)
        BTPriorities[kOtherEntries[i]] = config->words[kOtherWords[i]];
}

void start_uart_task(const AZURN_PRIORITIES_CONFIG *config)
{
    const int id = static_cast<int>(UART_Bluetooth_Get_Id());
    const int32_t priority = config != nullptr ? config->words[9] : AZURN_UART_RX_PRIORITY;
    // The transport decides the receive path: SDIO has its own callback and takes no buffer, a
    // UART is given UART_Bluetooth_buffer.
    if (UART_is_sdio(id))
        UART_generic_Create_Task2(id, priority, SDIO_Bluetooth_Receive_cb, &BtHHost);
    else
        UART_Create_Task2(id, priority, UART_Bluetooth_buffer, 1, UART_Bluetooth_Receive_cb,
                          &BtHHost);
}

void start_trace_link(const AZURN_PRIORITIES_CONFIG *config)
{
    const uint32_t id = UART_Tqmx_Get_Id();
    // Without a valid trace UART the stack still starts, just without the trace link.
    if (!UART_Is_Valid_Id(id))
        return;
    TQMX_Configure(static_cast<int>(id),
                   config != nullptr ? config->words[10] : AZURN_TRACE_RX_PRIORITY,
                   uart_rt_rx_cback);
}

// Takes the address of the id variable so that the id is read when the step runs; the step table
// is a compile-time constant and cannot hold it. The step reports success whatever the destroy
// call does.
template <uint32_t *Module> bool destroyed()
{
    sup_destroy_module(*Module);
    return true;
}

// The worker is told to end before its thread is deleted. No thread counts as ended; a non-zero
// result from the delete makes the step fail.
bool job_worker_ended()
{
    BLM_Job_ThreadExit();
    sup_thread *job = BLM_Job_Thread();
    return job == nullptr || sup_thread_delete(job) == 0;
}

// In stop order: the receive task may still be running, so it stops allocating before the
// pools go; the workers end before the modules they post to.
// clang-format off
constexpr AzurnStep kExitSteps[] = {
    {"receive state",       [] { uart_bt_set_state(UART_BT_RX_OFF); return true; }},
    {"L2CAP sender",        [] { BtL_Sender_SetExitEvent(); BtL_Sender_ThreadExit(); return true; }},
    {"OBEX workers",        [] { BtO_JOB_ThreadExit(); BtO_JOB_ThreadDelete(); return true; }},
    {"job worker",          job_worker_ended},
    {"K7 bridge",           [] { BLM_K7AB_ThreadExit(); BLM_K7AB_ThreadDelete(); return true; }},
    {"user manager module", destroyed<&BPUM>},
    {"API module",          destroyed<&BAPI>},
    {"RFCOMM send module",  destroyed<&BTRTX>},
    {"GATT tools",          AzurnStepRan<BLM_GATT_Tools_Destroy>},
    {"GATT service module", AzurnStepRan<BLM_GATT_Service_Destroy>},
    {"GATT client",         AzurnStepRan<BLP_GATT_ClientDestroy>},
    {"GATT server",         AzurnStepRan<BLP_GATT_ServerDestroy>},
    {"ATT",                 AzurnStepRan<Bt_ATT_Destroy>},
    {"LE GAP",              AzurnStepRan<BLE_GAP_Destroy>},
    {"LE module",           destroyed<&BLE>},
    {"buffer pools",        AzurnStepRan<BtK_Buf_FreePools>},
    {"stack task",          destroyed<&AZURN>},
    {"life cycle",          AzurnStepRan<Azurn_LifeCycle_Destroy>},
};
// clang-format on

} // namespace

extern "C" {

uint32_t AZURN;
uint32_t BPUM;
uint32_t BAPI;
uint32_t BTRTX;
uint32_t BLE;
uint32_t GATT;
int32_t BTPriorities[BT_PRIORITY_ENTRIES];

// The first field is a priority in the AZURN row and the address of the host's id in the others.
// The ids are reached by address, so their variables must outlive the table.
SUP_MODULE_DESC AZURNModules[AZURN_MODULE_COUNT] = {
    {AZURN_TASK_PRIORITY, nullptr, MODULE_MODE_K7_MUTEX, &AZURN, "Azurn_Task"},
    {reinterpret_cast<intptr_t>(&AZURN), BLT_PUM_Main, MODULE_MODE_HOSTED, &BPUM, "BPUM"},
    {reinterpret_cast<intptr_t>(&AZURN), BLT_API_Main, MODULE_MODE_HOSTED, &BAPI, "BAPI"},
    {reinterpret_cast<intptr_t>(&AZURN), BtR_TxEngine_Main, MODULE_MODE_HOSTED, &BTRTX, "BTRTX"},
    {reinterpret_cast<intptr_t>(&AZURN), BLE_User_Main, MODULE_MODE_HOSTED, &BLE, "BLE"},
    {reinterpret_cast<intptr_t>(&AZURN), BLM_GATT_Main, MODULE_MODE_HOSTED, &GATT, "GATT"},
};

// A null config selects the defaults and leaves the table's AZURN_TASK_PRIORITY in place.
// Priorities come first because creating the modules and the receive task uses them.
void AZURN_Init_Extended(const AZURN_PRIORITIES_CONFIG *config)
{
    Azurn_LifeCycle_Init();
    set_priorities(config);
    const int res = sup_init_modules(AZURNModules, AZURN_MODULE_COUNT);
    AZURN_CHECK(res == 0, "res == 0");
    KETL_CHARSET_Utf8SortInit();
    start_uart_task(config);
    start_trace_link(config);
    BLT_PUM_APP_Init();
    TQMX_RegisterMsgs(reinterpret_cast<const TQMX_MSG_ENTRY *>(AZURN_Public_Msgs),
                      AZURN_Public_Msgs_Num);
    BLM_ObjectsVersions_RegisterConverters();
}

void AZURN_Init(void)
{
    AZURN_Init_Extended(nullptr);
}

void AZURN_Exit(void)
{
    Azurn_RunSteps(kExitSteps, std::size(kExitSteps), "Azurn exit");
    // The repeats still counted are written before the stack is gone.
    azurn_log_flush_repeats();
}

// Hands out the live table, not a copy; count may be null.
SUP_MODULE_DESC *AZURN_GetModulesList(uint32_t *count)
{
    if (count != nullptr)
        *count = AZURN_MODULE_COUNT;
    return AZURNModules;
}
}
