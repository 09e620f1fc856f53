// The reader of a peer's extended inquiry response: input = the response's bytes.
#include "../hci_event/host_running.h"
#include "bt_hci_eir.h"

#include <cstddef>
#include <cstdint>
#include <cstring>

extern "C" int LLVMFuzzerInitialize(int *, char ***)
{
    return fuzz_host_running({"BT_HCI", "BT_LOG"});
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    if (size > 300)
        return 0;
    // Exactly the bytes given: a read past them is caught.
    auto *copy = new uint8_t[size];
    memcpy(copy, data, size);
    BtH_EirName name;
    uint8_t flags;
    BtH_GetExtendedInquiryRespData(copy, static_cast<uint32_t>(size), &name, &flags);
    if (name.length > sizeof name.name - 1 || name.name[name.length] != 0)
        __builtin_trap();
    delete[] copy;
    return 0;
}
