/* The Bluetooth friendly name: the product name, else the board's, else one made of the model
 * and the end of the serial number. */
#include <stdio.h>
#include <string.h>

#include "app_log.h"
#include "behaviour_reach.h"
#include "iddy/iddy.h"
#include "kutils/sys_prop.h"

#define SERIAL_LENGTH 18
#define SERIAL_SUFFIX_START 12
#define UNKNOWN_WORD "XXXXXX"

namespace
{

struct style_word {
    const char *style;
    const char *word;
};

/* The words fit the name's 15 characters with "_" and 6 of the serial number. */
const style_word style_words[] = {
    {"primo", "Primo"}, {"crest", "Crest"}, {"tide", "Tide"},   {"stone", "Stone"},
    {"stony", "Stone"}, {"ember", "Ember"}, {"frost", "Frost"}, {"moss", "Moss"},
};

// Linear search by exact, case-sensitive match: "stony" gives "Stone", while an unlisted or empty
// style gives the placeholder word.
const char *nexa_word(const char *style)
{
    for (const style_word &s : style_words)
        if (strcmp(style, s.style) == 0)
            return s.word;
    return UNKNOWN_WORD;
}

bool supported_nexa(const char *type)
{
    return strcmp(type, "aquilo") == 0 || strcmp(type, "light") == 0 || strcmp(type, "brick") == 0;
}

} // namespace

extern "C" void generate_default_friendly_name(char *name)
{
    char serial[SYS_PROP_VALUE_MAX];
    char type[SYS_PROP_VALUE_MAX];
    char style[SYS_PROP_VALUE_MAX];
    sys_prop_get("ro.serialnumber", serial, "XXXXXXXXXXXXXXXXXX");
    sys_prop_get("ro.nexatype", type, "");
    sys_prop_get("ro.style", style, "");
    // The suffix is read from a fixed offset, so a shorter serial is replaced whole by 18
    // placeholder characters. Without this, the read at offset 12 could start beyond the text's
    // end.
    if (strlen(serial) < SERIAL_LENGTH)
        snprintf(serial, sizeof serial, "%s", "XXXXXXXXXXXXXXXXXX");
    const char *word = UNKNOWN_WORD;
    int hardware = idy_get_hardware();
    switch (hardware) {
    case 6:
        word = "Tamber";
        break;
    case 7:
        word = "Soarel";
        break;
    case 5:
        // The type is checked before the style, and a refused type ends here with a name that has
        // no serial suffix.
        if (!supported_nexa(type)) {
            snprintf(name, 64, "%s", "Unsupported");
            return;
        }
        word = nexa_word(style);
        break;
    default:
        APP_LOG(BEHAVIOUR_SETTINGS_PLATFORM, SUP_LOG_ERR, "%s+%d Unexpected hardware : %d",
                "generate_default_friendly_name", __LINE__, hardware);
        break;
    }
    // Takes characters 12 to 17, even of a longer serial: "ABCDEFGHIJKL345678" with style "crest"
    // on hardware 5 gives "Crest_345678". An unexpected hardware number still gets a name, with
    // the placeholder word in front.
    snprintf(name, 64, "%s_%.6s", word, serial + SERIAL_SUFFIX_START);
}
