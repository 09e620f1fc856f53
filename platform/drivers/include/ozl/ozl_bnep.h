/* Bluetooth network encapsulation over a TAP interface named "bnep": the "BNEP sender"
 * thread hands every frame Linux sends out of the interface to the stack's sender callback,
 * and ozl_bnep_data_available puts the peer's packets into the interface. */
#ifndef OZL_BNEP_H
#define OZL_BNEP_H

#include <stdint.h>

#ifdef __cplusplus
extern "C" {
#endif

/* Phases of one frame handed to the sender callback. */
#define OZL_BNEP_FRAME_START 0   /* protocol set, no data */
#define OZL_BNEP_FRAME_PAYLOAD 1 /* data and length set */
#define OZL_BNEP_FRAME_END 2

typedef void (*ozl_bnep_sender)(uint32_t zero, uint16_t protocol, const uint8_t *data,
                                uint16_t length, uint32_t phase);

/* Starts the sender with a callback, replaces its callback, or with null stops it (returns -1
 * once the thread ended; the callback is never called afterwards). bdaddr: the local
 * Bluetooth address (6 bytes, Bluetooth order), read when the thread starts; it becomes the
 * interface's hardware address. The priority is replaced by the priority map. */
int ozl_bnep_set_sender_priority(ozl_bnep_sender sender, const uint8_t *bdaddr, int32_t priority);
int ozl_bnep_set_sender(ozl_bnep_sender sender, const uint8_t *bdaddr);

/* Writes one frame into the interface; addresses in Bluetooth order. The write's result, or
 * -1 while there is no interface. */
int ozl_bnep_data_available(uint32_t unused, uint16_t protocol, const uint8_t *data,
                            uint16_t length, const uint8_t *dst, const uint8_t *src);

#ifdef __cplusplus
}
#endif

#endif
