/*
 * Puts parameter checks and stack result codes in front of the UART capture functions, which do
 * the recording. Whether a capture runs is asked of them each time, so no state is kept here.
 * Packets and text tags share one path: a formatted tag is turned into text, wrapped in a buffer
 * like a packet and passed to Azurn_HciDump_Data.
 */
#include "azurn_hcidump.h"

#include "azurn_result.h"
#include "uart_bt_hcidump.h"

#include <stdio.h>
#include <stdlib.h>
#include <string.h>

namespace
{

constexpr char kTagPrefix[] = "t:";

} // namespace

extern "C" {

int Azurn_HciDump_AzurnInit(void)
{
    HCIDUMP_FILE_Init();
    return 0;
}

int Azurn_HciDump_AzurnDestroy(void)
{
    return 0;
}

int Azurn_HciDump_AzurnStart(void)
{
    return 0;
}

int Azurn_HciDump_AzurnStop(void)
{
    return 0;
}

int Azurn_HciDump_Start(uint32_t transportId, const char *path)
{
    if (transportId != 0)
        return AZURN_RES_NOT_IMPLEMENTED;
    // A running capture is left untouched; it has to be stopped before another path can be used.
    if (UART_Bt_Hcidump_IsDumping())
        return AZURN_RES_ALREADY_SET;
    if (UART_Bt_Hcidump_Init(HCIDUMP_MODE_BTSNOOP, path, nullptr, nullptr, nullptr) != 0)
        return AZURN_RES_WRITE_FAILED;
    return AZURN_RES_OK;
}

int Azurn_HciDump_Stop(uint32_t transportId)
{
    if (transportId >= 3 && transportId <= 5)
        return AZURN_RES_NOT_IMPLEMENTED;
    if (transportId != 0)
        return AZURN_RES_INVALID_PARAMS;
    if (!UART_Bt_Hcidump_IsDumping())
        return AZURN_RES_NOT_SET;
    UART_Bt_Hcidump_Stop();
    return AZURN_RES_OK;
}

int Azurn_HciDump_isStarted(uint32_t transportId)
{
    return transportId == 0 && UART_Bt_Hcidump_IsDumping() ? 1 : 0;
}

int Azurn_HciDump_Data(uint32_t direction, BLM_BUF *buf)
{
    UART_Bt_Hcidump(buf, direction == HCIDUMP_DIR_RECEIVED ? 1 : 0);
    return AZURN_RES_OK;
}

int Azurn_HciDump_Flush(void)
{
    UART_Bt_Hcidump_Flush();
    return AZURN_RES_OK;
}

int Azurn_HciDump_AddTag(const char *text)
{
    // The text's zero byte is not part of the record: "go" gives 2 + 2 = 4 bytes, "t:go". The text
    // must not be null.
    const size_t length = strlen(kTagPrefix) + strlen(text);
    // The block holds the buffer header itself, then the record's bytes.
    auto *block = static_cast<uint8_t *>(calloc(1, sizeof(BLM_BUF) + length));
    if (block == nullptr)
        return AZURN_RES_NO_RESOURCES;
    auto *buf = reinterpret_cast<BLM_BUF *>(block);
    uint8_t *data = block + sizeof(BLM_BUF);
    BLM_Buf_Reset(buf, data, static_cast<uint32_t>(length));
    memcpy(data, kTagPrefix, strlen(kTagPrefix));
    memcpy(data + strlen(kTagPrefix), text, strlen(text));
    buf->b_datalen = static_cast<uint32_t>(length);
    Azurn_HciDump_Data(HCIDUMP_DIR_SENT, buf);
    free(block);
    return AZURN_RES_OK;
}

int Azurn_HciDump_vPrintTag(const char *format, va_list args)
{
    va_list measure;
    // The first vsnprintf only measures, but it uses up the list it is given, so it works on a
    // copy and args stays fresh for the second one.
    va_copy(measure, args);
    const int length = vsnprintf(nullptr, 0, format, measure);
    va_end(measure);
    if (length < 0)
        return AZURN_RES_INVALID_PARAMS;
    // vsnprintf reports the length without the zero byte, hence one more. AddTag copies the text
    // into its own block, so it can be freed straight after.
    char *text = static_cast<char *>(malloc(static_cast<size_t>(length) + 1));
    if (text == nullptr)
        return AZURN_RES_NO_MEMORY;
    vsnprintf(text, static_cast<size_t>(length) + 1, format, args);
    const int result = Azurn_HciDump_AddTag(text);
    free(text);
    return result;
}

int Azurn_HciDump_PrintTag(const char *format, ...)
{
    va_list args;
    va_start(args, format);
    const int result = Azurn_HciDump_vPrintTag(format, args);
    va_end(args);
    return result;
}
}
