/*
 * Sorts the sender of received traffic by IPv4 address and port into the one expected peer, a new
 * stranger or a known one. The strangers are kept in a fixed table inside the filter, which init
 * empties.
 */
#include "ozl/ozl_peer_filter.h"

#include <string.h>

extern "C" void ozl_peer_filter_init(ozl_peer_filter *filter, uint32_t address, uint16_t port)
{
    memset(filter, 0, sizeof *filter);
    filter->address = address;
    filter->port = port;
}

extern "C" int ozl_peer_filter_check(ozl_peer_filter *filter, const struct sockaddr_in *from)
{
    const uint32_t address = from->sin_addr.s_addr;
    const uint16_t port = from->sin_port;
    if (from->sin_family == AF_INET && address == filter->address && port == filter->port)
        return OZL_PEER_FILTER_PEER;
    for (uint32_t i = 0; i < filter->strangers; i++)
        if (filter->stranger[i].address == address && filter->stranger[i].port == port)
            return OZL_PEER_FILTER_KNOWN_STRANGER;
    // A full table answers known for further strangers, so the new answer comes at most
    // OZL_PEER_FILTER_STRANGERS times after an init.
    if (filter->strangers == OZL_PEER_FILTER_STRANGERS)
        return OZL_PEER_FILTER_KNOWN_STRANGER;
    filter->stranger[filter->strangers].address = address;
    filter->stranger[filter->strangers].port = port;
    filter->strangers++;
    return OZL_PEER_FILTER_NEW_STRANGER;
}
