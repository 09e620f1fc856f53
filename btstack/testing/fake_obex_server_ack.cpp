// Stands in for the OBEX server's answer to a parked connection until the server is built:
// recorded as "BtO_API_AckIncomingConn <slot> <accept>".
#include "bto_server_ack.h"
#include "fake_layers.h"

extern "C" void BtO_API_AckIncomingConn(uint32_t slot, uint32_t accept)
{
    azurn_testing::record_call("BtO_API_AckIncomingConn %u %u", slot, accept);
}
