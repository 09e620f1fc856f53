// The built-in LE services' record, which the GATT server and the GATT service module read.
#include "blm_gatt_services.h"

#include "azurn_record.h"

AZURN_RECORD_CALLS(BLM_GATT_SERVICES, BLM_GATT_Service_RegisterServices, BLM_GATT_Service_Services)
