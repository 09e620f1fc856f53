// The built-in LE services' record: the order in which each call reaches them.
#include "bls_services.h"

#include "BLS_Generic_Attribute_Server.h"
#include "blm_gatt_services.h"
#include "bls_gap_client.h"
#include "bls_gap_server.h"
#include "bls_gaps_client.h"
#include "bls_stub_services.h"

namespace
{

// Lists, for each life cycle step and link event, the functions the GATT layer is to call, and
// hands all the lists over in one constant record. A list carries no count, so the closing nullptr
// marks its end and has to stay last. A module appears only in the lists it has a function for:
// the Device Information and GAP servers have no link event at all.
const BLM_GATT_SERVICE_LIFE kInit[] = {
    BLS_BAS_Server_Init,     BLS_DIS_Server_Init, BLS_GAP_Server_Init,
    BLS_IAS_Server_Init,     BLS_LLS_Server_Init, BLS_TPS_Server_Init,
    BLS_GAPS_Server_Init,    BLS_HRS_Server_Init, BLS_CTS_Server_Init,
    BLS_RSCS_Server_Init,    BLS_GAP_Client_Init, BLS_GAPS_Client_Init,
    BLP_FindMe_Locator_Init, BLP_TIP_Client_Init, nullptr,
};

// Follows the order of kInit except that RSCS is destroyed before CTS, the reverse of their start.
const BLM_GATT_SERVICE_LIFE kDestroy[] = {
    BLS_BAS_Server_Destroy,     BLS_DIS_Server_Destroy, BLS_GAP_Server_Destroy,
    BLS_IAS_Server_Destroy,     BLS_LLS_Server_Destroy, BLS_TPS_Server_Destroy,
    BLS_GAPS_Server_Destroy,    BLS_HRS_Server_Destroy, BLS_RSCS_Server_Destroy,
    BLS_CTS_Server_Destroy,     BLS_GAP_Client_Destroy, BLS_GAPS_Client_Destroy,
    BLP_FindMe_Locator_Destroy, BLP_TIP_Client_Destroy, nullptr,
};

// The GATT service server leads here and at disconnection, while at deletion the battery server
// goes before it.
const BLM_GATT_SERVICE_EVENT kConnection[] = {
    BLS_GAPS_Server_Process_Connection, BLS_BAS_Server_Process_Connection,
    BLS_LLS_Server_Process_Connection,  BLS_TPS_Server_Process_Connection,
    BLS_HRS_Server_Process_Connection,  BLS_RSCS_Server_Process_Connection,
    BLS_CTS_Server_Process_Connection,  BLS_GAP_Client_Process_Connection,
    BLS_GAPS_Client_Process_Connection, BLP_FindMe_Locator_Process_Connection,
    BLP_TIP_Client_Process_Connection,  nullptr,
};

// The GATT service client has no entry here: its user handle stays until the user is deleted or
// connects again.
const BLM_GATT_SERVICE_EVENT kDisconnection[] = {
    BLS_GAPS_Server_Process_Disconnection,
    BLS_BAS_Server_Process_Disconnection,
    BLS_IAS_Server_Process_Disconnection,
    BLS_LLS_Server_Process_Disconnection,
    BLS_HRS_Server_Process_Disconnection,
    BLS_RSCS_Server_Process_Disconnection,
    BLS_CTS_Server_Process_Disconnection,
    BLS_GAP_Client_Process_Disconnection,
    BLP_FindMe_Locator_Process_Disconnection,
    BLP_TIP_Client_Process_Disconnection,
    nullptr,
};

const BLM_GATT_SERVICE_EVENT kDeleted[] = {
    BLS_BAS_Server_Process_Delete,  BLS_GAPS_Server_Process_Delete,
    BLS_LLS_Server_Process_Delete,  BLS_TPS_Server_Process_Delete,
    BLS_HRS_Server_Process_Delete,  BLS_RSCS_Server_Process_Delete,
    BLS_CTS_Server_Process_Delete,  BLS_GAP_Client_Process_Delete,
    BLS_GAPS_Client_Process_Delete, BLP_FindMe_Locator_Process_Delete,
    BLP_TIP_Client_Process_Delete,  nullptr,
};

const BLM_GATT_SERVICE_EVENT kIndicationOk[] = {BLS_GAPS_Server_Process_Indication_OK, nullptr};
const BLM_GATT_SERVICE_EVENT kIndicationTimeout[] = {BLS_GAPS_Server_Process_Indication_Timeout,
                                                     nullptr};

// The initialisers go by position, so they must keep the record's field order: seven lists, then
// the two service creators and the GAP client's name read.
const BLM_GATT_SERVICES kServices = {
    kInit,
    kDestroy,
    kConnection,
    kDisconnection,
    kDeleted,
    kIndicationOk,
    kIndicationTimeout,
    BLS_GAPS_Server_CreateV01_00,
    BLS_GAP_Server_Create,
    BLS_GAP_Client_GetDeviceName,
};

} // namespace

extern "C" void BLS_Services_Register(void)
{
    // Only the address is passed; the record and its lists are static constants, so it holds for
    // the program's whole run.
    BLM_GATT_Service_RegisterServices(&kServices);
}
