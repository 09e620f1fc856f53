// Character sets of the AT engine: numbers 1..7 of its table, and each user's supported set,
// kept in command set 1 of the user's phone-book server record.
#include "azurn_assert.h"
#include "blm_user.h"
#include "blt_pum_user.h"
#include "uart_bt_at_data.h"

#include <string.h>

namespace
{

constexpr size_t kCharsetSetOffset = 8; // command set 1, after the method and current method

} // namespace

extern "C" {

uint32_t ATBT_isCharsetValid(uint32_t charset)
{
    return charset >= 1 && charset <= ATBT_CHARSET_ROWS;
}

uint32_t ATBT_IS_CS_SUPPORTED(uint16_t set, uint32_t charset)
{
    if (!AZURN_CHECK(ATBT_isCharsetValid(charset) != 0, "ATBT_isCharsetValid(charset)"))
        return 0;
    return (set >> charset) & 1u;
}

uint16_t ATBT_SET_CS_SUPPORT(uint16_t set, uint32_t charset)
{
    if (!AZURN_CHECK(ATBT_isCharsetValid(charset) != 0, "ATBT_isCharsetValid(charset)"))
        return set;
    return static_cast<uint16_t>(set | 1u << charset);
}

uint16_t ATBT_getSupportedCharsets(uint16_t userHandle)
{
    const BltUser *user = BLM_USER_GetRamUser(userHandle);
    if (user == nullptr)
        return 0;
    uint16_t set;
    memcpy(&set, user->pbServer + kCharsetSetOffset, sizeof set);
    return set;
}

void ATBT_setSupportedCharsets(uint16_t userHandle, uint16_t set)
{
    BltUser *user = BLM_USER_GetRamUser(userHandle);
    if (user != nullptr)
        memcpy(user->pbServer + kCharsetSetOffset, &set, sizeof set);
}

uint32_t ATBT_getDefaultCharset(uint16_t set)
{
    for (uint32_t charset = 1; charset <= ATBT_CHARSET_ROWS; ++charset)
        if (ATBT_IS_CS_SUPPORTED(set, charset) != 0)
            return charset;
    return 0;
}

uint32_t ATBT_getBestCharset(uint16_t set)
{
    for (uint32_t charset = ATBT_CHARSET_ROWS; charset >= 1; --charset)
        if (ATBT_IS_CS_SUPPORTED(set, charset) != 0)
            return charset;
    return 0;
}
}
