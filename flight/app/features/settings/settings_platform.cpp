/*
 * Keeps the piloting limits and modes of the "Flitter" section and tells the behaviour about them.
 * Each float setting is described by a constant holding its key, range and message, and shared
 * helpers read, clamp, store and post it from that description. The hardware number decides which
 * settings apply: plane-mode rotation speed on hardware 7, banked turn on the others.
 * SETTINGS_Platform_Init allocates the platform state, fills in the accessories and then applies
 * the stored settings. Reset and SendAll follow the same hardware split, so a new setting has to
 * be added to each of these paths.
 */
#include <stdio.h>
#include <stdlib.h>
#include <string.h>

#include "app_log.h"
#include "iddy/iddy.h"
#include "kutils/sys_prop.h"
#include "settings.h"
#include "settings_arguments.h"

namespace
{

// The value idy_get_hardware gives for the convertible; 5 and 6 are the other numbers accepted
// here.
constexpr int SOAREL = 7;

/* A float setting of the section "Flitter" with its range. */
struct float_setting {
    // Without the section, which key_text puts in front.
    const char *key;
    const char *label; /* as the range messages name it */
    // Both bounds are allowed values; write_float changes only what lies outside them.
    float minimum;
    float maximum;
    const char *read_error;
    // The id apply_float posts; SETTINGS_Platform_SendAll reports the same setting under a
    // different id.
    int32_t apply_message;
};

const float_setting max_altitude{
    "max_altitude",      "Max altitude", 2.0f, 25.0f, "Error reading max altitude setting",
    MSG_SET_MAX_ALTITUDE};
const float_setting max_tilt{
    "max_tilt", "Max tilt", 5.0f, 25.0f, "Error reading max tilt setting", MSG_SET_MAX_TILT};
// Shares its key with max_tilt, so there is one stored tilt and only the accepted range differs:
// 45 at most here, 25 on the other hardware.
const float_setting max_tilt_soarel{
    "max_tilt", "Max tilt", 5.0f, 45.0f, "Error reading max tilt setting", MSG_SET_MAX_TILT};
const float_setting max_vertical_speed{"max_vertical_speed",
                                       "Max vertical speed",
                                       0.5f,
                                       2.0f,
                                       "Error reading max vertical speed setting",
                                       MSG_SET_MAX_VERTICAL_SPEED};
const float_setting max_rotation_speed{"max_rotation_speed",
                                       "Max rotation speed",
                                       50.0f,
                                       180.0f,
                                       "Error reading max rotation speed setting",
                                       MSG_SET_MAX_ROTATION_SPEED};
const float_setting max_horizontal_speed{"max_horizontal_speed",
                                         "Max Horizontal speed",
                                         0.0f,
                                         100.0f,
                                         "Error reading max Horizontal speed setting",
                                         MSG_SET_MAX_HORIZONTAL_SPEED};
// Goes up to 360, twice the limit of the ordinary rotation speed, and is stored under its own key.
const float_setting max_plane_rotation{"max_plane_mode_rotation_speed",
                                       "max plane rotation speed",
                                       50.0f,
                                       360.0f,
                                       "Error reading default Max Plane Rotation Speed setting",
                                       MSG_SET_MAX_PLANE_MODE_ROTATION_SPEED};

// Turns "max_tilt" into "Flitter.max_tilt".
struct key_text : settings_key {
    explicit key_text(const char *name) : settings_key(SETTINGS_PILOTING_SECTION, name) {}
};

// Same check as in the common settings but under the "SETTINGS" tag; the non-null default lets one
// pointer be checked alone.
bool valid(const void *context, const void *pointer = "")
{
    return settings_arguments(ozl_log_dyn_level_SETTINGS, "SETTINGS", context, pointer);
}

bool soarel()
{
    return idy_get_hardware() == SOAREL;
}

// The range plays no part in reading: the stored number is passed on as it is. *value is
// overwritten even when the read fails, so a caller's starting value does not survive.
void read_float(SETTINGS_context_t *context, const float_setting &s, float *value)
{
    int error = 0;
    *value = json_config_get_float(context->config, key_text(s.key).text, &error);
    if (error != 0)
        APP_LOG(SETTINGS, SUP_LOG_ERR, "%s", s.read_error);
}

// Gives exactly 0 or 1, which is then posted as a one-byte payload.
void read_bool(SETTINGS_context_t *context, const char *key, const char *read_error, uint8_t *value)
{
    int error = 0;
    *value = json_config_get_bool(context->config, key_text(key).text, &error) ? 1 : 0;
    if (error != 0)
        APP_LOG(SETTINGS, SUP_LOG_ERR, "%s", read_error);
}

// Clamps, stores and hands the result back through value. A tilt of 30 is stored as 25 on hardware
// 5 and 6 but stays 30 on hardware 7, and an altitude of 1 becomes 2.
void write_float(SETTINGS_context_t *context, const float_setting &s, float *value)
{
    if (*value > s.maximum) {
        // Logged before the assignment, so that the message still shows the requested number.
        APP_LOG(SETTINGS, SUP_LOG_INFO, "%s cannot be set to %f. Max value is %f.", s.label,
                static_cast<double>(*value), static_cast<double>(s.maximum));
        *value = s.maximum;
    } else if (*value < s.minimum) {
        APP_LOG(SETTINGS, SUP_LOG_INFO, "%s cannot be set to %f. Min value is %f.", s.label,
                static_cast<double>(*value), static_cast<double>(s.minimum));
        *value = s.minimum;
    }
    // Comes after the clamping, so the file and *value agree and the caller can report what was
    // really kept.
    json_config_set_float(context->config, *value, key_text(s.key).text);
}

// The payload is the raw four bytes of the float, so the receiver has to read it as a float too.
void post_float(SETTINGS_context_t *context, int32_t id, float value)
{
    SETTINGS_Post_Message(context->behaviour, id, &value, sizeof value);
}

void post_byte(SETTINGS_context_t *context, int32_t id, uint8_t value)
{
    SETTINGS_Post_Message(context->behaviour, id, &value, sizeof value);
}

// Posts whatever the read gave, also after a logged read error.
void apply_float(SETTINGS_context_t *context, const float_setting &s)
{
    float value = 0.0f;
    read_float(context, s, &value);
    post_float(context, s.apply_message, value);
}

/* The plane-mode speed exists on the convertible only; elsewhere its operations warn. */
bool plane_mode_here(const char *operation, int line, const char *name)
{
    // Callers return at once on false, before they read, store or post anything.
    if (soarel())
        return true;
    // The operation and line come from the caller, so the warning points at the function that was
    // refused and not at this helper.
    APP_LOG(SETTINGS, SUP_LOG_WARN, "%s:%d %s parameter Applicable only for soarel", operation,
            line, name);
    return false;
}

// The opposite gate of plane_mode_here: true on everything except hardware 7.
bool banked_turn_here()
{
    if (!soarel())
        return true;
    APP_LOG(SETTINGS, SUP_LOG_WARN, "Soarel do not support banked turn");
    return false;
}

// Returns a reference to one of two constants that live as long as the program, so callers can
// hold on to it.
const float_setting &tilt()
{
    return soarel() ? max_tilt_soarel : max_tilt;
}

// Takes at most SETTINGS_ACCESSORY_MAX ids, because the loop does not compare the count with the
// array size.
void set_accessories(SETTINGS_platform_t *platform, std::initializer_list<uint32_t> ids)
{
    // Starting from zero makes a repeated call replace the list; otherwise each SendAll would
    // append to it.
    platform->accessory_count = 0;
    for (uint32_t id : ids)
        platform->accessory_list[platform->accessory_count++] = id;
}

} // namespace

