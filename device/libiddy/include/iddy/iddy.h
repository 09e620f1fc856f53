/* Product identity: decided once per process from the board's read-only properties. */
#ifndef IDDY_IDDY_H
#define IDDY_IDDY_H

#ifdef __cplusplus
extern "C" {
#endif

/* Decides the identity when not yet done; 0, or -1 when the board is unknown (a later call
 * tries again). Safe from several threads. */
int idy_init(void);
/* The hardware id (2, 3 or 5 to 10); 0 with an error line before a successful idy_init. */
int idy_get_hardware(void);
/* The nexa variant (1 brick, 2 aquilo, 3 race, 4 light); 0 with an error line before a
 * successful idy_init, 0 on other boards. */
int idy_get_nexatype(void);
/* 1 for the first-generation boards (hardware 1 and 4), else 0; 0 before idy_init. */
int idy_is_primo(void);
/* 1 for the hopster boards (hardware 1 and 2), else 0; 0 before idy_init. */
int idy_is_hopst(void);
/* 1 for the nexa boards (hardware 2 and 5), else 0; 0 before idy_init. */
int idy_is_nexa(void);
/* 1 on the third-generation boards (hardware 6 and 7), else 0; 0 before idy_init. */
int idy_is_flitter3(void);

#ifdef __cplusplus
}
#endif

#endif
