/*
 * Mirrors the flight state into a system property and the flight log, each written only on a
 * change. Both functions compare with the last value held in context->kept, so that memory must be
 * updated with every write.
 */
#include <string.h>

#include "behaviour_reach.h"
#include "kutils/sys_prop.h"

#define FLYING_STATE_PROPERTY "flying.state"
#define LOG_ITEM_FLYING_STATE 2000

extern "C" {

void BEHAVIOUR_Set_Flying_State_Property(BEHAVIOUR_context_t *context, int32_t code)
{
    const char *text = nullptr;
    switch (code) {
    case 62:
    case 66:
        text = "landed";
        break;
    case 63:
    case 64:
    case 65:
    case 67:
        text = "flying";
        break;
    // Other codes leave both the property and the remembered text as they were.
    default:
        return;
    }
    char *last = context->kept.flying_property;
    if (strcmp(last, text) == 0)
        return;
    sys_prop_set(FLYING_STATE_PROPERTY, text);
    // The copy stops one byte short of the size, so the buffer's last byte is never written here.
    strncpy(last, text, BEHAVIOUR_PROPERTY_TEXT - 1);
}

void BEHAVIOUR_Log_Flying_State(BEHAVIOUR_context_t *context, int32_t flying_state)
{
    /* The flight log does not tell hovering from flying. */
    if (flying_state == BEHAVIOUR_FLYING_HOVERING)
        flying_state = BEHAVIOUR_FLYING_FLYING;
    if (flying_state == context->kept.logged_flying_state)
        return;
    uint8_t byte = static_cast<uint8_t>(flying_state);
    BEHAVIOUR_Log_Item(context, LOG_ITEM_FLYING_STATE, &byte, 1);
    context->kept.logged_flying_state = flying_state;
}

} // extern "C"
