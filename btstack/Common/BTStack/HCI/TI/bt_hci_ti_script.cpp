// The init script player: one HCI command per record, the next on the previous one's
// completion.
#include "azurn_assert.h"
#include "azurn_log.h"
#include "bt_hci_bytes.h"
#include "bt_hci_cmd.h"
#include "bt_hci_ti.h"

namespace
{

// Two bytes of opcode, low byte first, and one byte of parameter length.
constexpr uint32_t kRecordHeader = 3;

// All zero means idle. While busy, offset stands at the start of the next record to send.
struct Player {
    bool busy;
    const uint8_t *script;
    uint32_t size;
    uint32_t offset;
};

Player player;

bool choose(uint32_t type)
{
    switch (type) {
    case BTH_TI_SCRIPT_WL127:
        player.script = WL127SP212InitPatchData;
        player.size = WL127SP212InitPatchDataSize;
        return true;
    case BTH_TI_SCRIPT_WL127_BLE:
        player.script = WL127SP212BLEInitPatchData;
        player.size = WL127SP212BLEInitPatchDataSize;
        return true;
    case BTH_TI_SCRIPT_WL18:
        player.script = WL18SP39InitPatchData;
        player.size = WL18SP39InitPatchDataSize;
        return true;
    case BTH_TI_SCRIPT_WBS:
        AZURN_LOG_AT(rt_post, SUP_LOG_ERR,
                     "WBS Not supported (AZURN_SUPPORT_WIDEBANDSPEECH not defined)");
        return false;
    default:
        OZL_LOG(rt_post, SUP_LOG_INFO, "Unsupported TI Init Script Type (%d)",
                static_cast<int>(type));
        return false;
    }
}

uint32_t script_finish()
{
    player = Player{};
    OZL_LOG(rt_post, SUP_LOG_INFO, "LoadInitScript END");
    return 1;
}

} // namespace

extern "C" {

// Null and zero until set elsewhere; a script in that state ends at once with nothing sent.
const uint8_t *WL127SP212InitPatchData;
uint32_t WL127SP212InitPatchDataSize;
const uint8_t *WL127SP212BLEInitPatchData;
uint32_t WL127SP212BLEInitPatchDataSize;
const uint8_t *WL18SP39InitPatchData;
uint32_t WL18SP39InitPatchDataSize;

uint32_t BtH_TI_PlayInitScript(uint32_t type, int32_t *sent)
{
    *sent = 0;
    // The type counts only on the call that starts a script; later calls carry on with the one
    // already chosen.
    if (!player.busy) {
        OZL_LOG(rt_post, SUP_LOG_INFO, "LoadInitScript START (Type %d)", static_cast<int>(type));
        if (!choose(type))
            return 0;
        player.busy = true;
        player.offset = 0;
        // A null script is treated as empty whatever its size says, so it is never read.
        if (player.script == nullptr)
            player.size = 0;
    }
    // An empty script has no record to send.
    if (player.offset >= player.size)
        return script_finish();
    const uint8_t *record = player.script + player.offset;
    const uint32_t left = player.size - player.offset;
    // The header is tested first, because the subtraction would wrap with fewer than three bytes
    // left. With 5 left and a length byte of 3, only 2 parameter bytes remain and the script is
    // ended.
    if (left < kRecordHeader || left - kRecordHeader < record[2]) {
        AZURN_LOG_AT(rt_post, SUP_LOG_ERR, "Invalid patch");
        azurn_soft_assert(0, "BtH_TI_SendPatch", __LINE__, "FALSE");
        return script_finish();
    }
    const uint8_t length = record[2];
    if (BtH_Tx_CmdParams(BtH_U16(record), record + kRecordHeader, length) == BTH_TX_DROPPED)
        azurn_soft_assert(0, "BtH_TI_Tx_RawCmdEx", __LINE__, "FALSE");
    else
        *sent = 1;
    // A record with 4 parameter bytes moves the offset on by 7.
    player.offset += kRecordHeader + length;
    // The last record is sent and the end reported in the same call, so a caller needs sent to
    // know whether a completion is still to come.
    return player.offset == player.size ? script_finish() : 0;
}

void BtH_TI_StopInitScript(void)
{
    // Drops the script without the END log line; the next call to play starts from its first
    // record.
    player = Player{};
}

uint32_t BtH_TI_LoadInitScript(uint32_t type)
{
    int32_t sent;
    return BtH_TI_PlayInitScript(type, &sent);
}
}
