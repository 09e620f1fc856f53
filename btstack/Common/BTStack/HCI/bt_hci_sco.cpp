#include "bt_hci_sco.h"

#include "blt_pum.h"
#include "bt_hci_host.h"

namespace
{

constexpr unsigned kExtendedScoBit = 31;

} // namespace

extern "C" {

uint8_t BtH_GetAirCodingFormat(uint8_t airMode)
{
    // By air mode: u-law, A-law, CVSD, transparent, then the two codings newer controllers add.
    static const uint8_t codings[] = {BTH_AIR_CODING_ULAW, BTH_AIR_CODING_ALAW, BTH_AIR_CODING_CVSD,
                                      BTH_AIR_CODING_TRANSPARENT, BTH_AIR_CODING_CVSD, BTH_AIR_CODING_TRANSPARENT};
    return airMode < sizeof codings ? codings[airMode] : BTH_AIR_CODING_CVSD;
}

uint32_t BtH_IsESCOSupported(const uint8_t *address)
{
    if (address == nullptr)
        return 0;
    const bool local = (BtHHost.localFeatures[kExtendedScoBit / 8] >> (kExtendedScoBit % 8) & 1) != 0;
    return local && BLT_PUM_HasLMPFeatureByBdAddr(address, kExtendedScoBit) != 0 ? 1 : 0;
}
}
