/* ATT's bearer on each LE link: ATT registers this record at its init; the LE users open the
 * bearer when they hand a new link over and close it first when the link goes (none: the link
 * carries no ATT). */
#pragma once

#include <stdint.h>

/* The channel index that opens an LE bearer (another one names a BR/EDR L2CAP channel). */
#define BT_ATT_LE_CHANNEL 0xFFu

extern "C" {

typedef struct BLE_USER_ATT_BEARER {
    /* The user's new link (HCI connection handle and index) on channel BT_ATT_LE_CHANNEL. */
    void (*connected)(uint16_t user, uint16_t connHandle, uint16_t connIdx, uint8_t channel);
    /* The link of that connection index goes. */
    void (*disconnected)(uint16_t connIdx);
} BLE_USER_ATT_BEARER;

void BLE_User_RegisterAttBearer(const BLE_USER_ATT_BEARER *bearer); /* NULL removes */
const BLE_USER_ATT_BEARER *BLE_User_AttBearer(void);                /* in force, NULL if none */
}
