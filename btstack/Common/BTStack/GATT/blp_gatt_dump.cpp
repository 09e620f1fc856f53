// The database dump for diagnostics: each attribute as a few text lines.
#include "azurn_locked.h"
#include "azurn_log.h"
#include "blp_gatt_server_state.h"

#include <cstdio>
#include <cstring>
#include <string>

namespace
{

// Writes a handle range of the attribute database as text, one line per callback call. Both public
// functions share one path: take the server lock, walk the linked attributes and let dump format
// each. The callback runs while the lock is held, and its text may be gone once it returns, so a
// receiver must copy what it keeps.
BlpGATTServerState &dumpServer = BlpGATTServer;

void line(BLP_GATT_LINE_CB cb, const std::string &text)
{
    cb(text.c_str(), static_cast<uint16_t>(text.size()));
}

std::string flags_text(uint8_t flags)
{
    if (flags == 0)
        return "NO";
    std::string t = "YES ";
    if ((flags & BLP_GATT_ACCESS_AUTHENTICATION) != 0)
        t += "AUTH";
    if ((flags & BLP_GATT_ACCESS_AUTHORIZATION) != 0)
        t += "AUTHORIZATION";
    if ((flags & BLP_GATT_ACCESS_ENCRYPTION) != 0)
        t += "ENCRYPTION";
    // With the three named flags set the text has 4 + 4 + 13 + 10 = 31 characters; the cut leaves
    // 29, ending in ENCRYPTI.
    return t.substr(0, 29);
}

const char *bearer_text(uint32_t bearer)
{
    switch (bearer) {
    case BLP_GATT_BEARER_LE:
        return "LE";
    case BLP_GATT_BEARER_BREDR:
        return "BR/EDR";
    case BLP_GATT_BEARER_BOTH:
        return "DUAL";
    default:
        return "INVALID";
    }
}

char shown(uint8_t b)
{
    if (b == 10 || b == 13)
        return ';';
    // A raw zero byte would end the C string early; the hex column still tells it from a real
    // digit 0.
    if (b == 0)
        return '0';
    if (b == 255)
        return 'F';
    return b < 32 || b > 125 ? '.' : static_cast<char>(b);
}

void dump(BLP_GATT_ATTRIBUTE &a, BLP_GATT_LINE_CB cb)
{
    char text[160];
    // A primary service with a 2-byte value shows its UUID in the head line and gets no value
    // block; other lengths go on to the hex rows.
    const bool service16 = blp_gatt_is(&a, BLP_GATT_PRIMARY_SERVICE) && a.value.length == 2;
    snprintf(text, sizeof text, "[%04X] -- %s", a.handle, BLP_ATT_UUID_GetDebugString(&a.type));
    std::string head = text;
    if (service16) {
        line(cb, std::string(60, '#'));
        BLP_ATT_UUID uuid{};
        BLP_GATT_ExtractServiceUUID(&a, &uuid);
        head += " : ";
        head += BLP_ATT_UUID_GetDebugString(&uuid);
    }
    line(cb, head);
    const BLP_GATT_ATTRIBUTE_PERMISSIONS &p = a.permissions;
    snprintf(text, sizeof text, ">   R %s[%d] - W %s[%d] - N %s[%d] - I %s[%d] - type %s",
             flags_text(p.read.flags).c_str(), p.read.keySize, flags_text(p.write.flags).c_str(),
             p.write.keySize, flags_text(p.notify.flags).c_str(), p.notify.keySize,
             flags_text(p.indicate.flags).c_str(), p.indicate.keySize, bearer_text(a.bearer));
    line(cb, text);
    if (service16) {
        line(cb, " ");
        return;
    }
    // The configuration is kept per user, so nonzero slots are listed instead of one value.
    if (const BLP_GATT_CCC_VALUE *ccc = blp_gatt_ccc(&a)) {
        line(cb, ">   value -- 2 bytes");
        for (const BLP_GATT_CCC_SLOT &slot : ccc->slot)
            if (slot.configuration != 0) {
                snprintf(text, sizeof text, ">     user %2d : 0x%04X", slot.userHandle,
                         slot.configuration);
                line(cb, text);
            }
        line(cb, " ");
        return;
    }
    snprintf(text, sizeof text, ">   value -- %d bytes", a.value.length);
    line(cb, text);
    // Rows of 16: 20 bytes give a full row and one of 4; an empty value gives none.
    for (uint16_t row = 0; row < a.value.length; row = static_cast<uint16_t>(row + 16)) {
        std::string hex = ">   ", chars;
        for (uint16_t i = row; i < a.value.length && i < row + 16; ++i) {
            snprintf(text, sizeof text, "%02X ", a.value.data[i]);
            hex += text;
            chars += shown(a.value.data[i]);
        }
        line(cb, hex + chars);
    }
    cb(" ", 0);
}

void log_line(const char *text, uint16_t)
{
    // The text is an argument, not the format, so percent signs from value bytes print as they
    // stand.
    OZL_LOG(BT_GATT, SUP_LOG_INFO, "%s", text);
}

} // namespace

extern "C" {

void BLP_GATT_ServerGetBaseContentByRange(uint16_t start, uint16_t end, BLP_GATT_LINE_CB lineCb)
{
    if (start > end || lineCb == nullptr)
        return;
    AzurnLocked lock(dumpServer.serverLock);
    // Stops at the first handle past end, which relies on the list being sorted by handle.
    for (BLP_GATT_ATTRIBUTE *e = blp_gatt_first_from(&dumpServer.database, start);
         e != nullptr && e->handle <= end; e = e->next)
        dump(*e, lineCb);
}

void BLP_GATT_ServerShowBaseContent(void)
{
    BLP_GATT_ServerGetBaseContentByRange(1, dumpServer.currentHandle, log_line);
}

} // extern "C"
