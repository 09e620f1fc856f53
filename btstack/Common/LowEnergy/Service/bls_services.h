/* The built-in LE services, registered with the GATT layer at the stack's start (its record:
 * blm_gatt_services.h). */
#pragma once

extern "C" {
/* Registers the services' record; again is harmless. */
void BLS_Services_Register(void);
}
