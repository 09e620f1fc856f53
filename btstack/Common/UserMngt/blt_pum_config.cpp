// The stack configuration calls (plain stores and loads), the version text and the users'
// folders.
#include "blt_pum.h"

#include "azurn_assert.h"
#include "blm_fmgt.h"
#include "bt_hci_security.h"
#include "bt_l2cap_service.h"

#include <stdio.h>
#include <string.h>

namespace
{
uint8_t io_capability = BLT_PUM_DISPLAY_YESNO;
uint8_t sdp_auto_reconnect;
uint32_t role_switch;
bool folders_created;
} // namespace

extern "C" {

// In the version text a stability of 0xFFFF selects the unstable suffix, 0 selects none and other
// values the stable one.
const BLT_PUM_VERSION cBLMPUMAzurnVersion = {8, 2, 0, 0xFFFF};

void AZURN_CFG_BT_Set_SDPAutoReconnect(uint8_t on)
{
    sdp_auto_reconnect = on;
}

uint8_t AZURN_CFG_BT_Get_SDPAutoReconnect(void)
{
    return sdp_auto_reconnect;
}

void AZURN_CFG_BT_Set_AutoRoleSwitch(uint32_t value)
{
    role_switch = value;
}

uint32_t BLT_PUM_GetAutoRoleSwitchState(void)
{
    return role_switch;
}

// Every value but BLT_PUM_ROLE_SWITCH_POLICY_OFF counts as allowed, so a newly added policy is
// allowed too unless this test changes.
uint32_t BLT_PUM_IsRoleSwitchPolicyAllowed(void)
{
    return role_switch != BLT_PUM_ROLE_SWITCH_POLICY_OFF ? 1 : 0;
}

// The mode goes straight to the HCI layer; no copy is kept here.
void AZURN_CFG_BT_Set_SimplePairingMode(uint32_t mode)
{
    AZURN_CHECK(mode == 1 || mode == 0, "(mode == 1) || (mode == 0)");
    BtH_SetSimplePairingMode(mode);
}

void AZURN_CFG_BT_Set_SimplePairingIOcapability(uint32_t iocapa)
{
    AZURN_CHECK(iocapa <= BLT_PUM_NOINPUT_NOOUTPUT, "iocapa <= BLT_PUM_NOINPUT_NOOUTPUT");
    io_capability = static_cast<uint8_t>(iocapa);
}

uint8_t BLT_PUM_GetSimplePairingIOcapability(void)
{
    AZURN_CHECK(io_capability <= BLT_PUM_NOINPUT_NOOUTPUT,
                "BLTPUMIoCapability <= BLT_PUM_NOINPUT_NOOUTPUT");
    return io_capability;
}

void AZURN_CFG_BT_SetRequirementOfUpperLayerAck(uint32_t entry, uint32_t flag)
{
    BtL_SetRequirementOfUpperLayerAck(entry, flag);
}

void BLT_PUM_GetAzurnVersionString(char *buffer, uint32_t size)
{
    if (!AZURN_CHECK(buffer != nullptr && size > 0, "buffer != NULL"))
        return;
    const BLT_PUM_VERSION &v = cBLMPUMAzurnVersion;
    // The width of 2 pads with blanks, so 8, 2, 0 prints as "8. 2. 0", seven characters.
    snprintf(buffer, size, "%d.%2d.%2d", v.major, v.minor, v.patch);
    const size_t length = strlen(buffer);
    // The suffix has nine characters and the strict comparison leaves room for the terminator:
    // after seven characters a size of 17 takes it, while 16 gets the number alone.
    if (v.stability == 0xFFFF && length + 9 < size)
        snprintf(buffer + length, size - length, " uNsTaBlE");
    else if (v.stability != 0 && v.stability != 0xFFFF && length + 2 < size)
        snprintf(buffer + length, size - length, " sTaBlE");
}

void BLT_PUM_CreateSystemFoldersArchitecture(void)
{
    // The flag lives in memory, so the folders are requested once per run and later calls return
    // here.
    if (folders_created)
        return;
    BLM_FMGT_CreateUsersFolders(BLT_PUM_MAXPAIREDDEVICES);
    folders_created = true;
}

void BLT_PUM_DeleteSystemFoldersArchitecture(void)
{
    BLM_FMGT_DeleteUsersFolders(BLT_PUM_MAXPAIREDDEVICES);
}
}
