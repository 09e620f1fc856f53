/* Generic TAP interfaces: Ethernet frames read and written as a 14-byte header and a payload. */
#ifndef OZL_ETH_H
#define OZL_ETH_H

#include <stddef.h>
#include <stdint.h>

#ifdef __cplusplus
extern "C" {
#endif

#define OZL_ETH_HEADER_SIZE 14

/* Creates the interface (name cut to 15 characters) with the hardware address (Ethernet
 * order); 0, or -19 on any failure. */
int ozl_eth_open(int *fd, const char *name, const uint8_t *hwaddr);
int ozl_eth_close(int *fd);
/* One frame; the payload length, or minus the errno value. */
int ozl_eth_read(int *fd, void *header, void *payload, size_t size);
int ozl_eth_write(int *fd, const void *header, const void *payload, size_t length);

#ifdef __cplusplus
}
#endif

#endif
