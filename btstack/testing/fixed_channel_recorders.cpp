// The recorders of fixed_channel_recorders.h.
#include "fixed_channel_recorders.h"

#include "bt_l2cap.h"
#include "recorded_calls.h"

namespace
{

// Supplies channel rows whose callbacks record PDUs, connections and disconnections, and swaps
// them into L2CAP through ScopedRecord. A row is looked up by channel id in kRecorders and passed
// to fixed_channel_row(), which knows how to install a row and how to read the present one.
void att(uint16_t connIdx, BLM_BUF *pdu)
{
    azurn_testing::record_delivery("Bt_ATT_DataCb", connIdx, pdu);
}

void signaling(uint16_t connIdx, BLM_BUF *pdu)
{
    azurn_testing::record_delivery("BLE_L2CAP_Signaling_DataCb", connIdx, pdu);
}

void sm(uint16_t connIdx, BLM_BUF *pdu)
{
    azurn_testing::record_delivery("BLE_SM_DataCb", connIdx, pdu);
}

// Static storage keeps the row addresses given to L2CAP valid for the whole run. The lambdas
// capture nothing, so they can stand as plain callbacks.
const BTL_FIXED_CHANNEL kRecorders[] = {
    {BTL_CID_ATT, att, [](uint16_t i) { azurn_testing::record_call("ATT connected %u", i); },
     [](uint16_t i) { azurn_testing::record_call("ATT disconnected %u", i); }},
    {BTL_CID_LE_SIGNALING, signaling,
     [](uint16_t i) { azurn_testing::record_call("LE signalling connected %u", i); },
     [](uint16_t i) { azurn_testing::record_call("LE signalling disconnected %u", i); }},
    {BTL_CID_SM, sm, [](uint16_t i) { azurn_testing::record_call("SM connected %u", i); },
     [](uint16_t i) { azurn_testing::record_call("SM disconnected %u", i); }},
};

} // namespace

namespace azurn_testing
{

ScopedRecord<BTL_FIXED_CHANNEL> recorded_fixed_channel(uint16_t cid)
{
    // Stays null for a channel id without a recorder, which leaves that channel to the idle row.
    const BTL_FIXED_CHANNEL *recorder = nullptr;
    for (const BTL_FIXED_CHANNEL &r : kRecorders)
        if (r.cid == cid)
            recorder = &r;
    return fixed_channel_row(cid, recorder);
}

ScopedRecord<BTL_FIXED_CHANNEL> fixed_channel_row(uint16_t cid, const BTL_FIXED_CHANNEL *row)
{
    return ScopedRecord<BTL_FIXED_CHANNEL>(
        [cid](const BTL_FIXED_CHANNEL *row) {
            // Null and the idle row both mean that nothing is registered, so they lead to removal.
            // The id is captured because a null row cannot supply it.
            if (row != nullptr && row != &BtL_IdleFixedChannel)
                BtL_RegisterFixedChannel(row);
            else
                BtL_RemoveFixedChannel(cid);
        },
        [cid] { return BtL_FixedChannel(cid); }, row);
}

// The three members cover different channel ids, so none replaces another's row.
RecordedFixedChannels::RecordedFixedChannels()
    : att_(recorded_fixed_channel(BTL_CID_ATT)),
      signaling_(recorded_fixed_channel(BTL_CID_LE_SIGNALING)),
      sm_(recorded_fixed_channel(BTL_CID_SM))
{
}

} // namespace azurn_testing
