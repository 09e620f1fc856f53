/*
 * Dispatches BPUM's messages in two steps. The processor for the class of the id gets the message
 * first; when it returns 0, or the class has no processor, BLT_PUM_Main chooses by the id itself.
 * A processor that returns 1 therefore keeps its message from the cases of the second step.
 */
#include "blt_pum.h"

#include "azurn_log.h"
#include "azurn_msgs.h"
#include "blm_user.h"
#include "blt_pum_accept_service.h"
#include "blt_pum_events.h"
#include "blt_pum_inquiry.h"
#include "blt_pum_log.h"
#include "blt_pum_pairing.h"
#include "blt_pum_roles.h"
#include "blt_pum_user_cmds.h"
#include "blt_usermngt_servicediscovery.h"
#include "bt_hci_inquiry.h"
#include "bt_hci_link_cmds.h"
#include "blt_pum_trace.h"
#include "mclass.h"

#include <string.h>

namespace
{

// Parameter that asks for the local controller's features; it is tested before the user lookup, so
// it is never taken as a handle.
constexpr uint32_t kLocalFeatures = 255;
constexpr uint8_t kFeaturesTraceCode = 124;

void post_features(const uint8_t *features)
{
    // The eight bytes are copied into four words in the host's byte order: on a little-endian host
    // the bytes 01 02 become 0x0201.
    uint16_t words[4];
    memcpy(words, features, sizeof words);
    BLT_PUM_Trace()->extiU16(kFeaturesTraceCode, words, 4);
}

void get_lmp_features(uint32_t param)
{
    if (param == kLocalFeatures) {
        // {page, flag, 8 feature bytes}; zeros when the controller has not reported them.
        uint8_t record[10] = {};
        BtH_GetLocalSuppfeatures(record);
        post_features(record + 2);
        return;
    }
    uint8_t features[8];
    // Handles have 16 bits. The range test comes before the cast, which would otherwise turn
    // 0x10005 into user 5.
    if (param > 0xFFFF || BLM_USER_GetLMPFeatures(static_cast<uint16_t>(param), features) == 0) {
        OZL_LOG(BT_USERMNGT, SUP_LOG_WARN, "MBPUM_CMD_GET_LMP_FEATURES : Wrong Rank");
        return;
    }
    post_features(features);
}

// The class processor of the id; 1 when it handled the message.
bool processed(uint32_t msgId, uint32_t param)
{
    switch (MCLASS_getClassID(msgId)) {
    case AZURN_MSG_CLASS_KNLEVT:
        return BLT_PUM_Main_KNLEVTProcess(msgId, param) != 0;
    case AZURN_MSG_CLASS_BPUM_CMD:
        return BLT_PUM_Main_USERCMDProcess(msgId, param) != 0;
    case AZURN_MSG_CLASS_BT_ACL:
        return BLT_PUM_Main_EVT_BT_ACL_Process(msgId, param) != 0;
    case AZURN_MSG_CLASS_BT_AUDIO: {
        // The result is kept aside because the message is forwarded whether or not the audio
        // processor handled it.
        const bool handled = BLT_PUM_Main_EVT_BT_Audio_Process(msgId, param) != 0;
        BLT_PUM_User_ForwardMessages(msgId, param);
        return handled;
    }
    case AZURN_MSG_CLASS_BT_MODE:
        return BLT_PUM_Main_EVT_BT_Mode_Process(msgId, param) != 0;
    case AZURN_MSG_CLASS_BT:
        return BLT_PUM_Main_EVT_BT_Process(msgId, param) != 0;
    case AZURN_MSG_CLASS_BT_PAIRING:
        return BLT_PUM_Main_EVT_BT_PairingProcess(msgId, param) != 0;
    default:
        return false;
    }
}

} // namespace

extern "C" {

// The pairing code compares handles with this one to stop the start's timer while that user pairs
// and to arm it again afterwards.
uint16_t BLTPUMStartUserActive = BLT_PUM_NO_USER;

void BLT_PUM_Main(uint32_t msgId, uint32_t param)
{
    if (processed(msgId, param))
        return;
    switch (msgId) {
    case SUP_MSG_START:
        BLT_PUM_Main_StartProcess(param);
        break;
    case MBPUM_CMD_START_HANDSFREE:
        // Hands-free is not offered.
        BLT_PUM_Notify(MBPUM_EVT_START_HANDSFREE_KO, param);
        break;
    case MBPUM_CMD_GET_LMP_FEATURES:
        get_lmp_features(param);
        break;
    case MBPUM_CMD_GETSETTINGS:
        BLT_PUM_Notify(MBPUM_CMD_GETSETTINGS, param);
        break;
    case MBPUM_CMD_START_INQUIRY:
        BLT_PUM_Inquiry_Start(param);
        break;
    case MBPUM_CMD_STOP_INQUIRY:
        BtH_InquiryCancel(nullptr);
        break;
    case MBPUM_CMD_SERVICE_REJECTED:
        BLT_PUM_AcceptServiceAnswer(param, 0);
        break;
    case MBPUM_CMD_SERVICE_ACCEPTED:
        BLT_PUM_AcceptServiceAnswer(param, 1);
        break;
    // These ids need no action; naming them keeps them away from the log lines of the default
    // case.
    case MSTREAMING_AVDTP_CLOSE:
    case 0xFFFF:
        break;
    default:
        OZL_LOG(BT_USERMNGT, SUP_LOG_DEBUG, "BPUM default case");
        if (MCLASS_getClassID(msgId) == AZURN_MSG_CLASS_BTEL_CMD)
            OZL_LOG(BT_USERMNGT, SUP_LOG_ERR, "Bad target task");
        break;
    }
}
}
