#include "azurn_stop_layers.h"
#include "blm_user.h"
#include "blm_user_flash.h"
#include "uart_rt.h"
#include "uart_rt_frame.h"

#include <algorithm>
#include <cstring>

using uart_rt::Frame;

namespace
{

const uint8_t name_bytes = 10;
const uint32_t stored_handles = 8;
const uint32_t stored_blocks_min = 6;
const uint8_t hci_sco_link = 0;

// 30 bytes of a loaded user; unused places are zero.
void loaded_user_block(Frame &f, const BLT_USER_ENTRY &user)
{
    uint8_t name[name_bytes] = {};
    const size_t length = std::min<size_t>(strnlen(user.name, sizeof user.name), name_bytes);
    std::memcpy(name, user.name, length);
    f.address(user.address).u8(static_cast<uint8_t>(length)).bytes(name, name_bytes);
    f.u8(user.aclLink).u8(user.state).u16(user.stateValue);
    f.u8(user.stateFlags[0] & 0x1F)
        .u8(user.stateFlags[1])
        .u8(user.stateFlags[2])
        .u8(user.stateFlags[3]);
    f.u8(0).u8(user.stateFlags[4]).u8(0).u8(user.lastState);
    const uint8_t audio = user.audioLink == BLT_USER_NO_AUDIO ? 0
                          : user.audioLink == hci_sco_link    ? 2
                                                              : 1;
    f.u8(audio);
}

} // namespace

extern "C" {

void RT_Post_BLUserList(void)
{
    Frame f(UART_RT_TAG(BT), 0x0B);
    f.u8(0x78).u8(1).u8(BLT_USER_MASTER_ENTRIES);
    for (const BLT_USER_ENTRY &user : BLTUserMaster.users)
        loaded_user_block(f, user);
}

void RT_Post_RegUserList(void)
{
    Frame f(UART_RT_TAG(BT), 0x0B);
    f.u8(0x57).u8(0).u8(5);
    uint32_t blocks = 0;
    for (uint16_t handle = 0; handle < stored_handles; ++handle) {
        const uint16_t index = BLM_USER_GetFlashIndex(handle);
        BLM_USER_FLASH_RECORD record;
        if (index >= USER_FLASH_MAX_RECORDS || user_get(index, &record) == 0)
            continue;
        f.u8(static_cast<uint8_t>(handle)).address(record.address).u8(name_bytes);
        f.bytes(reinterpret_cast<const uint8_t *>(record.name), name_bytes);
        ++blocks;
    }
    static const uint8_t no_address[6] = {};
    static const uint8_t no_name[name_bytes] = {'-', '-', '-', '-', '-', '-', '-', '-', '-', '-'};
    for (; blocks < stored_blocks_min; ++blocks)
        f.u8(0xFF).address(no_address).u8(name_bytes).bytes(no_name, name_bytes);
}

} // extern "C"
