// TAP interface creation shared by the BNEP sender and the generic Ethernet operations.
#pragma once

#include <cstdint>

// Creates the interface on an open clone device (TAP, no packet information); 0, or -1
// logged as "TAP: failed to set BNEP name".
int tap_name(int fd, const char *name);
// Sets the interface's hardware address (Ethernet order); 0 or -1.
int tap_set_hwaddr(int fd, const char *name, const uint8_t *hwaddr);
// Logs a refused hardware address: "TAP: failed to set MAC address", the label and the six
// bytes in the order given.
void tap_log_hwaddr_failure(const char *label, const uint8_t *bytes);
