/* Bluetooth company ids the HCI core and the vendor drivers route by. */
#pragma once

#include <stdint.h>

/* The maker's own company id is a build setting (AZURN_VANTOR_COMPANY_ID). Its default,
 * 0xFFFF, is reserved and never shipped: no standard controller reaches the maker's driver. */
#ifndef AZURN_VANTOR_COMPANY_ID
#define AZURN_VANTOR_COMPANY_ID 0xFFFF
#endif

#define BTH_MANUFACTURER_ERICSSON 0u
#define BTH_MANUFACTURER_INFINEON 9u
#define BTH_MANUFACTURER_CSR 10u
#define BTH_MANUFACTURER_TI 13u
#define BTH_MANUFACTURER_BROADCOM 15u
#define BTH_MANUFACTURER_ST_MICRO 48u
#define BTH_MANUFACTURER_MARVELL 72u
#define BTH_MANUFACTURER_VANTOR ((uint16_t)(AZURN_VANTOR_COMPANY_ID))

/* The maker's controllers are Ericsson designs: they share that driver (with 0 and 48)... */
#define BTH_IS_ERICSSON_DRIVER(m)                                                                  \
    ((m) == BTH_MANUFACTURER_ERICSSON || (m) == BTH_MANUFACTURER_ST_MICRO ||                       \
     (m) == BTH_MANUFACTURER_VANTOR)
/* ...and, with 0 alone, its vendor command names. */
#define BTH_HAS_ERICSSON_NAMES(m)                                                                  \
    ((m) == BTH_MANUFACTURER_ERICSSON || (m) == BTH_MANUFACTURER_VANTOR)
