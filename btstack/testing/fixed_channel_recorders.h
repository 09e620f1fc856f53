// Recording rows of the LE fixed channels, in place of ATT, LE signalling and the Security
// Manager for the scope: each PDU L2CAP hands over is recorded as a delivery (recorded_calls.h)
// under the name of the channel's own consumer ("Bt_ATT_DataCb", "BLE_L2CAP_Signaling_DataCb",
// "BLE_SM_DataCb"), a link's start and end as a layer call ("ATT connected <connIdx>",
// "LE signalling disconnected <connIdx>", "SM connected <connIdx>", ...).
#pragma once

#include "bt_l2cap_fixed_channels.h"
#include "scoped_record.h"

#include <cstdint>

namespace azurn_testing
{

// One channel's row replaced by its recorder.
ScopedRecord<BTL_FIXED_CHANNEL> recorded_fixed_channel(uint16_t cid);
// One channel's row replaced by row (null: none, the idle row serves the channel).
ScopedRecord<BTL_FIXED_CHANNEL> fixed_channel_row(uint16_t cid, const BTL_FIXED_CHANNEL *row);

class RecordedFixedChannels
{
    ScopedRecord<BTL_FIXED_CHANNEL> att_, signaling_, sm_;

  public:
    RecordedFixedChannels();
};

} // namespace azurn_testing
