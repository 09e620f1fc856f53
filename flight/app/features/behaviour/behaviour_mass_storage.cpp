/* The mass-storage feature's messages (sender 8): the storages' states for the phone. */
#include "behaviour_handlers.h"
#include "behaviour_reach.h"
#include "mass_storage.h"

namespace
{

// Sends only the id and the name. Sizes and flags travel separately in send_info, under the same
// id.
void send_state(BEHAVIOUR_context_t *context, const MassStorage_info_t &s)
{
    BEHAVIOUR_Links().COMMANDS_Common_CommonSendMassStorageState(BEHAVIOUR_Commands(context), s.id,
                                                                 s.name);
}

void send_info(BEHAVIOUR_context_t *context, const MassStorage_info_t &s, bool plugged)
{
    // An unplugged storage is reported with size 0 and used 0, whatever the record still holds. A
    // plugged one with total 1000 and free 300 gives size 1000 and used 700.
    uint32_t size = plugged ? s.total : 0;
    uint32_t used = plugged ? s.total - s.free : 0;
    BEHAVIOUR_Links().COMMANDS_Common_CommonSendMassStorageInfoState(
        BEHAVIOUR_Commands(context), s.id, size, used, plugged ? 1 : 0, s.full, s.internal);
}

} // namespace

extern "C" {

void BEHAVIOUR_Feature_MassStorage_Message_Process(BEHAVIOUR_context_t *context,
                                                   BEHAVIOUR_message_t *message)
{
    if (!BEHAVIOUR_Accepted(BEHAVIOUR_SENDER_MASS_STORAGE, false, context, message))
        return;
    // Zeroed first because the read leaves it untouched when the payload is null or too short.
    MassStorage_info_t storage{};
    BEHAVIOUR_Links().MassStorage_Read_Record(message->data, message->size, &storage);
    switch (message->id) {
    case 1:
        // Hands the payload back to the mass-storage feature unchanged, as its message 4; the
        // record read above is not used.
        MassStorage_Post_Message(context, 4, message->data, message->size);
        break;
    case 2:
        send_state(context, storage);
        send_info(context, storage, false);
        break;
    case 3:
        // Only the figures are sent here, without the name, unlike messages 2 and 4.
        send_info(context, storage, true);
        break;
    case 4:
        send_state(context, storage);
        send_info(context, storage, true);
        break;
    default:
        break;
    }
    BEHAVIOUR_Feature_MassStorage_Platform_Message_Process(context, message);
}

void BEHAVIOUR_Feature_MassStorage_Platform_Message_Process(BEHAVIOUR_context_t *context,
                                                            BEHAVIOUR_message_t *message)
{
    // No message has a platform step here, so nothing follows the check and its result is not
    // needed.
    BEHAVIOUR_Accepted(BEHAVIOUR_SENDER_MASS_STORAGE, true, context, message);
}

} // extern "C"
