/*
 * Creates and destroys the settings context. SETTINGS_New derives the product id, then build opens
 * the config store, reads the hardware revision, fills in versions, variant and running mode, and
 * ends with the common and platform initialisation. A step whose failure is reported ends the
 * creation: what was made so far is deleted, and the caller gets null and the code. Once a context
 * is allocated, the outcome is also posted to the behaviour.
 */
#include "settings.h"

#include <fcntl.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <unistd.h>

#include <new>

#include "app_log.h"
#include "iddy/iddy.h"
#include "kutils/sys_prop.h"
#include "ozl/ozl_board.h"
#include "ozl/ozl_product.h"

namespace
{

constexpr size_t HWREV_READ_MAX = 10;
// Nine digits at most, so the largest number, 999999999, fits an int32_t.
constexpr size_t HWREV_DIGITS_MAX = 9;

/* The QX product identifier, by the rule the BLE relay uses too. */
uint32_t product_identifier()
{
    switch (idy_get_hardware()) {
    case 5:
        switch (idy_get_nexatype()) {
        case 4:
            return 11;
        case 1:
            return 12;
        case 2:
            return 13;
        // Nexatype 3 shares this with unlisted types, and unlisted hardware also gives 10, so 10
        // alone does not identify the board.
        default:
            return 10;
        }
    case 6:
        return 14;
    case 7:
        return 15;
    default:
        return 10;
    }
}

void set_product_variant(SETTINGS_context_t *context)
{
    static const char *const nexa_variants[] = {"brick", "aquilo", "race", "light"};
    char *variant = context->product_variant;
    int hardware = idy_get_hardware();
    if (hardware == 2 || hardware == 5) {
        int type = idy_get_nexatype();
        if (type >= 1 && type <= 4) {
            // Types start at 1 and the table at 0: type 3 gives "race".
            snprintf(variant, sizeof context->product_variant, "%s", nexa_variants[type - 1]);
        } else {
            APP_LOG(SETTINGS, SUP_LOG_ERR, "Unexpected nexatype");
            snprintf(variant, sizeof context->product_variant, "primo");
        }
    } else if (hardware == 7) {
        snprintf(variant, sizeof context->product_variant, "soarelboard");
    } else {
        sys_prop_get("ro.hardware", variant, "");
    }
}

/* Steps 3 to 9 of the creation: 0 or the failure code. */
int build(SETTINGS_context_t *context)
{
    int error = 0;
    context->config = json_config_create(SETTINGS_DEFAULTS_FILE, SETTINGS_USER_FILE, &error);
    // The store can come back together with an error; it is already in the context, so
    // SETTINGS_Delete frees it.
    if (context->config == nullptr || error != 0) {
        APP_LOG(SETTINGS, SUP_LOG_ERR, "Error initializing config manager (%d)", error);
        return SETTINGS_ERR_CONFIG;
    }
    int result = SETTINGS_ReadHardwareRevision(context, &context->hardware_revision);
    if (result != 0)
        return result;
    // The results of this call and the next are ignored: both fail only on a null argument.
    SETTINGS_GetHardwareVersion(context, context->hardware_version,
                                &context->hardware_version_number);
    SETTINGS_GetSoftwareVersion(context, context->software_version);
    set_product_variant(context);
    sys_prop_get("persist.running-mode", context->running_mode, "default");
    APP_LOG(SETTINGS, SUP_LOG_INFO, "Product variant : %s", context->product_variant);
    APP_LOG(SETTINGS, SUP_LOG_INFO, "Running mode: %s", context->running_mode);
    result = SETTINGS_Common_Init(context);
    if (result != 0)
        return result;
    return SETTINGS_Platform_Init(context);
}

} // namespace

extern "C" {

SETTINGS_context_t *SETTINGS_New(BEHAVIOUR_context_t *behaviour, int *error)
{
    // Value-initialised, so config and platform are null until set and SETTINGS_Delete can run on
    // a context that is only partly built.
    auto *context = new (std::nothrow) SETTINGS_context_t{};
    if (context == nullptr) {
        if (error != nullptr)
            *error = SETTINGS_ERR_ALLOC;
        return nullptr;
    }
    context->settings_modified = 1;
    context->behaviour = behaviour;
    context->product_id = product_identifier();
    int result = build(context);
    if (result != 0) {
        SETTINGS_Post_Message(behaviour, MSG_INIT_FAILED, nullptr, 0);
        // Also sets context to null, which is what the caller gets on a failure.
        SETTINGS_Delete(&context);
    } else {
        SETTINGS_Post_Message(behaviour, MSG_INIT_OK, nullptr, 0);
    }
    if (error != nullptr)
        *error = result;
    return context;
}

void SETTINGS_Delete(SETTINGS_context_t **context)
{
    if (context == nullptr)
        return;
    if (*context != nullptr) {
        json_config_destroy((*context)->config);
        // Released with free, so the platform block has to come from malloc or calloc, not from
        // new.
        free((*context)->platform);
    }
    delete *context;
    *context = nullptr;
}

int SETTINGS_ReadHardwareRevision(SETTINGS_context_t *context, int32_t *revision)
{
    if (context == nullptr || revision == nullptr) {
        APP_LOG(SETTINGS, SUP_LOG_ERR, "NULL parameter");
        return -1;
    }
    int fd = open(ozl::board_path(SETTINGS_HWREV_FILE).c_str(), O_RDONLY | O_CLOEXEC);
    if (fd < 0) {
        APP_LOG(SETTINGS, SUP_LOG_ERR, "Cannot open product ID file");
        return -1;
    }
    char text[HWREV_READ_MAX + 1] = {};
    ssize_t n = read(fd, text, HWREV_READ_MAX);
    close(fd);
    if (n <= 0) {
        APP_LOG(SETTINGS, SUP_LOG_ERR, "Unable to read in product ID file");
        return -1;
    }
    // Cut after nine characters: "1234567890" becomes 123456789. A short "12" with a newline is
    // left whole, and strtol stops at the newline.
    text[n < static_cast<ssize_t>(HWREV_DIGITS_MAX) ? n : HWREV_DIGITS_MAX] = '\0';
    *revision = static_cast<int32_t>(strtol(text, nullptr, 10));
    APP_LOG(SETTINGS, SUP_LOG_INFO, "My HW Revision is %d", *revision);
    return 0;
}

int SETTINGS_GetHardwareVersion(SETTINGS_context_t *context, char *text, int32_t *number)
{
    if (context == nullptr || text == nullptr || number == nullptr) {
        APP_LOG(SETTINGS, SUP_LOG_ERR, "NULL parameter");
        return -1;
    }
    *number = static_cast<int32_t>(get_product_revision() & 0xF);
    // The low four bits give 0 to 15: a revision of 0x1B gives 11 and "HW_11". text must have room
    // for 16 bytes.
    snprintf(text, 16, "HW_%02d", *number);
    return 0;
}

int SETTINGS_GetSoftwareVersion(SETTINGS_context_t *context, char *text)
{
    if (context == nullptr || text == nullptr) {
        APP_LOG(SETTINGS, SUP_LOG_ERR, "NULL parameter");
        return -1;
    }
    char version[SYS_PROP_VALUE_MAX];
    sys_prop_get("ro.vantor.build.version", version, "0.0.0");
    // The property may be longer than the field: 15 characters and the terminator fill the 16
    // bytes.
    snprintf(text, 16, "%.15s", version);
    return 0;
}

} // extern "C"
