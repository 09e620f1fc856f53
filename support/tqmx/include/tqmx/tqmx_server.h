/* The trace server: each line a local client sends over TCP becomes one coloured text frame
 * on the trace link. A header "{{{ ... }}}" at the start of a line sets the colour (and a tag)
 * for that line, or with "persist" for the client's later lines. It listens on 127.0.0.1. */
#ifndef TQMX_SERVER_H
#define TQMX_SERVER_H

#include <stdint.h>
#include <sys/time.h>

#include "tqmx/tqmx_api.h"

#ifdef __cplusplus
extern "C" {
#endif

#define TQMX_SERVER_LINE_MAX 255
#define TQMX_SERVER_TAG_MAX 15

typedef struct TqmxServerContext {
    struct TqmxServerContext *next;
    int socket;
    char tag[TQMX_SERVER_TAG_MAX + 1];
    uint8_t colour[3];
    /* The pending line, when has_line is set. */
    char line[TQMX_SERVER_LINE_MAX + 1];
    uint16_t line_length;
    uint8_t has_line;
    /* Set once a line was cut at its longest: the rest up to the next line end is lost. */
    uint8_t discarding;
    struct timeval last_data; /* monotonic */
} TqmxServerContext;

/* Starts the thread "TQMX SERVER" on that port. */
TQMX_API void start_tqmx_server(uint16_t port);
/* The context of the socket, created when there is none. */
TQMX_API TqmxServerContext *initContext(int socket);

#ifdef __cplusplus
}
#endif

#endif
