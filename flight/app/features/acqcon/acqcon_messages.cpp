// The acquisition mailbox: headlights and charger queries from the other features, applied by
// thread "nimbral" between two engine steps.
#include <stdlib.h>
#include <string.h>

#include "Sources/Leds/hal_smb1358.h"
#include "acqcon_context.h"
#include "app_log.h"
#include "hal_context.h"
#include "property_or_file.h"

#define HEADLIGHT_MAX 64
#define CHARGER_PHASE_READY 5
#define FAST_CHARGE_FULL_TIME 25 /* minutes, above rate index 17 */

namespace
{

void notify(ACQCON_context_t *context, int32_t id, const void *data, int32_t size)
{
    COMMANDS_Post_Message(context->behaviour, id, data, size);
}

/* An animation byte indexes the five records: refuse any other. */
bool valid_animation(uint8_t animation)
{
    if (animation < HAL_HEADLIGHTS_NB_ANIMS)
        return true;
    APP_LOG(ACQCON_MESSAGES, SUP_LOG_ERR, "Headlight animation %u refused (0 to %d)", animation,
            HAL_HEADLIGHTS_NB_ANIMS - 1);
    return false;
}

void set_headlights(HAL_headlights_t &h, const uint8_t *data)
{
    // Scales 0..255 to 0..64, computed in int and cut downwards: 255 gives 64, 128 gives 32, and 3
    // or less gives 0, so the faintest requests leave the light off.
    HAL_headlights_set_brightness(&h, 0, static_cast<uint8_t>(data[0] * HEADLIGHT_MAX / 255));
    HAL_headlights_set_brightness(&h, 1, static_cast<uint8_t>(data[1] * HEADLIGHT_MAX / 255));
}

// Both lights go to full first. A non-zero current_anim is then reported as stopped before the new
// one is recorded, so the behaviour hears of the end of the old animation before the start of the
// new one. Starting the animation that already runs posts both messages too.
void start_animation(ACQCON_context_t *context, HAL_headlights_t &h, uint8_t animation)
{
    HAL_headlights_set_brightness(&h, 0, HEADLIGHT_MAX);
    HAL_headlights_set_brightness(&h, 1, HEADLIGHT_MAX);
    if (h.current_anim != 0) {
        uint32_t replaced = h.current_anim;
        notify(context, ACQCON_NOTIFY_HEADLIGHT_ANIM_STOPPED, &replaced, sizeof replaced);
    }
    HAL_headlights_set_current_anim(&h, animation);
    // Leaves exactly one record running; this relies on valid_animation having refused any index
    // beyond the table.
    for (uint32_t i = 0; i < HAL_HEADLIGHTS_NB_ANIMS; i++)
        HAL_headlights_set_anim_running(&h.anims[i], i == animation ? 1 : 0);
    notify(context, ACQCON_NOTIFY_HEADLIGHT_ANIM_STARTED, &animation, 1);
}

void stop_animation(ACQCON_context_t *context, HAL_headlights_t &h, uint8_t animation)
{
    HAL_headlights_set_anim_running(&h.anims[animation], 0);
    HAL_headlights_set_brightness(&h, 0, 0);
    HAL_headlights_set_brightness(&h, 1, 0);
    // Back to 0, which start_animation takes as nothing to replace, so the next start does not
    // report this animation as stopped a second time.
    HAL_headlights_set_current_anim(&h, 0);
    notify(context, ACQCON_NOTIFY_HEADLIGHT_ANIM_STOPPED, &animation, 1);
}

// Changes the headlight part of the HAL command record in place. It sends nothing itself:
// ACQCON_Nimbral_Cycle calls it with send_lock held, and the HAL_send later in the same cycle
// carries the change. Ids it does not know pass silently, because the platform handler sees the
// same message next.
void process_generic(ACQCON_context_t *context, const ACQCON_message_t &m)
{
    HAL_headlights_t &h = context->hal->HAL_command.headlights;
    const auto *data = static_cast<const uint8_t *>(m.data);
    switch (m.id) {
    case ACQCON_MSG_ID_SET_HEADLIGHT:
        // One byte per light is read, hence the minimum of 2.
        if (data == nullptr || m.size < 2)
            APP_LOG(ACQCON_MESSAGES, SUP_LOG_ERR, "Set HEADLIGHT cmd but data == NULL");
        else
            set_headlights(h, data);
        break;
    case ACQCON_MSG_ID_START_HEADLIGHT_ANIM:
    case ACQCON_MSG_ID_STOP_HEADLIGHT_ANIM:
        // The size needs no test here: ACQCON_Post_Message refuses data with a size of 0, so a
        // non-null pointer has at least the one byte read below.
        if (data == nullptr)
            APP_LOG(ACQCON_MESSAGES, SUP_LOG_ERR, "Set HEADLIGHT Anim cmd but data == NULL");
        else if (!valid_animation(data[0]))
            break;
        else if (m.id == ACQCON_MSG_ID_START_HEADLIGHT_ANIM)
            start_animation(context, h, data[0]);
        else
            stop_animation(context, h, data[0]);
        break;
    default:
        break;
    }
}

/* The charge-rate index of the source the charger detected; false when it cannot be read. */
bool read_rate_index(ACQCON_context_t *context, int *index)
{
    uint8_t source = 0;
    if (HAL_smb1358_read_reg(&context->hal->charger_bus, SMB1358_REG_SOURCE_DETECTED, &source, 1) !=
        0) {
        APP_LOG(ACQCON_MESSAGES_PLATFORM, SUP_LOG_ERR,
                "fill_charger_type: Error reading SMB1358_REG_SOURCE_DETECTED reg");
        APP_LOG(ACQCON_MESSAGES_PLATFORM, SUP_LOG_ERR,
                "While processing ACQCON_MSG_ID_SMB1358_GET_CHARGE_INFO: fill_charger_rate(): %s",
                strerror(EIO));
        return false;
    }
    // The 0x10 bit is tested first and wins when both are set: 0x90 gives index 4, not 16.
    if (source & 0x10) {
        APP_LOG(ACQCON_MESSAGES_PLATFORM, SUP_LOG_INFO, "SDP charger detected");
        *index = 4;
    } else if (source & 0x80) {
        APP_LOG(ACQCON_MESSAGES_PLATFORM, SUP_LOG_INFO, "CDP charger detected");
        *index = 16;
    } else {
        APP_LOG(ACQCON_MESSAGES_PLATFORM, SUP_LOG_INFO, "Other charger detected");
        char value[92];
        // The stored text decides for other sources. "-1" gives index -1, which ends as rate 0,
        // unknown; text without a leading number makes strtol return 0, which counts as index 0
        // and so as a slow charger.
        SYS_PROP_Read_Or_File("persist.charger.intensity", "/data/lastChargeIntensity.txt", "-1",
                              sizeof value, value);
        *index = strcmp(value, "-1") == 0 ? -1 : static_cast<int>(strtol(value, nullptr, 10));
    }
    return true;
}

void update_charge_info(ACQCON_context_t *context)
{
    int index = -1;
    // After a failed read the previous charger values stay and no notification is posted.
    if (!read_rate_index(context, &index))
        return;
    // The index may come from stored text, so it is checked before it reaches the rate tables.
    if (index >= 0 && index < SMB1358_NB_RATES) {
        context->charger_intensity =
            static_cast<uint8_t>(HAL_smb1358_get_charge_intensity(static_cast<uint32_t>(index)));
        // Index 17 still takes its time from the table; the fixed 25 minutes start at 18.
        context->full_charging_time = static_cast<uint8_t>(
            index > 17 ? FAST_CHARGE_FULL_TIME
                       : HAL_smb1358_get_full_charging_time(static_cast<uint32_t>(index)));
    } else {
        context->charger_intensity = 0;
        context->full_charging_time = 0;
    }
    // Below 0 gives 0, 0 to 4 give 1, 5 to 16 give 2 and 17 upwards give 3. The SDP index 4 is
    // thus slow and the CDP index 16 moderate.
    context->charger_rate = index > 16 ? 3 : index >= 5 ? 2 : index >= 0 ? 1 : 0;
    context->charger_phase = CHARGER_PHASE_READY;
    // Posted last: the behaviour reads the charger fields on this message, so they must all be
    // written by then.
    notify(context, ACQCON_NOTIFY_CHARGER_INFO, nullptr, 0);
}

} // namespace

