// A recording LE host in place of the real one for L2CAP's LE channels, for the scope: LE users
// are 40 + connection index, the Security Manager answers as l2cap_neighbours.h says and
// records "BLE_SM_ImproveSecurityLevel <user>", and each LE signalling command is recorded as
// "<sender's name> <link> <identifier> <fields in order>" (the credit without identifier) and
// answers as set_le_signaling_answer says (recorded_calls.h).
#pragma once

#include "bt_l2cap_le_host.h"
#include "scoped_record.h"

namespace azurn_testing
{

// What the LE signalling senders answer (1, queued, at start).
void set_le_signaling_answer(uint32_t queued);

class RecordedLeHost
{
    ScopedRecord<BTL_LE_HOST> record_;

  public:
    RecordedLeHost();
};

} // namespace azurn_testing
