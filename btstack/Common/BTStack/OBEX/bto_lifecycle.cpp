// The connection manager: connecting a client over its protocols, server slots for incoming
// links, lower-layer events, termination, dispose and its confirmation.
#include "bto_lifecycle.h"

#include "azurn_assert.h"
#include "azurn_log.h"
#include "bt_hci_service_acceptance.h"
#include "bto_auth.h"
#include "bto_conn.h"
#include "bto_core.h"
#include "bto_job.h"
#include "bto_timer.h"
#include "bto_transport.h"

namespace
{

// For log texts alone: whatever is not RFCOMM prints as L2CAP, even BTO_LL_NONE.
const char *layer_name(uint32_t lowerLayer)
{
    return lowerLayer == BTO_LL_RFCOMM ? "RFCOMM" : "L2CAP";
}

void raise(uint16_t slot, uint32_t event, uint16_t parameter)
{
    // The event is queued, not delivered here: a worker passes it on after the slot's earlier
    // jobs.
    BtO_JOB_AddJob(slot, nullptr, BTO_JOB_EVENT, event, parameter);
}

// The event must be queued before the dispose. Jobs of a slot run in order and the dispose job
// resets the queue, so an event added behind it would be lost.
void fail_and_dispose(uint16_t slot, uint32_t event, uint16_t parameter = 0)
{
    raise(slot, event, parameter);
    BtO_CORE_DisposeConn(slot);
}

void cancel_timers(uint16_t slot)
{
    bto_timer_cancel(slot);
    BtO_TIMER_ClearPopUpWarningTimer(slot);
}

// The link went away (or never came): what the client hears depends on what it was doing.
void client_link_ended(uint16_t slot)
{
    const bool refused = BtO_TIMER_IsConnectionAttemptRefused(slot) != 0;
    // A pending transport reports a connection event, a pending OBEX Connect reports a connect
    // event carrying BTO_ERR_LINK_LOST, and other states report a plain disconnect. For example, a
    // link lost in OP_CONNECT with the attempt judged refused raises event 8, then the dispose.
    switch (BtOConn[slot].clientMainState) {
    case BTO_CLMAINST_CONNPND:
        fail_and_dispose(slot, refused ? BTO_EVT_CONNECTION_REFUSED : BTO_EVT_CONNECTION_FAILED);
        break;
    case BTO_CLMAINST_OP_CONNECT:
        fail_and_dispose(slot, refused ? BTO_EVT_CONNECT_REFUSED : BTO_EVT_CONNECT_FAILED,
                         BTO_ERR_LINK_LOST);
        break;
    case BTO_CLMAINST_IDLE:
        // Old jobs are dropped before the new event is queued, or it would be dropped with them.
        // The unblock lets the event and the dispose run even if the slot was held. The default
        // case keeps queued jobs, which are then heard ahead of the disconnect.
        BtO_JOB_ClearJobs(slot);
        BtO_JOB_UnBlockRateControl(slot);
        fail_and_dispose(slot, BTO_EVT_DISCONNECTED);
        break;
    default:
        fail_and_dispose(slot, BTO_EVT_DISCONNECTED);
    }
}

// Does nothing once the id is BTO_NONE. It runs at both dispose stages; the caller picks the log
// level, and an id still there at the confirmation is logged as an error.
void unregister_leftover(uint16_t slot, int32_t level)
{
    if (BtOConn[slot].rfcommUlId == BTO_NONE)
        return;
    OZL_LOG(BT_OBEX, level, "[%02d]: WE FORGOT TO UNREGISTER RFCOMM UL ID (UlId:%d)", slot,
            BtOConn[slot].rfcommUlId);
    BtO_RfcommTransport()->unregister(slot);
}

} // namespace

