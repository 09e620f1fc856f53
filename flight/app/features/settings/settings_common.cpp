/*
 * Reads, writes and announces the settings of the "network" section: product name, serial number
 * and country choice. Strings and integers travel between the JSON configuration and the caller's
 * buffer, while Apply and SendAll read them back and post them to the behaviour. The serial number
 * is different: it is read from its own file into the context, and SendAll later posts it from
 * there, so SETTINGS_Common_Init has to run first. Failed reads are logged and not returned to the
 * caller.
 */
#include <ctype.h>
#include <stdio.h>
#include <string.h>

#include "app_log.h"
#include "ozl/ozl_board.h"
#include "settings.h"
#include "settings_arguments.h"

#define PRODUCT_NAME_SCAN 32
#define DEFAULT_SERIAL_HALF "000000000"

namespace
{

// Builds the full key, for example "product_name" becomes "network.product_name".
struct key_text : settings_key {
    explicit key_text(const char *name) : settings_key(SETTINGS_COMMON_SECTION, name) {}
};

// The default argument is a non-null dummy, so a call with one argument checks just that one.
bool valid(const void *context, const void *pointer = "")
{
    return settings_arguments(ozl_log_dyn_level_SETTINGS_COMMON, "SETTINGS_COMMON", context,
                              pointer);
}

// A failure is only logged; a buffer whose key is missing keeps what the caller put there.
void read_string(SETTINGS_context_t *context, const char *name, char *buffer, size_t size,
                 const char *error_text)
{
    int error = 0;
    json_config_get_string(context->config, key_text(name).text, buffer, size, &error);
    if (error != 0)
        APP_LOG(SETTINGS_COMMON, SUP_LOG_ERR, "%s", error_text);
}

// The length counts the terminator: "drone" is posted as 6 bytes and an empty text as 1. The text
// must be terminated.
void post_text(SETTINGS_context_t *context, int32_t id, const char *text)
{
    SETTINGS_Post_Message(context->behaviour, id, text, static_cast<int32_t>(strlen(text) + 1));
}

// Sets both halves together, which also replaces whatever a short read left in them.
void default_serial(SETTINGS_context_t *context, const char *line)
{
    APP_LOG(SETTINGS_COMMON, SUP_LOG_INFO, "%s", line);
    snprintf(context->serial_high, sizeof context->serial_high, DEFAULT_SERIAL_HALF);
    snprintf(context->serial_low, sizeof context->serial_low, DEFAULT_SERIAL_HALF);
}

} // namespace

