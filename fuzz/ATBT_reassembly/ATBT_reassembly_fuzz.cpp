// ATBT_reassembly on a channel with a command in progress: the first byte picks the command,
// the second the chunk size; the rest arrives as text in chunks of that size.
#include "../hci_event/host_running.h"
#include "uart_bt_at.h"
#include "uart_shared_at.h"

#include <cstddef>
#include <cstdint>
#include <string>

namespace
{

constexpr uint8_t kModule = 0x42;
// A plain answer, a dial, phonebook reading, the multiplexer, the SIM state, a hang-up bypass.
constexpr uint16_t kCommands[] = {0x1C, 0x13, 0x6F, 0x8B, 0x15, 0x28, 0x2E, 0x88};

void start(uint16_t slot, uint16_t command)
{
    if (command == 0x28) {
        ATBT_send_command(slot, kModule, 0x13);
        ATBT_Post_Command(slot, kModule, 0x28);
    } else if (command == 0x13 || command == 0x6F) {
        ATBT_send_command(slot, kModule, command);
    } else {
        ATBT_Post_Command(slot, kModule, command);
    }
    ATBT_Post_Command(slot, kModule, 0x1E);
}

} // namespace

extern "C" int LLVMFuzzerInitialize(int *, char ***)
{
    return fuzz_host_running({"BT_AT", "BT_RFCOMM", "BT_LOG", "BT_TIMER", "rt_post"});
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    if (size < 2)
        return 0;
    ATBT_init();
    const uint16_t slot = ATBT_GetFakeATSlot();
    ATBT_AllocateChannel(slot);
    start(slot, kCommands[data[0] % (sizeof kCommands / sizeof kCommands[0])]);
    const size_t piece = data[1] + 1u;
    for (size_t at = 2; at < size; at += piece) {
        const size_t n = size - at < piece ? size - at : piece;
        const std::string text(reinterpret_cast<const char *>(data + at), n);
        ATBT_reassembly(text.c_str(), slot, kModule);
    }
    ATBT_XtndTimer_CBack(0);
    ATBT_init();
    return 0;
}
