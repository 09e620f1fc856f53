// The HCD patch file reader: input = the file's content, read record by record until the end
// or a short read; every record's parameters must be exactly its length byte.
#include "bt_hci_broadcom.h"
#include "btk_buf.h"
#include "../hci_event/host_running.h"

#include <sys/mman.h>
#include <unistd.h>

#include <cstddef>
#include <cstdint>
#include <cstdlib>

namespace
{

int file = -1;

} // namespace

extern "C" int LLVMFuzzerInitialize(int *, char ***)
{
    if (fuzz_host_running({"rt_post", "BT_HCI", "BT_BUF", "BT_BUFFER", "POS"}) != 0)
        return 1;
    file = memfd_create("hcd", 0);
    return file < 0 ? 1 : 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    if (size > 4096 || ftruncate(file, 0) != 0 ||
        pwrite(file, data, size, 0) != static_cast<ssize_t>(size) || lseek(file, 0, SEEK_SET) != 0)
        return 0;
    size_t at = 0;
    for (;;) {
        uint16_t opcode = 0;
        BLM_BUF *params = nullptr;
        const uint32_t kind = BtHBroadcomReadHcdRecord(file, &opcode, &params);
        if (kind != BTH_HCD_RECORD) {
            if ((kind == BTH_HCD_END) != (at == size) || params != nullptr)
                abort();
            return 0;
        }
        if (at + 3 > size || params->b_datalen != data[at + 2] ||
            opcode != (data[at] | data[at + 1] << 8))
            abort();
        at += 3 + params->b_datalen;
        BtK_Buf_FreeEx(params);
    }
}
