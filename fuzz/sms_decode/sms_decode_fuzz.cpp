// BLM_SMS_DecodePdu_ex on arbitrary text; the first byte picks the text mode.
#include <cstddef>
#include <cstdint>
#include <string>

#include "blm_sms.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    if (size == 0)
        return 0;
    const std::string pdu(reinterpret_cast<const char *>(data + 1), size - 1);
    char sender[BLM_SMS_SENDER_SIZE], stamp[BLM_SMS_TIMESTAMP_SIZE];
    uint8_t body[BLM_SMS_BODY_SIZE];
    BLM_SMS_DECODED d{sender, stamp, body, 0, 0, 0, 0, 0, 0};
    BLM_SMS_DecodePdu_ex(pdu.c_str(), &d, 1u + data[0] % 3u);
    return 0;
}
