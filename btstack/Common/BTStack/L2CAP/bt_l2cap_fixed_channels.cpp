// The rows of the LE fixed channels, one per CID, and the links' starts and ends told to them.
#include "bt_l2cap_fixed_channels.h"

#include "azurn_assert.h"
#include "bt_l2cap.h"

#include <atomic>
#include <iterator>

extern "C" const BTL_FIXED_CHANNEL BtL_IdleFixedChannel = {
    0,
    [](uint16_t, BLM_BUF *) {},
    [](uint16_t) {},
    [](uint16_t) {},
};

namespace
{

// Registered at the layers' inits, read on the UART receive task.
std::atomic<const BTL_FIXED_CHANNEL *> rows[BTL_CID_SM - BTL_CID_ATT + 1];

// The order a link's channels start in; they end the other way.
constexpr uint16_t kStartOrder[] = {BTL_CID_SM, BTL_CID_LE_SIGNALING, BTL_CID_ATT};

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
    const BTL_FIXED_CHANNEL *channel = row != nullptr ? row->load() : nullptr;
    return channel != nullptr ? channel : &BtL_IdleFixedChannel;
}

void BtL_FixedChannelsConnected(uint16_t connIdx)
{
    for (const uint16_t cid : kStartOrder)
        BtL_FixedChannel(cid)->connected(connIdx);
}

void BtL_FixedChannelsDisconnected(uint16_t connIdx)
{
    for (auto cid = std::rbegin(kStartOrder); cid != std::rend(kStartOrder); ++cid)
        BtL_FixedChannel(*cid)->disconnected(connIdx);
}
}
