// What reached the user management, read from the recorder of module BPUM in force.
#include "azurn_init.h"
#include "azurn_msgs.h"
#include "fake_layers.h"
#include "module_recorder.h"

#include <gtest/gtest.h>

namespace azurn_testing
{

namespace
{

ModuleRecorder *bpum()
{
    ModuleRecorder *recorder = module_recorder(BPUM);
    if (recorder == nullptr)
        ADD_FAILURE() << "no recorder of module BPUM in force";
    return recorder;
}

} // namespace

std::vector<std::pair<uint32_t, uint32_t>> hci_notifications()
{
    ModuleRecorder *recorder = bpum();
    return recorder != nullptr ? recorder->messages() : ModuleMessages{};
}

void clear_hci_notifications()
{
    if (ModuleRecorder *recorder = bpum())
        recorder->clear();
}

void run_bpum_alone()
{
    if (ModuleRecorder *recorder = bpum())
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
