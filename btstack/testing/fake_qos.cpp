// Stands in for the link statistics of L2CAP until they are built: nothing is counted.
#include "bt_l2cap_layers.h"

extern "C" {

void Bt_QOS_L2CAP_receive(BtL_QOS *, BLM_BUF *) {}

void Bt_QOS_L2CAP_send(BtL_QOS *, uint32_t) {}
}
