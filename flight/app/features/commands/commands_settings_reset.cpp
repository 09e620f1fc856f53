// The phone's settings reset, which needs the settings feature's record.
#include "app_log.h"
#include "behaviour.h"
#include "commands_context.h"
#include "commands_post.h"
#include "settings.h"

#define MSG_RESET_SETTINGS 79 /* sender 4 */

extern "C" void COMMANDS_Common_SettingsResetCallback(void *custom)
{
    COMMANDS_context_t *context = COMMANDS_Checked(custom);
    if (context == nullptr)
        return;
    APP_LOG(COMMANDS, SUP_LOG_INFO, "Cmd Rx :  reset settings");
    if (context->settings == nullptr) {
        APP_LOG(COMMANDS, SUP_LOG_ERR, "NULL parameter");
        return;
    }
    /* The flag is the behaviour thread's. */
    if (__atomic_load_n(&context->settings->settings_modified, __ATOMIC_RELAXED) != 0)
        COMMANDS_Post(custom, MSG_RESET_SETTINGS);
    else
        SETTINGS_Post_Message(context->behaviour, MSG_RESET_DONE, nullptr, 0);
}
