// The SDP lookup of a client slot: the channel, optionally the supported features, then the
// connection attempt.
#include "bto_sdp.h"

#include "azurn_log.h"
#include "azurn_msgs.h"
#include "bt_sdp_client.h"
#include "bt_sdp_readers.h"
#include "bto_conn.h"
#include "bto_lifecycle.h"
#include "bto_timer.h"

namespace
{

// Finds where a client slot's service can be reached, one SDP search at a time. Each request arms
// the slot's timer and passes the slot number as context, and BtO_SDP_ResponseCB sends data to
// answered and failures to next_step. Both act on sdpStep, so it must be set before the request
// goes out. The lookup ends in BtO_SDP_Exit, which strikes out the protocols without an address
// and starts connecting.
constexpr uint16_t kChannelAttributes[] = {0x0004};
constexpr uint16_t kIrmcAttributes[] = {0x0004, 0x0001};
constexpr uint16_t kFeatureAttributes[] = {0x0317};

// Only the low 16 bits of the type are compared; the upper bits may hold anything.
bool is_irmc(const BtS_UUID_DESC &uuid)
{
    return (uuid.type & 0xFFFFu) == BTS_UUID16 && uuid.data == BTO_UUID_IRMC_SYNC;
}

void request(uint16_t slot, const uint16_t *attributes, uint16_t count)
{
    BTO_CONN &c = BtOConn[slot];
    // The timer is armed first, so an answer that comes at once finds it running and can cancel
    // it.
    bto_timer_arm(slot, c.timeouts[BTO_TIMEOUT_SDP]);
    BtS_API_ServSearchAttr_Req(c.user, &c.uuid, attributes, count, BtO_SDP_ResponseCB, slot);
}

// A failed PSM search still leaves RFCOMM to try if the mask allows it. A failed channel or
// features search ends the lookup, and a channel found before the features failed is still used.
void next_step(uint16_t slot)
{
    const BTO_CONN &c = BtOConn[slot];
    if (c.sdpStep == BTO_SDP_STEP_PSM && (c.protocolMask & BTO_PROTOCOL_RFCOMM) != 0)
        BtO_SDP_RequestRFCOMMInfo(slot);
    else
        BtO_SDP_Exit(slot);
}

// An answer carrying attribute data, read by the step it answers.
void answered(uint16_t slot, const uint8_t *data, uint16_t length)
{
    BTO_CONN &c = BtOConn[slot];
    bto_timer_cancel(slot);
    if (data == nullptr || length == 0) {
        OZL_LOG(BT_OBEX, SUP_LOG_ERR,
                "[%02d]: SDP Returned invalid data (Data:%p Length:%d ObexSdpState:%d)", slot,
                static_cast<const void *>(data), length, c.sdpStep);
        return BtO_SDP_Exit(slot);
    }
    switch (c.sdpStep) {
    case BTO_SDP_STEP_CHANNEL:
        c.remoteScn = is_irmc(c.uuid) ? BtS_API_ExtractIrmcServiceChannelNumber(data)
                                      : BtS_API_ExtractServiceChannelNumber(data);
        // A missing channel does not stop the lookup: the features are still requested if wanted,
        // and BtO_SDP_Exit later takes RFCOMM off the mask.
        if (c.remoteScn == BTO_NONE)
            OZL_LOG(BT_OBEX, SUP_LOG_ERR, "[%02d]: SDP RFCOMM SCN extraction Error", slot);
        if ((c.options & BTO_OPTION_FEATURES) == 0)
            return BtO_SDP_Exit(slot);
        c.sdpStep = BTO_SDP_STEP_FEATURES;
        c.remoteFeatures = 0;
        OZL_LOG(BT_OBEX, SUP_LOG_INFO, "[%02d]: Requesting SDP Info (SupportedFeatures)", slot);
        return request(slot, kFeatureAttributes, 1);
    case BTO_SDP_STEP_PSM:
        c.remotePsm = BtS_API_ExtractPSM(data);
        if (c.remotePsm == BTO_NONE)
            OZL_LOG(BT_OBEX, SUP_LOG_ERR, "[%02d]: SDP L2CAP PSM extraction Error", slot);
        // The channel is looked up whether or not a PSM was found, so BtO_SDP_Exit can weigh both.
        return BtO_SDP_RequestRFCOMMInfo(slot);
    case BTO_SDP_STEP_FEATURES:
        c.remoteFeatures = BtS_API_ExtractSuppFeat_32bit(data);
        // All bits set is how the reader reports failure. It is stored as 0, so it is not taken
        // for a peer with every feature.
        if (c.remoteFeatures == 0xFFFFFFFFu) {
            OZL_LOG(BT_OBEX, SUP_LOG_ERR, "[%02d]: SDP SupportedFeatures extraction Error", slot);
            c.remoteFeatures = 0;
        }
        return BtO_SDP_Exit(slot);
    default:
        OZL_LOG(BT_OBEX, SUP_LOG_ERR, "[%02d]: SDP Unhandled result: Error (ObexSdpState: %d)",
                slot, c.sdpStep);
    }
}

// The caller passes the slot and then the message id, so each text has to keep two integer
// conversions in that order.
const char *failure_of(uint32_t messageId)
{
    switch (messageId) {
    case MSDEVT_MULTFOUND:
        return "[%02d]: SDP Failed - responded with MultiFound (%d)";
    case MSDEVT_NOTFOUND:
    case MSDEVT_ATTNOTFOUND:
    case MSDEVT_SSAR_NOTFOUND:
    case MSDEVT_SAR_NOTFOUND:
        return "[%02d]: SDP Failed - responded with NotFound (%d)";
    case MSDEVT_SCLOSE_OK:
    case MSDEVT_SCLOSE_IND:
        return "[%02d]: SDP Failed - responded with Conn Closed (%d)";
    default:
        return "[%02d]: SDP Failed - responded with Error (%d)";
    }
}

} // namespace

