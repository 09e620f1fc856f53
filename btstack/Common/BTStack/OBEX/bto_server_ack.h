/* The OBEX server's answer to a connection parked with the accept-service manager. */
#pragma once

#include <stdint.h>

extern "C" {
/* slot: the OBEX slot index (0 or 1) the manager was given, not an ObexConnId. */
void BtO_API_AckIncomingConn(uint32_t slot, uint32_t accept);
}
