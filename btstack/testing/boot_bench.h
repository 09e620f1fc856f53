// The controller start-up against the fake controller: the stack's link opened, the kernel
// layer booted alone (the HCI layer's own tests) or the whole stack started, and waits on what
// the kernel layer reports.
#pragma once

#include "azurn_init.h"
#include "azurn_msgs.h"
#include "blt_pum_app.h"
#include "blm_file.h"
#include "bt_hci_init.h"
#include "btk_layer.h"
#include "case_end.h"
#include "eventually.h"
#include "fake_controller.h"
#include "k7_locked.h"
#include "platform_threads.h"
#include "recorded_calls.h"
#include "stack_link.h"
#include "uart_bt.h"
#include "ozl/supervis.h"

#include <algorithm>
#include <chrono>
#include <cstdint>
#include <string>
#include <vector>

namespace azurn_testing
{

// Opens the link (to the fake, or to the line given), with the stack's root folder on the board
// (the LE start-up keeps its key there) and the file slots set up, as the user manager has them
// before it boots.
inline void open_link(FakeController &fake, const std::string &line = {})
{
    start_stack_link(fake, UART_BT_RX_RUNNING, nullptr, line);
    testing_drivers::platform_board().mkdir("/data/azurnroot");
    BLM_FILE_Init();
}

// Boots (mode 0 by default) under the K7 mutex, as the user manager does.
inline void boot_module(uint32_t mode = BTK_BOOT_NORMAL)
{
    clear_hci_notifications();
    Btk_SetBtkLayerState(BTK_LAYER_BOOTING);
    sup_k7mutex_lock();
    BtK_ModuleBoot(mode);
    sup_k7mutex_unlock();
}

inline void boot(FakeController &fake, uint32_t mode = BTK_BOOT_NORMAL)
{
    open_link(fake);
    boot_module(mode);
}

// The application the case's start registered. Registrations outlive the stack's exit and a
// process takes ten: it is taken off when the case ends, or when the case starts a stack again.
inline uint32_t started_application = BLT_PUM_APP_INVALID_HANDLE;

inline void take_off_started_application()
{
    if (started_application != BLT_PUM_APP_INVALID_HANDLE)
        BLT_PUM_APP_UnRegisterApplication(started_application);
    started_application = BLT_PUM_APP_INVALID_HANDLE;
}

// The whole stack started as the relay starts it: the link opened, the application registered
// (called back at once), then SUP_MSG_START posted to the user manager, whose start sequence
// initialises every layer and boots the controller. The application's handle.
inline uint32_t start_stack(FakeController &fake, BLT_PUM_APP_CALLBACK app, void *data = nullptr,
                            uint32_t mode = BTK_BOOT_NORMAL)
{
    start_stack_link(fake, UART_BT_RX_RUNNING);
    testing_drivers::platform_board().mkdir("/data/azurnroot");
    [[maybe_unused]] static const bool added =
        (testing_board::after_each_case(take_off_started_application), true);
    take_off_started_application();
    started_application = BLT_PUM_APP_RegisterApplication(app, data);
    sup_post_message(BPUM, SUP_MSG_START, mode);
    return started_application;
}

// Whether the kernel layer posted that message (link 0xFFFF) within the time-out.
inline bool reported(uint32_t message, int timeout_ms = 10000)
{
    return testing_board::eventually(
        [message] {
            const auto notes = hci_notifications();
            return std::find(notes.begin(), notes.end(),
                             std::pair<uint32_t, uint32_t>(message, 0xFFFF)) != notes.end();
        },
        timeout_ms);
}

// The opcodes the fake received from the first of opcode on (all when absent).
inline std::vector<uint16_t> commands_from(const FakeController &fake, uint16_t opcode)
{
    const std::vector<uint16_t> all = fake.commands();
    auto first = std::find(all.begin(), all.end(), opcode);
    return {first == all.end() ? all.begin() : first, all.end()};
}

// The time of the first record that matches, since the fake was made.
template <typename Match>
std::chrono::microseconds first_at(const FakeController &fake, Match match)
{
    for (const HciRecord &r : fake.records())
        if (match(r))
            return r.at;
    return std::chrono::microseconds::max();
}

inline bool is_command(const HciRecord &r, uint16_t opcode)
{
    return r.dir == HciRecord::Dir::ToController && r.kind == HciRecord::Kind::Command &&
           r.opcode == opcode;
}

inline bool is_raw_sent(const HciRecord &r)
{
    return r.dir == HciRecord::Dir::ToController && r.kind == HciRecord::Kind::Raw;
}

// The start-up's next event, as the stack's timer and receive threads leave it.
inline uint32_t start_up_event()
{
    return k7_locked(BtH_GetModuleStartUpEvent);
}

} // namespace azurn_testing
