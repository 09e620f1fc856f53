// Stands in for the OBEX connection records and their dump until the OBEX engine is built.
#include "blm_debug_layers.h"
#include "fake_layers.h"

extern "C" {

BTO_CONN_DEBUG BtOConn[BTO_CONNECTIONS];

void BtO_DEBUG_ConnectionSlots(void)
{
    azurn_testing::record_layer_call("BtO_DEBUG_ConnectionSlots");
}

} // extern "C"
