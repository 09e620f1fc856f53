/* The loopback frame that the relay and the flight program exchange over UDP: a 7-byte header
 * {type, buffer id, sequence, u32 little-endian size counting the header}, then the QX command
 * bytes. Over BLE a payload holds at most 18 bytes. */
#pragma once

#include <stdint.h>

#define NETWORK_FRAME_HEADER_SIZE 7
/* What one characteristic value carries after its type and sequence bytes. */
#define NETWORK_FRAME_BLE_PAYLOAD_MAX 18
/* The frame buffer's payload room. */
#define NETWORK_FRAME_PAYLOAD_ROOM 21
/* Longest datagram received. */
#define NETWORK_DATAGRAM_MAX 512

typedef struct __attribute__((packed)) NETWORK_frame_t {
    uint8_t type;
    uint8_t id;
    uint8_t seq;
    uint32_t size;
    uint8_t data[NETWORK_FRAME_PAYLOAD_ROOM];
} NETWORK_frame_t;
static_assert(sizeof(NETWORK_frame_t) == 28, "header and 21 payload bytes");

/* Results of APP_UDP_parse_data. */
enum {
    APP_UDP_PARSE_FRAME = 0,    /* one frame extracted */
    APP_UDP_PARSE_END = -2,     /* nothing left */
    APP_UDP_PARSE_ABANDON = -1, /* the rest of the datagram is abandoned */
};

extern "C" {
/* Extracts the next frame of a datagram at *cursor (*remaining bytes left), advancing both. A
 * frame whose payload does not fit a notification is dropped and parsing goes on; one whose
 * size is below its header or beyond the datagram abandons the rest. */
int APP_UDP_parse_data(NETWORK_frame_t *frame, const uint8_t **cursor, int32_t *remaining);
}
