/* Outgoing connections, link queries and the small commands of the host's settings. */
#pragma once

#include <stdint.h>

extern "C" {
/* Write LE Host Support: LE supported by the host, simultaneous LE and BR/EDR. */
void BtH_WriteLESupport(uint8_t leSupported, uint8_t simultaneous);
}
