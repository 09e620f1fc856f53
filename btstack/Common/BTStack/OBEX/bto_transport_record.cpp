// The transports in force, as their inits register them.
#include "bto_transport.h"

#include "azurn_record.h"

AZURN_RECORD_CALLS(BTO_TRANSPORT, BtO_RegisterRfcommTransport, BtO_RfcommTransport)
AZURN_RECORD_CALLS(BTO_TRANSPORT, BtO_RegisterL2capTransport, BtO_L2capTransport)
