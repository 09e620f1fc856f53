// The HCD patch file: a list of HCI commands, each record opcode (2, little-endian), length
// (1), parameters.
#include "azurn_assert.h"
#include "bt_hci_broadcom.h"
#include "bt_hci_bytes.h"
#include "bt_hci_cmd.h"
#include "btk_buf.h"

#include <errno.h>
#include <unistd.h>

namespace
{

constexpr uint32_t kHeaderBytes = 3;

// Reads until count bytes, the end of the file or an error; the bytes read, -1 for an error
// before the first.
ssize_t read_full(int fd, uint8_t *out, uint32_t count)
{
    uint32_t got = 0;
    while (got < count) {
        const ssize_t n = read(fd, out + got, count - got);
        if (n < 0 && errno == EINTR)
            continue;
        if (n < 0)
            return got > 0 ? static_cast<ssize_t>(got) : -1;
        if (n == 0)
            break;
        got += static_cast<uint32_t>(n);
    }
    return static_cast<ssize_t>(got);
}

} // namespace

extern "C" uint32_t BtHBroadcomReadHcdRecord(int fd, uint16_t *opcode, BLM_BUF **params)
{
    *params = nullptr;
    uint8_t header[kHeaderBytes];
    const ssize_t got = read_full(fd, header, kHeaderBytes);
    if (got == 0)
        return BTH_HCD_END;
    if (got != static_cast<ssize_t>(kHeaderBytes))
        return BTH_HCD_SHORT;
    *opcode = BtH_U16(header);
    const uint32_t length = header[2];
    BLM_BUF *buf = BtK_Buf_AllocEx(length, BTH_CMD_HEADER);
    if (!AZURN_CHECK(buf != nullptr, "NULL != buf"))
        return BTH_HCD_SHORT;
    if (read_full(fd, buf->b_datap, length) != static_cast<ssize_t>(length)) {
        BtK_Buf_FreeEx(buf);
        return BTH_HCD_SHORT;
    }
    buf->b_datalen = length;
    *params = buf;
    return BTH_HCD_RECORD;
}
