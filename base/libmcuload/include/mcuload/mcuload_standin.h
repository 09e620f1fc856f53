/* What the stand-in answers, and its record of calls, for tests. The serial link is one end of
 * a socket pair whose other end answers each "v" with the accessory's version bytes. */
#ifndef MCULOAD_MCULOAD_STANDIN_H
#define MCULOAD_MCULOAD_STANDIN_H
#include <stddef.h>
#include <stdint.h>
#ifdef __cplusplus
extern "C" {
#endif

struct mcul_standin_accessory {
    int present;          /* 0: mcul_open_device fails */
    uint8_t answer[3];    /* type, software version, hardware version */
    size_t answer_length; /* bytes sent for a "v": fewer than 3 leave the reader waiting */
    int firmware_differs; /* result of mcul_check_firmware_from */
};

/* Sets how accessory number n (0 to 3) answers; every accessory starts absent. */
void mcul_standin_set(int accessory, const struct mcul_standin_accessory *how);
/* Every call so far, one "name arguments" line each; copied into buffer (cut to size). */
void mcul_standin_calls(char *buffer, size_t size);
/* Forgets the calls and makes every accessory absent. */
void mcul_standin_reset(void);

#ifdef __cplusplus
}
#endif
#endif
