/* The vision feature's messages (sender 13): picture states and the defective camera. */
#include "app_log.h"
#include "behaviour_handlers.h"
#include "behaviour_reach.h"

namespace
{

/* The picture payload starts with a state or event word, then an error word. */
struct picture_head {
    int32_t first;
    int32_t error;
};

// Copies the two words out of the payload. Missing data or fewer than 8 bytes gives zeros for
// both, so a short message reads as state 0 without error. Copying also spares the payload any
// alignment rule.
picture_head head_of(const BEHAVIOUR_message_t *message)
{
    picture_head head{};
    if (message->data != nullptr && message->size >= static_cast<int32_t>(sizeof head))
        __builtin_memcpy(&head, message->data, sizeof head);
    return head;
}

} // namespace

extern "C" {

void BEHAVIOUR_Feature_Vision_Message_Process(BEHAVIOUR_context_t *context,
                                              BEHAVIOUR_message_t *message)
{
    if (!BEHAVIOUR_Accepted(BEHAVIOUR_SENDER_VISION, false, context, message))
        return;
    if (message->id == 3) {
        APP_LOG(BEHAVIOUR_VISION, SUP_LOG_WARN, "Defective vertical camera detected");
        // Only the camera's bit is cleared: 0x3f becomes 0x1f. This must come before the two
        // reports, which tell the new state.
        context->drone.sensors = static_cast<uint8_t>(context->drone.sensors &
                                                      ~(1u << BEHAVIOUR_SENSOR_VERTICAL_CAMERA));
        BEHAVIOUR_Send_Sensor(context, BEHAVIOUR_SENSOR_VERTICAL_CAMERA);
        BEHAVIOUR_Report_Defective_Sensors(context->drone.sensors);
    }
    // Message 3 is passed on too, but the platform handler acts only on 1 and 2.
    BEHAVIOUR_Feature_Vision_Platform_Message_Process(context, message);
}

void BEHAVIOUR_Feature_Vision_Platform_Message_Process(BEHAVIOUR_context_t *context,
                                                       BEHAVIOUR_message_t *message)
{
    if (!BEHAVIOUR_Accepted(BEHAVIOUR_SENDER_VISION, true, context, message))
        return;
    BehaviourLinks &links = BEHAVIOUR_Links();
    picture_head head = head_of(message);
    if (message->id == 1) {
        links.COMMANDS_Flitter_SendMediaRecordStatePictureStateChangedV2(
            BEHAVIOUR_Commands(context), head.first, head.error);
    } else if (message->id == 2) {
        // A finished or failed picture is told twice, as an event with its error and as a plain
        // state.
        links.COMMANDS_Flitter_SendMediaRecordEventPictureEventChanged(BEHAVIOUR_Commands(context),
                                                                       head.first, head.error);
        // The plain state is derived from the event word: event 0 gives state 1, any other gives
        // 0. Its last argument stays 0, as the error went with the event.
        links.COMMANDS_Flitter_SendMediaRecordStatePictureStateChanged(BEHAVIOUR_Commands(context),
                                                                       head.first == 0 ? 1 : 0, 0);
    }
}

} // extern "C"
