/*
 * Switches the boot mode, checks both boot volumes and reads the firmware version through a table
 * of functions, UBI or GPT. Each entry point takes the same path: pick the table, open device 1,
 * make its calls, close the handle, return the result. A negative handle goes straight back to the
 * caller as the error, with nothing to close.
 */
#include "volinst/volinst.h"

#include <stdio.h>
#include <string.h>
#include <unistd.h>

#include "kfw/kfw_format.h"
#include "ozl/ozl_board.h"
#include "volinst/gpt.h"
#include "volinst/ubi.h"

namespace
{

// The library always works on this device.
constexpr int device = 1;

// The tables below fill this by position. The two mode setters share a signature, so swapping them
// would still compile.
struct Backend {
    int (*open)(int n);
    int (*close)(int handle);
    int (*set_update_mode)(int handle);
    int (*set_normal_mode)(int handle);
    int (*check)(int handle, int vol);
    int (*read)(int handle, int vol, void *buffer, size_t size);
};

constexpr Backend ubi = {ubi_attach,           ubi_detach, ubi_boot_mode_updater,
                         ubi_boot_mode_kernel, ubi_verify, ubi_read};
constexpr Backend gpt = {gpt_init,  gpt_free, gpt_boot_mode_updater, gpt_boot_mode_kernel,
                         gpt_check, gpt_read};

// Raw NAND when the first MTD device exists, else eMMC; chosen once per process.
const Backend &backend()
{
    static const Backend &chosen =
        access(ozl::board_path("/dev/mtd0").c_str(), F_OK) == 0 ? ubi : gpt;
    return chosen;
}

// Little-endian whatever the host order: 04 01 00 00 gives 0x0104 = 260. Casting before the shift
// keeps a high top byte out of an int's sign bit.
uint32_t word(const uint8_t *bytes, size_t at)
{
    return static_cast<uint32_t>(bytes[at]) | static_cast<uint32_t>(bytes[at + 1]) << 8 |
           static_cast<uint32_t>(bytes[at + 2]) << 16 | static_cast<uint32_t>(bytes[at + 3]) << 24;
}

} // namespace

extern "C" {

int volinst_setup_trigger(int mode)
{
    const Backend &b = backend();
    int handle = b.open(device);
    if (handle < 0)
        return handle;
    int ret = mode ? b.set_update_mode(handle) : b.set_normal_mode(handle);
    b.close(handle);
    return ret;
}

int volinst_check(void)
{
    const Backend &b = backend();
    int handle = b.open(device);
    if (handle < 0)
        return handle;
    int first = b.check(handle, 0);
    printf("vol 0 : %d\n", first);
    int second = b.check(handle, 1);
    printf("vol 1 : %d\n", second);
    b.close(handle);
    // Zero only when both results are zero; otherwise the bits of the two are merged.
    return first | second;
}

int volinst_vers(uint32_t version[4])
{
    const Backend &b = backend();
    int handle = b.open(device);
    if (handle < 0)
        return handle;
    uint8_t header[KFW_HEADER_SIZE];
    int got = b.read(handle, 1, header, sizeof(header));
    // Stays the result when a full read holds no magic at either place, so callers must test for
    // 0, not for a negative value.
    int ret = KFW_HEADER_SIZE;
    if (got < static_cast<int>(sizeof(header))) {
        ret = -1;
    } else {
        // Some volumes hold a 4-byte word before the header.
        if (memcmp(header + 4, KFW_MAGIC, 4) == 0)
            memmove(header, header + 4, sizeof(header) - 4);
        if (memcmp(header, KFW_MAGIC, 4) == 0) {
            for (size_t i = 0; i < 4; i++)
                version[i] = word(header, KFW_HDR_VERSION + 4 * i);
            ret = 0;
        }
    }
    b.close(handle);
    return ret;
}

} // extern "C"
