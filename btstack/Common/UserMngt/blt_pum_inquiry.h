/* The applications' inquiry: its start, its end and the names of the devices found. */
#pragma once

#include <stdint.h>

extern "C" {
/* Bits 0-7 the length (0 for 10), bits 8-31 the class-of-device filter. */
void BLT_PUM_Inquiry_Start(uint32_t param);
/* The end of the inquiry: the names fetched, then the table announced. */
void BLT_PUM_Inquiry_Complete(void);
/* Each name's result. */
void BLT_PUM_InquiryNameCb(uint32_t success, const uint8_t *address, const uint8_t *name);
}
