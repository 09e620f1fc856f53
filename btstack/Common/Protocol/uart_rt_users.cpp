/*
 * Builds two user lists as frames of fixed-size blocks. RT_Post_BLUserList writes one 30-byte
 * block for every RAM slot, with link indexes looked up at that moment. RT_Post_RegUserList writes
 * an 18-byte block for each stored user it can read, then pads the list to a minimum.
 */
#include "blm_user.h"
#include "bt_hci_conn.h"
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

// The HCI index of the user's link of that type, or BTH_INVALID_IDX.
uint16_t link_index(const BltUser &user, uint8_t type)
{
    // An empty slot has a zero address and is not looked up.
    return BLT_PUM_IsZeroAddress(user.bdAddr) ? BTH_INVALID_IDX
                                              : BtH_Find_Link_Idx(user.bdAddr, type);
}

// 30 bytes of a RAM user; unused places are zero.
void loaded_user_block(Frame &f, const BltUser &user)
{
    uint8_t name[name_bytes] = {};
    // A 14-character name is sent as length 10 with its first ten characters; strnlen keeps the
    // scan inside the field even without a terminator.
    const size_t length = std::min<size_t>(strnlen(user.name, sizeof user.name), name_bytes);
    std::memcpy(name, user.name, length);
    f.address(user.bdAddr).u8(static_cast<uint8_t>(length)).bytes(name, name_bytes);
    f.u8(static_cast<uint8_t>(link_index(user, BTH_LINK_ACL))).u8(user.state).u16(user.status);
    f.u8(user.disconnState & 0x1F)
        .u8(user.pairingState)
        .u8(user.roleSwitch[0])
        .u8(user.roleSwitch[1]);
    f.u8(0).u8(user.beingStopped).u8(0).u8(static_cast<uint8_t>(user.nameState));
    // SCO is tested first, so 2 wins if both link types are found.
    const uint8_t audio = link_index(user, BTH_LINK_SCO) != BTH_INVALID_IDX    ? 2
                          : link_index(user, BTH_LINK_ESCO) != BTH_INVALID_IDX ? 1
                                                                               : 0;
    f.u8(audio);
}

} // namespace

extern "C" {

void RT_Post_BLUserList(void)
{
    Frame f(UART_RT_TAG(BT), 0x0B);
    f.u8(0x78).u8(1).u8(BLT_PUM_RAM_SLOTS);
    for (const BltUser &user : BLTUserMaster.users)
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
        // The range test comes first, so user_get sees only indexes below the limit. Unreadable
        // handles leave no gap, as each block carries its own handle.
        if (index >= USER_FLASH_MAX_RECORDS || user_get(index, &record) == 0)
            continue;
        f.u8(static_cast<uint8_t>(handle)).address(record.address).u8(name_bytes);
        f.bytes(reinterpret_cast<const uint8_t *>(record.name), name_bytes);
        ++blocks;
    }
    static const uint8_t no_address[6] = {};
    static const uint8_t no_name[name_bytes] = {'-', '-', '-', '-', '-', '-', '-', '-', '-', '-'};
    // Two stored users get four filler blocks marked 0xFF; six or more get none.
    for (; blocks < stored_blocks_min; ++blocks)
        f.u8(0xFF).address(no_address).u8(name_bytes).bytes(no_name, name_bytes);
}

} // extern "C"
