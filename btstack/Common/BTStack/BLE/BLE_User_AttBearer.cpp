/*
 * One macro line supplies the record's register and lookup functions.
 */
#include "BLE_User_AttBearer.h"

#include "azurn_record.h"

AZURN_RECORD_CALLS(BLE_USER_ATT_BEARER, BLE_User_RegisterAttBearer, BLE_User_AttBearer)
