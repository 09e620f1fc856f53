// What reached the user management, read from the recorder of module BPUM in force.
#include "azurn_init.h"
#include "azurn_msgs.h"
#include "module_recorder.h"
#include "recorded_calls.h"

namespace azurn_testing
{

std::vector<std::pair<uint32_t, uint32_t>> hci_notifications()
{
    return recorded_messages(BPUM, "BPUM");
}

void clear_hci_notifications()
{
    clear_recorded_messages(BPUM, "BPUM");
}

void run_bpum_alone()
{
    if (ModuleRecorder *recorder = expected_recorder(BPUM, "BPUM"))
        recorder->run_alone();
}

int uart_errors()
{
    int n = 0;
    for (const auto &[message, param] : hci_notifications())
        n += message == MKNLEVT_ERROR && param != 0xFFFF;
    return n;
}

} // namespace azurn_testing
