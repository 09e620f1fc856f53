/* The SDK's product discovery: what the flight program names its products by. Products are the
 * settings' product numbers; an unknown product has id 0 and empty names. */
#ifndef QXDISCOVERY_QXDISCOVERY_H
#define QXDISCOVERY_QXDISCOVERY_H

#include <stddef.h>
#include <stdint.h>

#ifdef __cplusplus
extern "C" {
#endif

/* The 16-bit product identifier written into flight-log headers. */
uint16_t QXDISCOVERY_getProductID(uint32_t product);
/* The display name, a constant text. */
const char *QXDISCOVERY_getProductName(uint32_t product);
/* The media folder name, cut to size - 1 characters and terminated (nothing written for size 0). */
void QXDISCOVERY_getProductPathName(uint32_t product, char *out, size_t size);

#ifdef __cplusplus
}
#endif

#endif
