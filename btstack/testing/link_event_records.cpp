/*
 * Fills three callback tables that stand between the HCI layer and what it reports to, so that a
 * test can see what crosses there. Handlers in the unnamed namespace turn an event into a text
 * entry through record_call or answer from the pairing answers. Received ACL data goes through
 * keep into one process-wide vector, shared by both link tables. One mutex guards that vector for
 * keep, l2cap_received and clear_l2cap_received, since a stack thread may deliver while the test
 * reads.
 */
#include "link_event_records.h"

#include "bt_l2cap.h"
#include "bt_l2cap_rx.h"
#include "bt_l2cap_sender.h"
#include "bt_l2cap_service.h"
#include "bt_l2cap_sig.h"
#include "fake_pairing.h"
#include "recorded_calls.h"

#include <mutex>
#include <utility>

namespace
{
// A stack thread may still write these while the process exits: they outlive it.
std::mutex &lock = *new std::mutex;
std::vector<azurn_testing::L2capPacket> &packets = *new std::vector<azurn_testing::L2capPacket>;

void keep(BLM_BUF *buf, uint16_t handle, uint8_t pbf, uint8_t bcf)
{
    // Built before the lock is taken, so that copying the chain holds up no reader; the lock
    // covers only the push.
    azurn_testing::L2capPacket p{handle, pbf, bcf, azurn_testing::chain_bytes(buf)};
    std::lock_guard<std::mutex> guard(lock);
    packets.push_back(std::move(p));
}

void connect_ind(void *)
{
    azurn_testing::record_call("BtL_LP_ConnectInd");
}

void connect_cfm(void *, uint32_t success)
{
    azurn_testing::record_call("BtL_LP_ConnectCfm %u", success);
}

void disconnect_ind(const uint8_t *, uint32_t ctrlType)
{
    azurn_testing::record_call("BtL_LP_DisconnectInd %u", ctrlType);
}

void security_cfm(BtHConnRec *, uint32_t result)
{
    azurn_testing::record_call("BtL_LP_SecurityCfm %u", result);
}

uint8_t max_security_level()
{
    // Looked up on each call, not fixed when the table is built.
    return azurn_testing::pairing_answers().maxServiceLevel;
}

uint8_t min_security_level()
{
    return azurn_testing::pairing_answers().minServiceLevel;
}

void acl_send(void *, uint32_t length)
{
    azurn_testing::record_call("Bt_QOS_ACL_send %u", length);
}

void acl_receive(void *, uint32_t length)
{
    azurn_testing::record_call("Bt_QOS_ACL_receive %u", length);
}

void completed_packet(void *, uint16_t count)
{
    azurn_testing::record_call("Bt_QOS_completed_packet %u", count);
}

void flushed_packet(void *)
{
    azurn_testing::record_call("Bt_QOS_flushed_packet");
}

void set_max_slot(uint8_t slots)
{
    azurn_testing::record_call("Bt_QOS_SetMaxSlot %u", slots);
}

} // namespace

namespace azurn_testing
{

// The header's extern declaration gives these const tables external linkage; without it they would
// be local to this file. Designators must follow the order in which the fields are declared.
const BTH_LINK_EVENTS recording_link_events = {
    .updateConn = BtL_Update_Conn,
    .connectInd = connect_ind,
    .connectCfm = connect_cfm,
    .disconnectInd = disconnect_ind,
    .receive = keep,
    .securityCfm = security_cfm,
    .maxSecurityLevel = max_security_level,
    .minSecurityLevel = min_security_level,
    .senderEvent = BtL_Sender_SetSenderEvent,
};

const BTH_LINK_EVENTS l2cap_with_packets_kept = {
    .updateConn = BtL_Update_Conn,
    .connectInd = BtL_LP_ConnectInd,
    .connectCfm = BtL_LP_ConnectCfm,
    .disconnectInd = BtL_LP_DisconnectInd,
    .receive = keep,
    .securityCfm = BtL_LP_SecurityCfm,
    .maxSecurityLevel = BtL_GetMaxRequiredSecurityLevel,
    .minSecurityLevel = BtL_GetMinRequiredSecurityLevel,
    .senderEvent = BtL_Sender_SetSenderEvent,
};

const BTH_QOS_EVENTS recording_qos_events = {
    .aclSend = acl_send,
    .aclReceive = acl_receive,
    .completedPacket = completed_packet,
    .flushedPacket = flushed_packet,
    .setMaxSlot = set_max_slot,
};

std::vector<L2capPacket> l2cap_received()
{
    std::lock_guard<std::mutex> guard(lock);
    // The copy is made before the guard releases the lock, so packets arriving later do not change
    // what the caller holds.
    return packets;
}

void clear_l2cap_received()
{
    std::lock_guard<std::mutex> guard(lock);
    packets.clear();
}

} // namespace azurn_testing
