// The rows of the LE fixed channels, one per CID.
#include "bt_l2cap_fixed_channels.h"

#include "azurn_assert.h"
#include "bt_l2cap.h"

#include <atomic>

namespace
{

// Registered at the layers' inits, read on the UART receive task.
std::atomic<const BTL_FIXED_CHANNEL *> rows[BTL_CID_SM - BTL_CID_ATT + 1];

std::atomic<const BTL_FIXED_CHANNEL *> *row_of(uint16_t cid)
{
    if (cid < BTL_CID_ATT || cid > BTL_CID_SM)
        return nullptr;
    return &rows[cid - BTL_CID_ATT];
}

} // namespace

extern "C" {

void BtL_RegisterFixedChannel(const BTL_FIXED_CHANNEL *channel)
{
    if (!AZURN_CHECK(channel != nullptr, "channel"))
        return;
    std::atomic<const BTL_FIXED_CHANNEL *> *row = row_of(channel->cid);
    if (AZURN_CHECK(row != nullptr, "LE fixed channel CID"))
        row->store(channel);
}

void BtL_RemoveFixedChannel(uint16_t cid)
{
    if (std::atomic<const BTL_FIXED_CHANNEL *> *row = row_of(cid))
        row->store(nullptr);
}

const BTL_FIXED_CHANNEL *BtL_FixedChannel(uint16_t cid)
{
    const std::atomic<const BTL_FIXED_CHANNEL *> *row = row_of(cid);
    return row != nullptr ? row->load() : nullptr;
}
}