extern "C" {

// Starts one attempt on one protocol. RFCOMM is the single branch that returns 1; the rest fall
// through to the shared failure at the end, so a caller that gets 0 for a valid slot must not
// raise or dispose again.
uint32_t BtO_CORE_Connect(uint16_t slot, uint32_t protocol, uint16_t remoteScnOrPsm)
{
    if (!bto_slot_ok(slot, __func__))
        return 0;
    BTO_CONN &c = BtOConn[slot];
    if (protocol == BTO_LL_NONE || remoteScnOrPsm == BTO_NONE) {
        OZL_LOG(BT_OBEX, SUP_LOG_ERR, "[%02d]: ERROR with connection info (%s :%d (0x%x))", slot,
                layer_name(protocol), remoteScnOrPsm, remoteScnOrPsm);
    } else if (const uint16_t other =
                   BtO_CONN_FindOtherConn(c.user, slot, protocol, remoteScnOrPsm);
               other != BTO_NONE) {
        // The same user, protocol and remote channel may be in use by one slot at a time; a second
        // request fails instead of sharing the link.
        OZL_LOG(BT_OBEX, SUP_LOG_ERR,
                "[%02d]: ERROR Connection already open with those parameters ([Slot %d] :%s :%d "
                "(0x%x))",
                slot, other, layer_name(protocol), remoteScnOrPsm, remoteScnOrPsm);
    } else if (protocol == BTO_LL_RFCOMM) {
        OZL_LOG(BT_OBEX, SUP_LOG_INFO, "[%02d]: Connecting using RFCOMM (remote SCN: %d (0x%x))",
                slot, remoteScnOrPsm, remoteScnOrPsm);
        // State and start time are set before open, since its events may come at once:
        // client_link_ended picks its event by CONNPND, and the refusal check needs the time of
        // this attempt. The result of open is not looked at, so 1 means started, not connected.
        c.clientMainState = BTO_CLMAINST_CONNPND;
        c.clientSubState = BTO_CLSUBST_IDLE;
        c.srmSupported = 0;
        BtO_TIMER_SaveConnectionAttemptTime(slot);
        BtO_RfcommTransport()->open(slot, remoteScnOrPsm);
        return 1;
    } else if (protocol == BTO_LL_L2CAP) {
        OZL_LOG(BT_OBEX, SUP_LOG_WARN,
                "[%02d]: Connecting using L2CAP while OBEX/L2CAP not supported", slot);
    } else {
        OZL_LOG(BT_OBEX, SUP_LOG_ERR,
                "[%02d]: ERROR Default Case in CORE_CONNECT (should not happen)", slot);
        AZURN_CHECK(false, "FALSE");
    }
    fail_and_dispose(slot, BTO_EVT_CONNECTION_FAILED);
    return 0;
}

// Tries the next protocol of the client's mask, from high bit to low. protocolBit keeps its place
// between calls, so a call after a failed attempt goes on below the bit that failed.
void BtO_CORE_AttemptConnect(uint16_t slot)
{
    if (!bto_slot_ok(slot, __func__))
        return;
    BTO_CONN &c = BtOConn[slot];
    for (;;) {
        // The shift comes before the test, so the bit must start one place above the first
        // candidate. With protocolBit 8 and mask 5, the first call stops at 4, the next skips 2
        // and stops at 1, and a third reaches 0, which means nothing is left.
        do
            c.protocolBit >>= 1;
        while (c.protocolBit != 0 && (c.protocolBit & c.protocolMask & 0xFFFFu) == 0);
        if (c.protocolBit == 0) {
            OZL_LOG(BT_OBEX, SUP_LOG_WARN,
                    "[%02d]: All the protocols requested by the profile failed", slot);
            return fail_and_dispose(slot, BTO_EVT_CONNECTION_FAILED);
        }
        // An unsupported bit ends the whole attempt, even if lower bits of the mask are still
        // untried.
        if (c.protocolBit != BTO_PROTOCOL_RFCOMM) {
            OZL_LOG(BT_OBEX, SUP_LOG_WARN, "[%02d]: Unsupported Protocol (%d) requested by profile",
                    slot, c.protocolBit);
            return fail_and_dispose(slot, BTO_EVT_CONNECTION_FAILED);
        }
        c.l2capMode = BTO_L2CAP_MODE_NONE;
        // Without a remote channel number the loop moves on to the next bit. Once BtO_CORE_Connect
        // is called, its result can be ignored: it has already reported a failure and queued the
        // dispose.
        if (c.remoteScn != BTO_NONE) {
            BtO_CORE_Connect(slot, BTO_LL_RFCOMM, c.remoteScn);
            return;
        }
    }
}

// Finds the service bound to the local channel or PSM and takes a server slot for it. BTO_NONE
// comes back for an unknown layer, a missing binding, a binding without callback, or when no slot
// is given; BtO_L2CAP_ConnectCB then treats the channel as unwanted.
uint16_t BtO_CORE_IncomingConn(uint16_t user, uint32_t lowerLayer, uint16_t localScnOrPsm)
{
    if (!AZURN_CHECK(user != BTO_NONE && localScnOrPsm != BTO_NONE, "user and value"))
        return BTO_NONE;
    uint16_t binding = BTO_NONE;
    if (lowerLayer == BTO_LL_RFCOMM)
        binding = BtO_UL_FindBySCN(localScnOrPsm);
    else if (lowerLayer == BTO_LL_L2CAP)
        binding = BtO_UL_FindByPSM(localScnOrPsm);
    else
        OZL_LOG(BT_OBEX, SUP_LOG_ERR, "[XX]: ERROR Incoming Connection Invalid LowerLayer %d",
                lowerLayer);
    uint16_t slot = BTO_NONE;
    if (binding != BTO_NONE && BtOULBindings[binding].callback != nullptr)
        slot = BtO_CONN_AllocServerSlot(user, BtOULBindings[binding].service, binding, lowerLayer,
                                        localScnOrPsm);
    if (slot == BTO_NONE) {
        OZL_LOG(BT_OBEX, SUP_LOG_INFO,
                "[XX]: CORE Incoming Connection Not Allocated (%s id:0x%x/%d)",
                layer_name(lowerLayer), localScnOrPsm, localScnOrPsm);
        return BTO_NONE;
    }
    // BtO_L2CAP_OpeningResultCB accepts a server's result in this state alone, so it has to be set
    // before the slot is returned.
    BtOConn[slot].serverState = BTO_SVST_LL_OPENING;
    OZL_LOG(BT_OBEX, SUP_LOG_INFO, "[%02d]: CORE Incoming Connection Allocated (%s id:0x%x/%d)",
            slot, layer_name(lowerLayer), localScnOrPsm, localScnOrPsm);
    if (lowerLayer == BTO_LL_L2CAP)
        BtOConn[slot].srmSupported = 1;
    return slot;
}

// A client slot is in use at once. A server slot stays ALLOCATED with its jobs blocked, so that
// requests wait in the queue until BtO_CONN_ConfirmAlloc brings the profile's answer.
uint32_t BtO_CONN_ProcessAlloc(uint16_t slot)
{
    if (!bto_slot_ok(slot, __func__))
        return 0;
    BTO_CONN &c = BtOConn[slot];
    if (c.state != BTO_SLOT_ALLOCATED)
        OZL_LOG(BT_OBEX, SUP_LOG_ERR,
                "[%02d]: Unable to process alloc when not in Allocated state (current state: %d)",
                slot, c.state);
    else if (c.role == BTO_ROLE_CLIENT)
        c.state = BTO_SLOT_IN_USE;
    else if (c.role == BTO_ROLE_SERVER)
        BtO_JOB_BlockRateControl(slot);
    return 0;
}

// Takes the profile's answer for a slot that is still ALLOCATED. Each path returns 0, so the
// result does not tell whether the answer was taken.
uint32_t BtO_CONN_ConfirmAlloc(uint16_t slot, uint32_t accept, uint32_t context)
{
    if (!bto_slot_ok(slot, __func__))
        return 0;
    BTO_CONN &c = BtOConn[slot];
    if (c.state != BTO_SLOT_ALLOCATED) {
        OZL_LOG(BT_OBEX, SUP_LOG_ERR,
                "[%02d]: Unable to confirm alloc when not in Allocated state (current state: %d)",
                slot, c.state);
        return 0;
    }
    c.context = context;
    if (accept != 0) {
        c.state = BTO_SLOT_IN_USE;
    } else {
        c.state = BTO_SLOT_REFUSED;
        OZL_LOG(BT_OBEX, SUP_LOG_ERR,
                "[%02d]: Allocation Refused by Profile (Keep open to refuse packets)", slot);
    }
    // Comes after the state change, so that the jobs held since BtO_CONN_ProcessAlloc see the
    // decision. A refused slot is released too, as its waiting packets still have to be answered.
    BtO_JOB_UnBlockRateControl(slot);
    return 0;
}

// The entry for lower-layer events, including those raised inside a send or a failed open. It
// sorts them by the slot's role, since the same code has different effects on a client and a
// server.
void BtO_CORE_CmdMsg(uint16_t slot, uint32_t code)
{
    if (!bto_slot_ok(slot, __func__))
        return;
    switch (BtOConn[slot].role) {
    case BTO_ROLE_CLIENT:
        return BtO_CORE_CmdMsg_Client(slot, code);
    case BTO_ROLE_SERVER:
        return BtO_CORE_CmdMsg_Server(slot, code);
    default:
        OZL_LOG(BT_OBEX, SUP_LOG_INFO,
                "[%02d]: CmdMsg - Got message when both not client and not server", slot);
        AZURN_CHECK(false, "FALSE");
    }
}

void BtO_CORE_CmdMsg_Client(uint16_t slot, uint32_t code)
{
    if (!bto_slot_ok(slot, __func__))
        return;
    BTO_CONN &c = BtOConn[slot];
    switch (code) {
    case BTO_LL_EVT_CONNECTED:
        // The states are set before the event is queued, so that a worker delivering it finds the
        // slot idle and ready for its first operation.
        c.clientMainState = BTO_CLMAINST_IDLE;
        c.clientSubState = BTO_CLSUBST_IDLE;
        raise(slot, BTO_EVT_TRANSPORT_CONNECTED, 0);
        break;
    case BTO_LL_EVT_CONNECT_FAILED:
        // A slot being terminated must not start on another protocol, so it goes straight to its
        // end.
        if (c.state != BTO_SLOT_TERMINATING) {
            // A quick failure tries the next protocol; a late one was the peer's user declining.
            if (BtO_TIMER_IsConnectionAttemptRefused(slot))
                fail_and_dispose(slot, BTO_EVT_CONNECTION_REFUSED);
            else
                BtO_CORE_AttemptConnect(slot);
            break;
        }
        client_link_ended(slot);
        break;
    case BTO_LL_EVT_DISCONNECTED:
    case BTO_LL_EVT_CLOSED:
        client_link_ended(slot);
        break;
    case BTO_LL_EVT_WRITTEN:
        BtO_FLOW_Event_DataWrite(slot);
        break;
    case BTO_LL_EVT_SENT:
        BtO_CORE_CheckResending(slot);
        break;
    case BTO_LL_EVT_SEND_ERROR:
        OZL_LOG(BT_OBEX, SUP_LOG_ERR, "[%02d]: CORE SENT ERROR: Request was not sent", slot);
        BtO_CORE_SendError(slot, BTO_ERR_SEND);
        break;
    case BTO_LL_EVT_REFUSED:
        // Despite the name of the code, the client hears CONNECTION_FAILED here, and no further
        // protocol is tried.
        fail_and_dispose(slot, BTO_EVT_CONNECTION_FAILED);
        break;
    default:
        AZURN_CHECK(false, "FALSE");
    }
}

void BtO_CORE_CmdMsg_Server(uint16_t slot, uint32_t code)
{
    if (!bto_slot_ok(slot, __func__))
        return;
    switch (code) {
    // Nothing to do: for L2CAP, the opening callback has already set the server state to idle.
    case BTO_LL_EVT_CONNECTED:
        break;
    case BTO_LL_EVT_CONNECT_FAILED:
    case BTO_LL_EVT_DISCONNECTED:
    case BTO_LL_EVT_CLOSED:
    case BTO_LL_EVT_REFUSED:
        // Unlike a client, a server slot raises no event of its own here; the queued dispose job
        // alone ends it.
        BtO_CORE_DisposeConn(slot);
        break;
    case BTO_LL_EVT_WRITTEN:
        BtO_FLOW_Event_DataWrite(slot);
        // A response that went out lets the slot's next job run. The client handler has no such
        // step.
        BtO_JOB_UnBlockRateControl(slot);
        break;
    case BTO_LL_EVT_SENT:
        BtO_CORE_CheckResending(slot);
        break;
    case BTO_LL_EVT_SEND_ERROR:
        OZL_LOG(BT_OBEX, SUP_LOG_ERR, "[%d]: CORE SENT ERROR: Response was not sent to the client",
                slot);
        BtO_CORE_SendError(slot, BTO_ERR_SEND);
        break;
    default:
        AZURN_CHECK(false, "FALSE");
    }
}

// Starts the end of a connection, whatever stage it is in. With an open link it closes the
// transport and leaves the dispose to the event that follows; without one it queues the dispose
// itself. Repeated calls on a terminating or disposed slot without a link just log.
void BtO_CORE_TerminateConn(uint16_t slot)
{
    if (!bto_slot_ok(slot, __func__))
        return;
    BTO_CONN &c = BtOConn[slot];
    // A service lookup in progress takes precedence over the lower layer: the slot is just marked
    // TERMINATING and is kept until the response arrives.
    const bool lookup = c.role == BTO_ROLE_CLIENT && c.clientMainState == BTO_CLMAINST_SDPPND;
    if (c.lowerLayer == BTO_LL_RFCOMM && !lookup) {
        cancel_timers(slot);
        // Waiting data and resend jobs are dropped before the close, so that they are not run
        // against a closing link.
        BtO_JOB_FlushObexTraffic(slot);
        BtO_RfcommTransport()->close(slot);
    } else if (c.lowerLayer == BTO_LL_L2CAP && !lookup) {
        cancel_timers(slot);
        BtO_L2capTransport()->close(slot);
    } else if (c.state == BTO_SLOT_TERMINATING) {
        OZL_LOG(BT_OBEX, SUP_LOG_WARN, "Already Terminating Connection, waiting for LL or SDP.");
    } else if (c.state == BTO_SLOT_DISPOSED) {
        OZL_LOG(BT_OBEX, SUP_LOG_WARN,
                "Already Prepared Dispose Connection, waiting for UL Dispose Confirm");
    } else if (lookup) {
        OZL_LOG(BT_OBEX, SUP_LOG_WARN,
                "OBEX SDP In progress. Waiting for SDP response before terminating.");
        c.state = BTO_SLOT_TERMINATING;
    } else {
        OZL_LOG(BT_OBEX, SUP_LOG_INFO, "Terminate: No lower layer (Forcing Dispose)");
        // The dispose job empties the queue when it runs: the failure just raised is heard first.
        BtO_CORE_DisposeConn(slot);
        // A server slot whose allocation is unconfirmed is still blocked; without this its dispose
        // job would wait in the queue.
        BtO_JOB_UnBlockRateControl(slot);
    }
}

// Queues the dispose instead of doing it, so it runs on a worker after the slot's earlier jobs and
// never beside one of them.
void BtO_CORE_DisposeConn(uint16_t slot)
{
    if (!bto_slot_ok(slot, __func__))
        return;
    OZL_LOG(BT_OBEX, SUP_LOG_INFO, "[%02d]: Adding Dispose Job", slot);
    BtO_JOB_AddJob(slot, nullptr, BTO_JOB_DISPOSED, 0, 0);
}

// First half of the dispose: stops the timers, empties the queue and resets the states, but keeps
// the slot taken with its packets, user and service. Packets may still be held at this point, so
// their count is merely logged; BtO_CORE_ConfirmDispose checks it.
void BtO_CORE_ProcessDispose(uint16_t slot)
{
    if (!bto_slot_ok(slot, __func__))
        return;
    BTO_CONN &c = BtOConn[slot];
    cancel_timers(slot);
    OZL_LOG(BT_OBEX, SUP_LOG_INFO, "[%02d]: CORE Prepare Dispose (remaining allocated packets: %d)",
            slot, c.packetCount);
    BtO_JOB_Reset(slot);
    unregister_leftover(slot, SUP_LOG_WARN);
    c.state = BTO_SLOT_DISPOSED;
    c.clientMainState = BTO_CLMAINST_NONE;
    c.clientSubState = BTO_CLSUBST_IDLE;
    c.serverState = BTO_SVST_NONE;
}

// Second half of the dispose: frees what the slot still owns, then the slot itself. It must follow
// BtO_CORE_ProcessDispose; in a state other than DISPOSED it changes nothing and returns 0.
uint32_t BtO_CORE_ConfirmDispose(uint16_t slot)
{
    if (!bto_slot_ok(slot, __func__))
        return 0;
    BTO_CONN &c = BtOConn[slot];
    if (c.state != BTO_SLOT_DISPOSED) {
        OZL_LOG(BT_OBEX, SUP_LOG_ERR,
                "[%02d]: Unable to confirm dispose when not in disposed state (current state: %d)",
                slot, c.state);
        return 0;
    }
    OZL_LOG(BT_OBEX, SUP_LOG_INFO, "[%02d]: CORE Confirm Dispose", slot);
    if (c.role == BTO_ROLE_SERVER)
        BtH_ServiceAcceptance()->cancel(c.user, c.service);
    cancel_timers(slot);
    BtO_BUFFER_DestroySlot(slot);
    // The stored Connect packet is freed before the count is checked, or it would be reported as a
    // packet never freed.
    if (c.connectPacket != nullptr) {
        OZL_LOG(BT_OBEX, SUP_LOG_INFO, "[%02d]: Clearing Connect Packet", slot);
        BtO_PACKET_Free(c.connectPacket);
        c.connectPacket = nullptr;
    }
    // Leftover packets are logged and checked, but this branch does not return: the slot is freed
    // all the same.
    if (c.packetCount != 0) {
        OZL_LOG(BT_OBEX, SUP_LOG_CRIT,
                "[%02d]: %d packets were allocated but never freed for this slot", slot,
                c.packetCount);
        AZURN_CHECK(false, "packetCount==0");
    }
    // Repeated because jobs may have been queued between the dispose and its confirmation; they
    // must not reach the slot's next user.
    BtO_JOB_Reset(slot);
    unregister_leftover(slot, SUP_LOG_ERR);
    BtO_AUTH_ProcessResult(slot, 0);
    // Comes last, since the steps above still read the slot's role, user, service and RFCOMM id.
    BtO_CONN_Clear(slot);
    return 1;
}

} // extern "C"
