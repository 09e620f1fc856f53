// The built-in LE services' SDP records.
#include "bls_service_sdp.h"

#include "blp_gatt_api.h"
#include "bt_sdp_db.h"

#include <cstring>

// Builds the UUID in the GATT API's type, copies its bytes into SDP's own type of equal size and
// registers the handle range; removal resets the id, so repeating it does nothing.
uint32_t bls_add_service_sdp_record(uint16_t service, uint16_t start, uint16_t end)
{
    BLP_ATT_UUID uuid{};
    BLP_GATT_API_CreateUUID16(&uuid, service);
    BtS_GattUuid record{};
    static_assert(sizeof record == sizeof uuid, "the LE host's UUID record");
    memcpy(&record, &uuid, sizeof record);
    return BtS_API_AddServiceGATT(record, start, end);
}

void bls_remove_service_sdp_record(uint32_t *record)
{
    if (*record != BLS_NO_SDP_RECORD)
        BtS_API_RemoveGATTService(*record);
    *record = BLS_NO_SDP_RECORD;
}
