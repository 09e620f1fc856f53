/* The SDP record that announces a built-in LE service over BR/EDR. */
#pragma once

#include <stdint.h>

/* No record (SDP's -1). */
#define BLS_NO_SDP_RECORD 0xFFFFFFFFu

/* The record of the 16-bit service UUID over start..end: its id, or BLS_NO_SDP_RECORD. */
uint32_t bls_add_service_sdp_record(uint16_t service, uint16_t start, uint16_t end);
/* Removes the record if there is one; *record becomes BLS_NO_SDP_RECORD. */
void bls_remove_service_sdp_record(uint32_t *record);
