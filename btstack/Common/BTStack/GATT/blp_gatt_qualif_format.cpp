// The qualification generator of random values by presentation format, and its value writer.
#include "blp_gatt_qualif.h"

#include "azurn_log.h"
#include "blp_gatt_server.h"

#include <cstdlib>
#include <cstring>

namespace
{

// How a format's random value is made: a fixed size, the last byte's bound (0: any byte),
// a random length below 20 for the texts and structures, a random exponent for integers.
struct Format {
    uint8_t size;
    uint16_t lastBound;
    bool randomLength;
    bool randomExponent;
};

// Codes 1..27 of the presentation format.
constexpr Format kFormats[27] = {
    {1, 2, false, false}, {1, 4, false, false}, {1, 16, false, false}, {1, 0, false, true},
    {2, 16, false, true}, {2, 0, false, true},  {3, 0, false, true},   {4, 0, false, true},
    {6, 0, false, true},  {8, 0, false, true},  {16, 0, false, true},  {1, 0, false, true},
    {2, 16, false, true}, {2, 0, false, true},  {3, 0, false, true},   {4, 0, false, true},
    {6, 0, false, true},  {8, 0, false, true},  {16, 0, false, true},  {4, 0, false, false},
    {8, 0, false, false}, {2, 0, false, false}, {4, 0, false, false},  {4, 0, false, false},
    {0, 0, true, false},  {0, 0, true, false},  {0, 0, true, false},
};

uint8_t random_byte(uint16_t bound)
{
    return static_cast<uint8_t>(bound != 0 ? rand() % bound : rand() % 256);
}

} // namespace

extern "C" {

uint32_t BLP_GATT_Qualif_WriteValue(uint16_t handle, const uint8_t *data, uint16_t length)
{
    BLP_GATT_ATTRIBUTE_VALUE value{};
    if (BLP_GATT_Server_GetCharacteristicValue(handle, &value) != BLP_GATT_OK) {
        OZL_LOG(BT_GATT, SUP_LOG_WARN, "QUALIF : failed to get the characteristic value");
        return 0;
    }
    // A fixed value takes at most its current length; it stays fixed, as the server keeps
    // a value's kind.
    const uint16_t maximum = value.variable != 0 ? value.maxLength : value.length;
    const uint16_t kept = length < maximum ? length : maximum;
    if (kept != 0)
        memcpy(value.data, data, kept);
    value.length = kept;
    const BLP_GATT_STATUS status = BLP_GATT_Server_SetCharacteristicValue(handle, &value, 1);
    BLP_GATT_Server_FreeAttributeValue(&value);
    if (status != BLP_GATT_OK) {
        OZL_LOG(BT_GATT, SUP_LOG_WARN, "QUALIF : failed to set the characteristic value");
        return 0;
    }
    return 1;
}

void BLP_GATT_Qualif_GeneratePresentationFormat(uint16_t valueHandle, uint8_t formatIndex)
{
    const uint32_t code = formatIndex + 1u;
    OZL_LOG(BT_GATT, SUP_LOG_INFO,
            "BLP_GATT_Qualif_GeneratePresentationFormat handle 0x%04X, format %d", valueHandle,
            code);
    if (code < 1 || code > 27)
        return;
    const Format &f = kFormats[code - 1];
    uint8_t value[20];
    const uint8_t size = f.randomLength ? static_cast<uint8_t>(rand() % 20) : f.size;
    for (uint8_t i = 0; i < size; ++i)
        value[i] = random_byte(i + 1 == size ? f.lastBound : 0);
    if (BLP_GATT_Qualif_WriteValue(valueHandle, value, size) == 0)
        return;
    const int8_t exponent = f.randomExponent ? static_cast<int8_t>(127 - rand() % 256) : 0;
    const uint16_t unit = static_cast<uint16_t>(0x2700 + rand() % 180);
    const uint16_t description = static_cast<uint16_t>(rand() % 272);
    BLP_GATT_API_Server_SetCharacteristicPresentationFormat(valueHandle, static_cast<uint8_t>(code),
                                                            exponent, unit, 1, description);
}

} // extern "C"
