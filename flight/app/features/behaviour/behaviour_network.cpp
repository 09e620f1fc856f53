/* The link to the phone (sender 3): the go-down when it is lost, unless the handheld remote
 * still flies the drone. */
#include "app_log.h"
#include "behaviour_handlers.h"
#include "behaviour_reach.h"
#include "kutils/sys_prop.h"
#include "nimbral.h"

extern "C" {

void BEHAVIOUR_Feature_Network_Message_Process(BEHAVIOUR_context_t *context,
                                               BEHAVIOUR_message_t *message)
{
    if (!BEHAVIOUR_Accepted(BEHAVIOUR_SENDER_NETWORK, false, context, message))
        return;
    // Working space for BEHAVIOUR_Payload_Text. It ends with this call, so the text must not be
    // kept by pointer.
    char text[SYS_PROP_VALUE_MAX];
    // The controller's name and type are set directly on the recorder, not posted to its mailbox.
    if (message->id == 7)
        BEHAVIOUR_Links().NAVDATA_Set_Controller_Name(
            context, BEHAVIOUR_Payload_Text(message, text, sizeof text));
    else if (message->id == 8)
        BEHAVIOUR_Links().NAVDATA_Set_Controller_Type(
            context, BEHAVIOUR_Payload_Text(message, text, sizeof text));
    BEHAVIOUR_Feature_Network_Platform_Message_Process(context, message);
}

void BEHAVIOUR_Feature_Network_Platform_Message_Process(BEHAVIOUR_context_t *context,
                                                        BEHAVIOUR_message_t *message)
{
    if (!BEHAVIOUR_Accepted(BEHAVIOUR_SENDER_NETWORK, true, context, message))
        return;
    switch (message->id) {
    case 3:
        // Tested when the loss arrives, not later: a remote that disconnects afterwards does not
        // raise the request from here.
        if (BEHAVIOUR_Links().RC_Driver_Connected(context) == 1) {
            APP_LOG(BEHAVIOUR_NETWORK_PLATFORM, SUP_LOG_INFO,
                    "Do not send a go down request as a padlo is already connected");
            break;
        }
        APP_LOG(BEHAVIOUR_NETWORK_PLATFORM, SUP_LOG_INFO, "behaviour platform : Connection lost");
        APP_LOG(BEHAVIOUR_NETWORK_PLATFORM, SUP_LOG_INFO, "Going down to 2m");
        // The request stays set until message 4 withdraws it.
        NIMBRAL_setGoDownRequest(1);
        break;
    case 4:
        APP_LOG(BEHAVIOUR_NETWORK_PLATFORM, SUP_LOG_INFO, "behaviour platform : Connection back");
        // Withdrawn without asking whether a request was made, so this also runs after a loss that
        // the remote covered.
        NIMBRAL_setGoDownRequest(0);
        break;
    case 5:
        // Passed on to the commands feature as its message 11, with no payload.
        COMMANDS_Post_Message(context, 11, nullptr, 0);
        break;
    default:
        break;
    }
}

} // extern "C"
