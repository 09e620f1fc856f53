// The GATT server's and client's records in force, as their inits registered them.
#include "bt_att_gatt_client.h"
#include "bt_att_gatt_server.h"

#include "azurn_record.h"

AZURN_RECORD_CALLS(BT_ATT_GATT_SERVER, Bt_ATT_RegisterGattServer, Bt_ATT_GattServer)
AZURN_RECORD_CALLS(BT_ATT_GATT_CLIENT, Bt_ATT_RegisterGattClient, Bt_ATT_GattClient)