extern "C" {

// Fails only on a null context; an unreadable name or serial number still gives 0.
int SETTINGS_Common_Init(SETTINGS_context_t *context)
{
    if (!valid(context))
        return -1;
    SETTINGS_Common_ApplyProductName(context);
    SETTINGS_Common_ReadSerialNumber(context);
    return 0;
}

void SETTINGS_Common_ReadSerialNumber(SETTINGS_context_t *context)
{
    if (!valid(context))
        return;
    FILE *file = fopen(ozl::board_path(SETTINGS_SERIAL_FILE).c_str(), "re");
    if (file == nullptr) {
        default_serial(context, "No serial number found. Setting default.");
        return;
    }
    // The second read continues where the first stopped, so the order of these two lines decides
    // which half is which.
    size_t high = fread(context->serial_high, 1, SETTINGS_SERIAL_HALF, file);
    size_t low = fread(context->serial_low, 1, SETTINGS_SERIAL_HALF, file);
    fclose(file);
    // A file of 12 characters yields 9 and 3, and then both halves take the default, so a real
    // half is never paired with a default one.
    if (high != SETTINGS_SERIAL_HALF || low != SETTINGS_SERIAL_HALF) {
        default_serial(context, "Unable to read serial number. Setting default.");
        return;
    }
    // fread adds no terminator, and the halves are logged and measured as strings from here on.
    context->serial_high[SETTINGS_SERIAL_HALF] = '\0';
    context->serial_low[SETTINGS_SERIAL_HALF] = '\0';
    APP_LOG(SETTINGS_COMMON, SUP_LOG_INFO, "Low serial number found : %s", context->serial_low);
    APP_LOG(SETTINGS_COMMON, SUP_LOG_INFO, "High serial number found : %s", context->serial_high);
}

void SETTINGS_Common_ReadProductName(SETTINGS_context_t *context, char *name, size_t size)
{
    if (valid(context, name))
        read_string(context, "product_name", name, size, "Error readingproduct name setting");
}

void SETTINGS_Common_ApplyProductName(SETTINGS_context_t *context)
{
    if (!valid(context))
        return;
    // Starts empty, so a missing name is posted as an empty text and not as stray bytes.
    char name[SETTINGS_PRODUCT_NAME_SIZE] = "";
    SETTINGS_Common_ReadProductName(context, name, sizeof name);
    post_text(context, MSG_SET_PRODUCT_NAME, name);
}

void SETTINGS_Common_WriteProductName(SETTINGS_context_t *context, const char *name)
{
    if (valid(context, name))
        json_config_set_string(context->config, name, key_text("product_name").text);
}

// Filters the name in place and keeps letters, digits, '_' and '-'. For example "-my drone!"
// becomes "_mydrone". Returns -1 when nothing is left, and the buffer is then an empty string.
int SETTINGS_Common_CheckProductName(char *name)
{
    if (!valid(name))
        return -1;
    size_t kept = 0;
    // Characters past the 32nd are dropped. The write position never passes the read position, so
    // compacting in place loses nothing and the terminator stays inside the original string.
    for (size_t i = 0; i < PRODUCT_NAME_SCAN && name[i] != '\0'; i++) {
        // isalnum is undefined for negative values, which a plain char may hold for bytes above
        // 127.
        unsigned char c = static_cast<unsigned char>(name[i]);
        if (isalnum(c) || c == '_' || c == '-')
            name[kept++] = static_cast<char>(c);
    }
    name[kept] = '\0';
    // Done after filtering, because removing characters can bring a hyphen to the front: " -a"
    // turns into "-a" and then "_a".
    if (kept > 0 && name[0] == '-')
        name[0] = '_';
    return kept > 0 ? 0 : -1;
}

void SETTINGS_Common_SendAll(SETTINGS_context_t *context)
{
    if (!valid(context))
        return;
    char name[SETTINGS_PRODUCT_NAME_SIZE] = "";
    SETTINGS_Common_ReadProductName(context, name, sizeof name);
    post_text(context, MSG_PRODUCT_NAME, name);
    post_text(context, MSG_SERIAL_HIGH, context->serial_high);
    post_text(context, MSG_SERIAL_LOW, context->serial_low);
    // These three go out without a payload, unlike the texts above.
    SETTINGS_Post_Message(context->behaviour, MSG_PRODUCT_VERSION, nullptr, 0);
    SETTINGS_Post_Message(context->behaviour, MSG_SEND_AUTO_COUNTRY, nullptr, 0);
    SETTINGS_Post_Message(context->behaviour, MSG_SEND_COUNTRY_CODE, nullptr, 0);
}

void SETTINGS_Common_ReadCountryCode(SETTINGS_context_t *context, char *code, size_t size)
{
    if (valid(context, code))
        read_string(context, "country_code", code, size, "Error reading country code setting");
}

void SETTINGS_Common_WriteCountryCode(SETTINGS_context_t *context, const char *code)
{
    if (valid(context, code))
        json_config_set_string(context->config, code, key_text("country_code").text);
}

// Keeps the low byte of the stored integer, and writes *value even when the read reported an
// error.
void SETTINGS_Common_ReadAutoCountry(SETTINGS_context_t *context, uint8_t *value)
{
    if (!valid(context, value))
        return;
    int error = 0;
    int stored = json_config_get_int(context->config, key_text("auto_country").text, &error);
    if (error != 0)
        APP_LOG(SETTINGS_COMMON, SUP_LOG_ERR, "Error reading auto country setting");
    *value = static_cast<uint8_t>(stored);
}

void SETTINGS_Common_WriteAutoCountry(SETTINGS_context_t *context, int value)
{
    if (!valid(context))
        return;
    int error = 0;
    int stored = json_config_get_int(context->config, key_text("auto_country").text, &error);
    // The old value has to be read before it is overwritten below. Going from 0 to 1 also sets
    // "auto_country_at_startup"; writing 1 over 1, or writing 0, leaves that key alone.
    if (error == 0 && static_cast<uint8_t>(stored) == 0 && value == 1)
        json_config_set_int(context->config, 1, key_text("auto_country_at_startup").text);
    json_config_set_int(context->config, value, key_text("auto_country").text);
}

} // extern "C"
