// Features only some products have: each answers -ENOSYS where the product lacks it.
#pragma once

#include <cstdint>

class IManualFlightOptional
{
  public:
    virtual ~IManualFlightOptional() = default;
    virtual int32_t setUserConfigBankedTurn(uint8_t on) = 0;
    virtual int32_t reservedOptionA() = 0;
    virtual int32_t reservedOptionB() = 0;
    virtual int32_t waitThrownTakeoff() = 0;
    virtual int32_t waitThrownTakeoffAborted() = 0;
    virtual int32_t setGoDownRequest(uint8_t on) = 0;
};
