/* The network feature's disconnection request, as the piloting watchdog calls it. */
#pragma once

extern "C" {

struct NETWORK_context_t;

/* 0, -996 (network mailbox full) or -1000 (null context). */
int network_BLE_request_BLE_disconnection(struct NETWORK_context_t *context);

} // extern "C"
