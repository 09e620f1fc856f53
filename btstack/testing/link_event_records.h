// The records the HCI and transport tests register in place of L2CAP and of the link
// statistics (bt_hci_link_events.h, bt_hci_qos_events.h).
#pragma once

#include "bt_hci_link_events.h"
#include "bt_hci_qos_events.h"
#include "h4_frames.h"

#include <cstdint>
#include <vector>

namespace azurn_testing
{

// L2CAP as the HCI tests see it: link events and security confirmations are recorded in
// layer_calls() ("BtL_LP_ConnectInd", "BtL_LP_ConnectCfm 1", "BtL_LP_DisconnectInd 3",
// "BtL_LP_SecurityCfm 0"), ACL packets are kept (l2cap_received), the security levels are the
// pairing answers' (fake_pairing.h); L2CAP itself binds a link and wakes its sender.
extern const BTH_LINK_EVENTS recording_link_events;
// L2CAP itself, but its ACL packets kept (l2cap_received) instead of reaching it.
extern const BTH_LINK_EVENTS l2cap_with_packets_kept;
// The statistics recorded in layer_calls(): "Bt_QOS_ACL_send <length>", "Bt_QOS_ACL_receive
// <length>", "Bt_QOS_completed_packet <count>", "Bt_QOS_flushed_packet", "Bt_QOS_SetMaxSlot
// <slots>".
extern const BTH_QOS_EVENTS recording_qos_events;

// The ACL packets kept by those records, in order.
struct L2capPacket {
    uint16_t handle;
    uint8_t pbf, bcf;
    Bytes data;
    bool operator==(const L2capPacket &) const = default;
};
std::vector<L2capPacket> l2cap_received();
void clear_l2cap_received();

} // namespace azurn_testing
