/*
 * Tells from the serial number property whether a unit is mass-produced: 1 if so, 0 for a
 * prototype, -2 for a missing serial and -5 for one of the wrong length.
 */
#include "flyer/serial.h"

#include <string.h>

#include "kutils/sys_prop.h"

namespace
{

// Prototype production codes, a null-terminated list.
int is_massprod(const char *const prototypes[])
{
    char serial[SYS_PROP_VALUE_MAX];
    sys_prop_get("ro.serialnumber", serial, "");
    if (serial[0] == '\0')
        return -2;
    if (strlen(serial) != DRONE_SERIAL_LEN)
        return -5;
    // The code is the two characters at offset 8: AA there gives 0 from the first public function
    // but 1 from the second.
    for (const char *const *code = prototypes; *code != nullptr; code++)
        if (strncmp(serial + 8, *code, 2) == 0)
            return 0;
    return 1;
}

} // namespace

extern "C" {

int drone_serial_hopnexa_is_massprod(void)
{
    static const char *const prototypes[] = {"D1", "D2", "AA", "P3", nullptr};
    return is_massprod(prototypes);
}

int drone_serial_mirelnexa_is_massprod(void)
{
    static const char *const prototypes[] = {"D1", "D2", "P3", nullptr};
    return is_massprod(prototypes);
}

} // extern "C"
