#include "stack_link.h"

#include "azurn_init.h"
#include "azurn_stop.h"
#include "btk_layer.h"
#include "case_end.h"
#include "ozl/supervis.h"
#include "azurn_uart_ids.h"
#include "bt_hci_host.h"
#include "bt_hci_init.h"
#include "btk_buf.h"
#include "eventually.h"
#include "ozl/sup_timer.h"
#include "ozl/sup_uart.h"
#include "ozl/uart.h"
#include "recorded_calls.h"
#include "stack_log.h"
#include "stack_platform.h"
#include "uart_bt.h"

#include <atomic>
#include <cstdlib>
#include <stdexcept>

namespace
{

// The line of the stack started last, while it runs.
int running_id = -1;
constexpr const char *kStackTask = "Azurn_Task";

// Ends the case's stack once the case is over, fixture included.
void end_case_stack()
{
    azurn_testing::end_stack_link();
    // A timer the case armed runs out with it, not in a later case.
    sup_clear_all_timers();
    // The drivers' records belong to the case that gave them, and what the stack handed on or
    // reported, its end included, to the case that read it (what reached a module stays with
    // that case's recorder).
    for (uint32_t slot = 0; slot < BTH_INITINFO_SLOTS; ++slot)
        BtH_SetInitInfo(slot, nullptr);
    // The speed a boot moved the line to is the case's too.
    uart_bt_set_speed(0);
    azurn_testing::clear_hci_received();
}

void end_stack_at_case_end()
{
    [[maybe_unused]] static const bool added =
        (testing_board::after_each_case(end_case_stack), true);
}

// The receive task waits its start delay, then drops what the line holds: bytes sent before
// that are lost. Probes {tag, serial} are sent until the transport's receive hook sees one; the
// line is read from then on, and once the last probe sent is in, none is left on the way. The
// hook takes the probes before any packet parsing or capture, and the fake leaves them out of
// its record.
constexpr uint8_t kProbeTag[2] = {0xB7, 0x4E};
std::atomic<uint8_t> probe_seen{0};

void watch_probes(uint8_t byte)
{
    static uint8_t last[2];
    if (last[0] == kProbeTag[0] && last[1] == kProbeTag[1])
        probe_seen = byte;
    last[0] = last[1];
    last[1] = byte;
}

bool line_is_read(azurn_testing::FakeController &fake)
{
    probe_seen = 0;
    const UART_BT_HOOK before = UART_Bluetooth_SetHook(watch_probes);
    uint8_t sent = 0;
    while (probe_seen == 0 && sent < 200) {
        ++sent;
        fake.inject_unrecorded({kProbeTag[0], kProbeTag[1], sent});
        testing_board::eventually([] { return probe_seen != 0; }, 50);
    }
    const bool read =
        probe_seen != 0 && testing_board::eventually([&] { return probe_seen == sent; }, 10000);
    UART_Bluetooth_SetHook(before);
    return read;
}

// The modules of the stack's table that its exit leaves to the host (GATT): each start makes
// them again, and would take one more of the platform's slots. Hosted ones go before their host.
void free_left_modules()
{
    uint32_t count = 0;
    const SUP_MODULE_DESC *modules = AZURN_GetModulesList(&count);
    for (uint32_t i = count; i-- > 0;) {
        const uint32_t id = *modules[i].id;
        if (id < SUP_MAX_TASKS && sup_tasks[id].next == SUP_TASK_IN_USE &&
            sup_tasks[id].name == modules[i].name)
            sup_destroy_module(id);
    }
}

} // namespace

namespace azurn_testing
{

bool h4_peer_is_named()
{
    const char *named = std::getenv(kH4PeerVariable);
    return named != nullptr && named[0] != '\0';
}

std::string h4_peer_line(const FakeController &fake)
{
    return h4_peer_is_named() ? std::getenv(kH4PeerVariable) : fake.line();
}

int start_stack_link(FakeController &fake, uint32_t rx_state, const AZURN_PRIORITIES_CONFIG *config,
                     const std::string &line)
{
    end_stack_link();
    end_stack_at_case_end();
    start_stack_platform();
    log_clear();
    BtK_Buf_Init(nullptr);
    const bool fake_peer = line.empty() || line == fake.line();
    const std::string opened = line.empty() ? fake.line() : line;
    const int id = UART_Init(opened.c_str(), SUP_UART_SPEED_115200, UART_FLAG_NO_K7);
    if (id < 0)
        throw std::runtime_error("cannot open the H4 peer's line " + opened);
    running_id = id;
    UART_Bluetooth_Set_Id(static_cast<uint32_t>(id));
    BtH_InitCommandFlow(&BtHHost, static_cast<uint32_t>(id));
    __atomic_store_n(&BtHHost.BtHHC.eventHandler, &record_event, __ATOMIC_RELEASE);
    uart_bt_set_state(rx_state);
    AZURN_Init_Extended(config);
    // Only then may a test change the board root: the receive task reads it as it starts.
    if (!testing_board::eventually(
            [id] { return thread_listed("VantorAL_UART-" + std::to_string(id)); }, 10000))
        throw std::runtime_error("the stack's receive task did not start");
    // Its end tells by the stack's task whether a case ended the stack itself.
    if (!testing_board::eventually([] { return thread_listed(kStackTask); }, 10000))
        throw std::runtime_error("the stack's task did not start");
    uart_bt_init(0);
    if (fake_peer && !fake.wait_connected(std::chrono::seconds(10)))
        throw std::runtime_error("the stack's line did not connect");
    if (fake_peer && rx_state == UART_BT_RX_RUNNING && !line_is_read(fake))
        throw std::runtime_error("the stack's receive task does not read its line");
    return id;
}

void end_stack_link()
{
    if (running_id < 0)
        return;
    const int id = running_id;
    running_id = -1;
    const bool running = thread_listed(kStackTask);
    sup_k7mutex_lock();
    if (running && Btk_GetBtkLayerState() == BTK_LAYER_UP)
        Azurn_Stop_StackDone(0);
    sup_k7mutex_unlock();
    UART_Stop_UART(id);
    if (running)
        AZURN_Exit();
    free_left_modules();
    UART_Close(id);
}

} // namespace azurn_testing
