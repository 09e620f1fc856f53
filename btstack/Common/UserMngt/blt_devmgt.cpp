// The device-management records of a user's relations and the synchronisation record's anchor.
#include "blt_pum_user.h"

#include "azurn_assert.h"

#include <string.h>

namespace
{

// Layout inside pbServer: the anchor text takes bytes 12 to 31 and the bytes cleared along with it
// run from 32 to 43.
constexpr size_t kAnchorOffset = 12;
constexpr size_t kAnchorText = 20;
constexpr size_t kAfterAnchor = 12;

} // namespace

extern "C" {

void BLT_DevMgt_Init(BLT_DevMgt *record)
{
    if (AZURN_CHECK(record != nullptr, "devMgt != NULL"))
        *record = BLT_DevMgt{};
}

// Both checks come before the first write, so a command index out of range leaves class and method
// unchanged too.
void BLT_DevMgt_FullSet(BLT_DevMgt *record, uint8_t devClass, uint8_t method, uint32_t set,
                        uint8_t value)
{
    if (!AZURN_CHECK(record != nullptr, "devMgt != NULL") ||
        !AZURN_CHECK(set < BLT_CMD_MAXNB, "set < BLT_CMD_MAXNB"))
        return;
    record->devClass = devClass;
    record->method = method;
    record->commands[set] = value;
}

void BLT_DevMgt_ChangeMethod(BLT_DevMgt *record, uint8_t method)
{
    if (AZURN_CHECK(record != nullptr, "devMgt != NULL"))
        record->method = method;
}

// Resets the anchor to the text "0": bytes 12 to 43 are cleared and the digit is put at byte 12,
// the zero after it ending the string. Bytes 0 to 11 are kept.
void BLT_SyncMgt_InitAnchor(uint8_t *pbServer)
{
    if (!AZURN_CHECK(pbServer != nullptr, "pbServer != NULL"))
        return;
    memset(pbServer + kAnchorOffset, 0, kAnchorText + kAfterAnchor);
    pbServer[kAnchorOffset] = '0';
}

void BLT_SyncMgt_InitDevice(uint8_t *pbServer)
{
    if (!AZURN_CHECK(pbServer != nullptr, "pbServer != NULL"))
        return;
    // The length is that of the field in BltUser, so the caller must pass a buffer at least that
    // long. The anchor is set afterwards, as this would wipe its digit.
    memset(pbServer, 0, sizeof BltUser::pbServer);
    BLT_SyncMgt_InitAnchor(pbServer);
}
}