extern "C" {

// Data and size go together: both given or both zero, anything else is refused. The payload is
// copied to the heap, so the caller may reuse its buffer on return. A refused or discarded message
// is only logged; the caller gets no result.
void ACQCON_Post_Message(ACQCON_context_t *context, int32_t id, const void *data, uint32_t size)
{
    if (context == nullptr || (data == nullptr) != (size == 0)) {
        APP_LOG(ACQCON_MESSAGES, SUP_LOG_ERR, "Context or data error");
        return;
    }
    ACQCON_message_t message{id, size, nullptr};
    if (data != nullptr) {
        message.data = malloc(size);
        if (message.data == nullptr) {
            APP_LOG(ACQCON_MESSAGES, SUP_LOG_ERR, "Alloc error...");
            return;
        }
        memcpy(message.data, data, size);
    }
    if (sup_mbox2_tryput(context->mailbox, &message) != 0) {
        APP_LOG(ACQCON_MESSAGES, SUP_LOG_ERR, "ACQCON mailbox full - discarding msg %d", id);
        // The copy never reached the mailbox, so nobody else would free it.
        free(message.data);
    }
}

void ACQCON_Process_Messages(ACQCON_context_t *context)
{
    ACQCON_message_t message;
    // Empties the mailbox without waiting. Both handlers see every message and must not keep its
    // data, which is freed right after them; free accepts the null of a message without payload.
    while (sup_mbox2_tryget(context->mailbox, &message) == 0) {
        process_generic(context, message);
        ACQCON_Platform_Process_Message(context, &message);
        free(message.data);
    }
}

void ACQCON_Platform_Process_Message(ACQCON_context_t *context, const ACQCON_message_t *message)
{
    if (context == nullptr || message == nullptr) {
        APP_LOG(ACQCON_MESSAGES_PLATFORM, SUP_LOG_ERR, "Null parameter");
        return;
    }
    if (message->id == ACQCON_MSG_ID_SMB1358_GET_CHARGE_INFO)
        update_charge_info(context);
}

} // extern "C"