extern "C" {

/* Read, Apply and Write of a float setting in its range. */
#define FLOAT_SETTING_READ_WRITE(Name, setting)                                                    \
    void SETTINGS_Platform_Read##Name(SETTINGS_context_t *context, float *value)                   \
    {                                                                                              \
        if (valid(context, value))                                                                 \
            read_float(context, (setting), value);                                                 \
    }                                                                                              \
    void SETTINGS_Platform_Write##Name(SETTINGS_context_t *context, float *value)                  \
    {                                                                                              \
        if (valid(context, value))                                                                 \
            write_float(context, (setting), value);                                                \
    }
// The setting argument is pasted into each function body and evaluated on every call. That is how
// tilt() picks its range at run time and not once at start-up.
#define FLOAT_SETTING(Name, setting)                                                               \
    FLOAT_SETTING_READ_WRITE(Name, setting)                                                        \
    void SETTINGS_Platform_Apply##Name(SETTINGS_context_t *context)                                \
    {                                                                                              \
        if (valid(context))                                                                        \
            apply_float(context, (setting));                                                       \
    }

// These lines define the functions declared in the header, for example
// SETTINGS_Platform_ReadMaxAltitude, so a text search for the full name does not find a body here.
FLOAT_SETTING(MaxAltitude, max_altitude)
FLOAT_SETTING(MaxTilt, tilt())
FLOAT_SETTING(MaxVerticalSpeed, max_vertical_speed)
FLOAT_SETTING(MaxRotationSpeed, max_rotation_speed)
/* The horizontal speed is never applied: the behaviour turns it into a throttle trim. */
FLOAT_SETTING_READ_WRITE(MaxHorizontalSpeed, max_horizontal_speed)

#undef FLOAT_SETTING
#undef FLOAT_SETTING_READ_WRITE

void SETTINGS_Platform_ReadMaxPlaneModeRotationSpeed(SETTINGS_context_t *context, float *value)
{
    if (!valid(context, value))
        return;
    // On other hardware the function ends here and *value keeps what the caller had in it.
    if (!plane_mode_here(__func__, __LINE__, "Max Plane Rotation Speed"))
        return;
    read_float(context, max_plane_rotation, value);
    APP_LOG(SETTINGS, SUP_LOG_INFO, "MaxPlaneModeRotationSpeed f %f ", static_cast<double>(*value));
}

void SETTINGS_Platform_ApplyMaxPlaneModeRotationSpeed(SETTINGS_context_t *context)
{
    if (!valid(context))
        return;
    // Needed although the Read below has the same gate: without it, other hardware would get a
    // command with the starting value 0.
    if (!plane_mode_here(__func__, __LINE__, "Max Plane Rotation Speed"))
        return;
    float value = 0.0f;
    SETTINGS_Platform_ReadMaxPlaneModeRotationSpeed(context, &value);
    post_float(context, MSG_SET_MAX_PLANE_MODE_ROTATION_SPEED, value);
}

void SETTINGS_Platform_WriteMaxPlaneModeRotationSpeed(SETTINGS_context_t *context, float *value)
{
    if (!valid(context, value))
        return;
    if (!plane_mode_here(__func__, __LINE__, "max plane rotation speed"))
        return;
    // Clamped to 50 up to 360, so 400 is stored and handed back as 360.
    write_float(context, max_plane_rotation, value);
}

// Has no hardware gate, so SETTINGS_Platform_SendAll reports the cut-out on hardware 7 as well,
// while ApplyAll and Reset leave it out there.
void SETTINGS_Platform_ReadCutOutMode(SETTINGS_context_t *context, uint8_t *value)
{
    if (!valid(context, value))
        return;
    read_bool(context, "cutout", "Error reading cutout mode setting", value);
    if (context->platform != nullptr)
        context->platform->cutout_mode = 1;
}

void SETTINGS_Platform_ApplyCutOutMode(SETTINGS_context_t *context)
{
    if (!valid(context))
        return;
    uint8_t value = 0;
    SETTINGS_Platform_ReadCutOutMode(context, &value);
    post_byte(context, MSG_SET_CUTOUT, value);
}

void SETTINGS_Platform_ReadBankedTurnMode(SETTINGS_context_t *context, uint8_t *value)
{
    if (!valid(context, value))
        return;
    // On hardware 7 *value is left as the caller set it, which is why callers start from 0.
    if (!banked_turn_here())
        return;
    read_bool(context, "bankedturn", "Error reading bankedturn mode setting", value);
}

void SETTINGS_Platform_ApplyBankedTurnMode(SETTINGS_context_t *context)
{
    if (!valid(context))
        return;
    // Stops before the post, so hardware 7 gets no banked-turn command at all.
    if (!banked_turn_here())
        return;
    uint8_t value = 0;
    SETTINGS_Platform_ReadBankedTurnMode(context, &value);
    post_byte(context, MSG_SET_BANKED_TURN, value);
}

// Stores on any hardware, unlike Read and Apply. The value should be exactly 0 or 1: the
// configuration tests show that a flag written as 2 is stored as false.
void SETTINGS_Platform_WriteBankedTurnMode(SETTINGS_context_t *context, uint8_t *value)
{
    if (valid(context, value))
        json_config_set_bool(context->config, *value, key_text("bankedturn").text);
}

// Posts one command per stored setting. SETTINGS_Platform_Init calls it last, once the platform
// state exists.
void SETTINGS_Platform_ApplyAll(SETTINGS_context_t *context)
{
    if (!valid(context))
        return;
    SETTINGS_Platform_ApplyMaxAltitude(context);
    SETTINGS_Platform_ApplyMaxTilt(context);
    SETTINGS_Platform_ApplyMaxVerticalSpeed(context);
    SETTINGS_Platform_ApplyMaxRotationSpeed(context);
    // Branching here keeps the gated functions from logging their "not applicable" warnings at
    // every start.
    if (soarel()) {
        SETTINGS_Platform_ApplyMaxPlaneModeRotationSpeed(context);
    } else {
        SETTINGS_Platform_ApplyCutOutMode(context);
        SETTINGS_Platform_ApplyBankedTurnMode(context);
    }
}

// Works in two passes: first the stored keys go back to their defaults, then the Apply functions
// read them again and post them. Swapping the passes would send the old values. The platform state
// may still be null here.
void SETTINGS_Platform_Reset(SETTINGS_context_t *context)
{
    if (!valid(context))
        return;
    context->settings_modified = 0;
    for (const char *key : {"max_altitude", "max_tilt", "max_vertical_speed", "max_rotation_speed"})
        json_config_reset_float(context->config, key_text(key).text);
    // Both hardware branches of this function have to list the same settings, or one would be
    // reset in the file without being applied.
    if (soarel()) {
        json_config_reset_float(context->config, key_text("max_plane_mode_rotation_speed").text);
    } else {
        json_config_reset_bool(context->config, key_text("cutout").text);
        json_config_reset_bool(context->config, key_text("bankedturn").text);
    }
    post_byte(context, MSG_SET_ACCESSORY, 0);
    SETTINGS_Platform_ApplyMaxAltitude(context);
    SETTINGS_Platform_ApplyMaxTilt(context);
    SETTINGS_Platform_ApplyMaxVerticalSpeed(context);
    SETTINGS_Platform_ApplyMaxRotationSpeed(context);
    if (soarel()) {
        SETTINGS_Platform_ApplyMaxPlaneModeRotationSpeed(context);
    } else {
        if (context->platform != nullptr)
            context->platform->accessory_fitted = 0;
        SETTINGS_Platform_ApplyCutOutMode(context);
        SETTINGS_Platform_ApplyBankedTurnMode(context);
    }
    // Posted after all the apply commands, so it marks the end of the sequence.
    SETTINGS_Post_Message(context->behaviour, MSG_RESET_DONE, nullptr, 0);
}

// Reads everything first and then posts it, so the values go out as one run. It needs the platform
// state and sends nothing before SETTINGS_Platform_Init has run.
void SETTINGS_Platform_SendAll(SETTINGS_context_t *context)
{
    if (!valid(context) || !valid(context->platform))
        return;
    float altitude = 0, tilt_value = 0, vertical = 0, rotation = 0, horizontal = 0, plane = 0;
    uint8_t cutout = 0, banked = 0;
    SETTINGS_Platform_ReadMaxAltitude(context, &altitude);
    SETTINGS_Platform_ReadMaxTilt(context, &tilt_value);
    SETTINGS_Platform_ReadMaxVerticalSpeed(context, &vertical);
    SETTINGS_Platform_ReadMaxRotationSpeed(context, &rotation);
    SETTINGS_Platform_ReadMaxHorizontalSpeed(context, &horizontal);
    SETTINGS_Platform_ReadCutOutMode(context, &cutout);
    // The field has 32 bits but the message carries one byte, so ids above 255 would be cut.
    uint8_t accessory = static_cast<uint8_t>(context->platform->accessory);
    if (soarel())
        SETTINGS_Platform_ReadMaxPlaneModeRotationSpeed(context, &plane);
    else
        SETTINGS_Platform_ReadBankedTurnMode(context, &banked);
    // This call posts the list entries itself, so they go out ahead of the current accessory
    // posted on the next line.
    SETTINGS_Platform_GetAccessoryList(context);
    post_byte(context, MSG_SET_ACCESSORY, accessory);
    post_float(context, MSG_MAX_ALTITUDE, altitude);
    post_float(context, MSG_MAX_TILT, tilt_value);
    post_float(context, MSG_MAX_VERTICAL_SPEED, vertical);
    post_float(context, MSG_MAX_ROTATION_SPEED, rotation);
    post_float(context, MSG_MAX_HORIZONTAL_SPEED, horizontal);
    SETTINGS_Post_Message(context->behaviour, MSG_SETTINGS_LIST_END, nullptr, 0);
    post_byte(context, MSG_CUTOUT, cutout);
    if (soarel())
        post_float(context, MSG_MAX_PLANE_MODE_ROTATION_SPEED, plane);
    else
        post_byte(context, MSG_BANKED_TURN, banked);
    // Goes through the command function and not the settings one, so it carries a different sender
    // from the messages above.
    COMMANDS_Post_Message(context->behaviour, MSG_SEND_RC_MAPPING, nullptr, 0);
}

// Rebuilds the supported list from the hardware number and posts one message per entry. Hardware 5
// with type 2 gives {0, 4}, hence two messages; hardware 7 gives {0}, hence one. Init calls it
// too, so the list is also posted at start-up.
void SETTINGS_Platform_GetAccessoryList(SETTINGS_context_t *context)
{
    if (!valid(context) || !valid(context->platform))
        return;
    SETTINGS_platform_t *platform = context->platform;
    int hardware = idy_get_hardware();
    if (hardware == 5) {
        // Asked for hardware 5 alone, since the other numbers have a single list each.
        int type = idy_get_nexatype();
        if (type == 2) {
            APP_LOG(SETTINGS, SUP_LOG_INFO, "Nexa Product supports Aquilo");
            set_accessories(platform, {0, 4});
        } else if (type == 1 || type == 4) {
            APP_LOG(SETTINGS, SUP_LOG_INFO, "Nexa Product supports Hull");
            set_accessories(platform, {0, 3});
        } else {
            APP_LOG(SETTINGS, SUP_LOG_INFO, "Nexa Product doesn't support Accessory");
            set_accessories(platform, {0});
        }
    } else if (hardware == 6) {
        APP_LOG(SETTINGS, SUP_LOG_INFO, "Mirel3 Product supports Hull");
        set_accessories(platform, {0, 3});
    } else if (hardware == SOAREL) {
        APP_LOG(SETTINGS, SUP_LOG_INFO, "Soarel Product doesn't support Accessory");
        set_accessories(platform, {0});
    } else {
        // The list is left untouched. After Init it is empty, so the loop at the end posts
        // nothing.
        APP_LOG(SETTINGS, SUP_LOG_ERR, "%s+%d Unexpected hardware : %d", __func__, __LINE__,
                hardware);
    }
    if (hardware == 5 || hardware == 6 || hardware == SOAREL)
        APP_LOG(SETTINGS, SUP_LOG_INFO, "Number of Accessory supported : %d",
                platform->accessory_count);
    // Each payload is one four-byte id, sent in list order with 0 first.
    for (uint8_t i = 0; i < platform->accessory_count; i++)
        SETTINGS_Post_Message(context->behaviour, MSG_ACCESSORY_LIST_ENTRY,
                              &platform->accessory_list[i], sizeof(uint32_t));
}

// Picks 13 or 14. SETTINGS_Platform_Init calls it for hardware 7, after allocating the platform
// state it writes to.
void SETTINGS_Platform_InitProductModel(SETTINGS_context_t *context)
{
    if (!valid(context) || !valid(context->platform))
        return;
    context->platform->product_model = 13;
    if (!soarel())
        return;
    char colour[SYS_PROP_VALUE_MAX];
    sys_prop_get("ro.colourvalue", colour, "black");
    // An exact, case-sensitive comparison: any text other than "black" selects 14.
    if (strcmp(colour, "black") == 0) {
        APP_LOG(SETTINGS, SUP_LOG_INFO, "KAVEL is Black");
    } else {
        context->platform->product_model = 14;
        APP_LOG(SETTINGS, SUP_LOG_INFO, "KAVEL is White");
    }
}

// Allocates the state, fills it for the hardware found, then applies the stored settings. Call it
// once per context, since every call puts a new allocation in the pointer. Returns -1 for a null
// context and SETTINGS_ERR_ALLOC when memory runs out.
int SETTINGS_Platform_Init(SETTINGS_context_t *context)
{
    if (!valid(context))
        return -1;
    // Has to come before the accessory and model calls, which return early while the pointer is
    // null. Memory from calloc must be released with free, not delete.
    context->platform = static_cast<SETTINGS_platform_t *>(calloc(1, sizeof(SETTINGS_platform_t)));
    if (context->platform == nullptr)
        return SETTINGS_ERR_ALLOC;
    int hardware = idy_get_hardware();
    if (hardware == 5 || hardware == 6) {
        SETTINGS_Platform_GetAccessoryList(context);
        context->platform->accessory = 0;
        context->platform->accessory_fitted = 0;
    } else if (hardware == SOAREL) {
        SETTINGS_Platform_GetAccessoryList(context);
        context->platform->accessory = 1;
        SETTINGS_Platform_InitProductModel(context);
    } else {
        // Not treated as a failure: the settings are still applied and the result is 0.
        APP_LOG(SETTINGS, SUP_LOG_ERR, "%s+%d Unexpected hardware : %d", __func__, __LINE__,
                hardware);
    }
    SETTINGS_Platform_ApplyAll(context);
    return 0;
}

// A fixed translation, not an offset: 2 gives 1, while 4 to 7 give 2 to 5. The values 0, 1 and 3
// and anything above 7 give 0.
uint32_t SETTINGS_Platform_AccessoryToEngineInput(uint8_t accessory)
{
    switch (accessory) {
    case 2:
        return 1;
    case 4:
        return 2;
    case 5:
        return 3;
    case 6:
        return 4;
    case 7:
        return 5;
    default:
        return 0;
    }
}

// Uses a different numbering from the engine input: accessory 4 gives 5 here but 2 there. The
// result 3 is never produced, and 0 stands for every accessory not listed.
uint32_t SETTINGS_Platform_AccessoryToConfigState(uint8_t accessory)
{
    switch (accessory) {
    case 1:
        return 1;
    case 2:
        return 2;
    case 3:
        return 4;
    case 4:
        return 5;
    default:
        return 0;
    }
}

} // extern "C"
