/* The one peer a datagram socket listens to: a datagram from any other address or port is a
 * stranger's, to be dropped, and each stranger's source is to be reported once. One record per
 * socket, used by its reader alone. */
#ifndef OZL_PEER_FILTER_H
#define OZL_PEER_FILTER_H

#include <netinet/in.h>
#include <stdint.h>

#ifdef __cplusplus
extern "C" {
#endif

/* Sources remembered; strangers past them are dropped without a report. */
#define OZL_PEER_FILTER_STRANGERS 16

enum {
    OZL_PEER_FILTER_PEER = 0,
    OZL_PEER_FILTER_NEW_STRANGER = 1,   /* drop it and report its source */
    OZL_PEER_FILTER_KNOWN_STRANGER = 2, /* drop it */
};

typedef struct ozl_peer_filter {
    uint32_t address; /* network order */
    uint16_t port;    /* network order */
    uint32_t strangers;
    struct {
        uint32_t address;
        uint16_t port;
    } stranger[OZL_PEER_FILTER_STRANGERS];
} ozl_peer_filter;

/* The peer's IPv4 address and port (both network order, as in a sockaddr_in); no stranger met. */
void ozl_peer_filter_init(ozl_peer_filter *filter, uint32_t address, uint16_t port);
/* What a datagram from this source is: one of the codes above. */
int ozl_peer_filter_check(ozl_peer_filter *filter, const struct sockaddr_in *from);

#ifdef __cplusplus
}
#endif

#endif
