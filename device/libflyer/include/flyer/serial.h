/* Mass-production tests on the serial number ("ro.serialnumber", 18 characters, the
 * production code at 8 and 9). */
#ifndef FLYER_SERIAL_H
#define FLYER_SERIAL_H

#ifdef __cplusplus
extern "C" {
#endif

#define DRONE_SERIAL_LEN 18

/* 0 for a prototype (D1, D2, AA, P3), 1 for mass production; -2 empty, -5 wrong length. */
int drone_serial_hopnexa_is_massprod(void);
/* 0 for a prototype (D1, D2, P3), 1 for mass production; -2 empty, -5 wrong length. */
int drone_serial_mirelnexa_is_massprod(void);

#ifdef __cplusplus
}
#endif

#endif