extern "C" {

void BtO_SDP_RequestConnInfo(uint16_t slot)
{
    if (bto_slot_ok(slot, __func__))
        BtO_SDP_RequestRFCOMMInfo(slot);
}

void BtO_SDP_RequestRFCOMMInfo(uint16_t slot)
{
    if (!bto_slot_ok(slot, __func__))
        return;
    BTO_CONN &c = BtOConn[slot];
    // BtO_SDP_ResponseCB drops answers unless the slot is in exactly these two states, so they are
    // set before the request.
    c.clientMainState = BTO_CLMAINST_SDPPND;
    c.clientSubState = BTO_CLSUBST_IDLE;
    c.sdpStep = BTO_SDP_STEP_CHANNEL;
    // Cleared so that a channel from an earlier lookup cannot pass for the result of this one.
    c.remoteScn = BTO_NONE;
    if (is_irmc(c.uuid))
        request(slot, kIrmcAttributes, 2);
    else
        request(slot, kChannelAttributes, 1);
}

void BtO_SDP_ResponseCB(uint16_t, uint32_t messageId, const uint8_t *data, uint16_t length,
                        uint32_t context)
{
    if (context >= BTO_MAX_CONN)
        OZL_LOG(BT_OBEX, SUP_LOG_ERR, "[%02d]: Incorrect BLOB", context);
    if (messageId == MKNLEVT_INIT_OK)
        return;
    // A context out of range is held at BTO_MAX_CONN, which the slot check refuses. A plain cast
    // would turn 65536 into slot 0.
    if (!bto_slot_ok(static_cast<uint16_t>(context >= BTO_MAX_CONN ? BTO_MAX_CONN : context),
                     __func__))
        return;
    const uint16_t slot = static_cast<uint16_t>(context);
    if (messageId == MSDEVT_SOPEN_OK)
        return;
    BTO_CONN &c = BtOConn[slot];
    // A slot being torn down takes the answer, good or bad, as the sign to go on disposing.
    if (c.state == BTO_SLOT_TERMINATING) {
        OZL_LOG(BT_OBEX, SUP_LOG_INFO, "[%02d]: SDP response, continue disposing", slot);
        return BtO_CORE_DisposeConn(slot);
    }
    // An answer that comes after the slot has moved on is ignored.
    if (c.clientMainState != BTO_CLMAINST_SDPPND || c.clientSubState != BTO_CLSUBST_IDLE)
        return;
    // These results come before the attribute answer. The slot keeps waiting with its timer
    // running.
    switch (messageId) {
    case MSDEVT_OK:
    case MSDEVT_SSR_OK:
    case MSDEVT_SSR_NOTFOUND:
    case MSDEVT_SAR_OK:
        return;
    case MSDEVT_SSAR_OK:
        return answered(slot, data, length);
    default:
        OZL_LOG(BT_OBEX, SUP_LOG_INFO, failure_of(messageId), slot, messageId);
        next_step(slot);
    }
}

void BtO_SDP_Exit(uint16_t slot)
{
    if (!bto_slot_ok(slot, __func__))
        return;
    BTO_CONN &c = BtOConn[slot];
    bto_timer_cancel(slot);
    // A protocol without an address is taken off the mask. The connection attempt is called even
    // if none is left, so the core has to deal with an empty mask.
    if (c.remotePsm == BTO_NONE)
        c.protocolMask &= ~BTO_PROTOCOL_L2CAP_BITS;
    if (c.remoteScn == BTO_NONE)
        c.protocolMask &= ~BTO_PROTOCOL_RFCOMM;
    BtO_CORE_AttemptConnect(slot);
}

} // extern "C"
