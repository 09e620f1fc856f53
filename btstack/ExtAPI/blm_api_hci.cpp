/*
 * Turns an HCI opcode with an untyped argument list into the matching typed HCI request. The
 * opcode selects a table row, whose kind and width say which variable arguments to fetch and how
 * wide the first is; the row's function then casts them back and makes the call. The caller must
 * pass exactly the arguments the row describes, because nothing can check them.
 */
#include "blt_api_query.h"

#include "bt_hci_infineon.h"
#include "bt_hci_inquiry.h"
#include "bt_hci_link_settings.h"

#include <stdarg.h>

namespace
{

// Each row's HCI call, given the arguments the row's kind reads.
typedef void (*HciCall)(uintptr_t first, uintptr_t a, uint16_t b, uint16_t c);

// Kind and call must agree: an argument the kind does not fetch reaches the call as 0.
struct OpcodeRow {
    uint16_t opcode;
    uint8_t kind;  /* 0 first only, 1 + a, 2 + a, b, 3 + a, b, c */
    uint8_t width; /* a: 1 pointer-sized, 0 16-bit */
    HciCall call;
};

template <typename F> F as(uintptr_t v)
{
    return reinterpret_cast<F>(v);
}

const uint8_t *address(uintptr_t v)
{
    return reinterpret_cast<const uint8_t *>(v);
}

const OpcodeRow cBLMAPIOpcodeTable[] = {
    {0x0401, 2, 0,
     [](uintptr_t f, uintptr_t a, uint16_t b, uint16_t) {
         BtH_InquiryReq(as<BtH_InquiryCb>(f), static_cast<uint8_t>(a), b);
     }},
    {0x0419, 1, 1,
     [](uintptr_t f, uintptr_t a, uint16_t, uint16_t) {
         BtH_Req_RemName(as<BtH_RemNameCb>(f), address(a));
     }},
    {0x080B, 2, 1,
     [](uintptr_t f, uintptr_t a, uint16_t b, uint16_t) {
         BtH_RoleSwitch(as<BtH_RoleSwitchCb>(f), address(a), b);
     }},
    {0x0809, 1, 0,
     [](uintptr_t f, uintptr_t a, uint16_t, uint16_t) {
         BtH_RoleDiscovery(as<BtH_RoleDiscoveryCb>(f), static_cast<uint16_t>(a));
     }},
    {0x1407, 1, 1,
     [](uintptr_t f, uintptr_t a, uint16_t, uint16_t) {
         BtH_Read_Clock(as<BtH_ReadClockCb>(f), address(a));
     }},
    {0x041F, 1, 1,
     [](uintptr_t f, uintptr_t a, uint16_t, uint16_t) {
         BtH_Read_Clock_Offset(as<BtH_ClockOffsetCb>(f), address(a));
     }},
    {0x0803, 3, 1,
     [](uintptr_t f, uintptr_t a, uint16_t b, uint16_t c) {
         BtH_Set_ConnMode(as<BtH_ConnModeCb>(f), address(a), static_cast<uint8_t>(b), c);
     }},
    {0x0804, 3, 1,
     [](uintptr_t f, uintptr_t a, uint16_t b, uint16_t c) {
         // The same call as for 0x0803: the opcode is not handed on, so the mode in b has to tell
         // the two apart.
         BtH_Set_ConnMode(as<BtH_ConnModeCb>(f), address(a), static_cast<uint8_t>(b), c);
     }},
    {0x0402, 0, 0,
     [](uintptr_t f, uintptr_t, uint16_t, uint16_t) { BtH_InquiryCancel(as<BtH_StatusCb>(f)); }},
    {0x041A, 1, 1,
     [](uintptr_t f, uintptr_t a, uint16_t, uint16_t) {
         BtH_Req_RemNameCancel(as<BtH_StatusCb>(f), address(a));
     }},
    {0xFC05, 0, 0,
     [](uintptr_t f, uintptr_t, uint16_t, uint16_t) {
         BtH_Infineon_ReadHwSw(as<BtH_Infineon_ReadHwSwCb>(f));
     }},
    {0x0C16, 1, 1,
     [](uintptr_t f, uintptr_t a, uint16_t, uint16_t) {
         // Here a is a number, not an address, but width 1 still reads it pointer-sized, so the
         // caller has to pass it that wide.
         BtH_WriteConnAccTimeout(as<BtH_StatusCb>(f), static_cast<uint32_t>(a));
     }},
};

} // namespace

extern "C" uint32_t BLM_API_CallSpecificHCIFunction(uint16_t opcode, uintptr_t first, ...)
{
    for (const OpcodeRow &row : cBLMAPIOpcodeTable) {
        if (row.opcode != opcode)
            continue;
        va_list args;
        va_start(args, first);
        uintptr_t a = 0;
        uint16_t b = 0, c = 0;
        // Small integers are promoted when passed through an ellipsis, so 16-bit values are
        // fetched as unsigned and then narrowed. The fetches must keep the order a, b, c.
        if (row.kind >= 1 && row.kind <= 3)
            a = row.width != 0 ? va_arg(args, uintptr_t)
                               : static_cast<uint16_t>(va_arg(args, unsigned));
        if (row.kind >= 2 && row.kind <= 3)
            b = static_cast<uint16_t>(va_arg(args, unsigned));
        if (row.kind == 3)
            c = static_cast<uint16_t>(va_arg(args, unsigned));
        va_end(args);
        if (row.kind <= 3 && !(row.kind == 0 && row.width != 0))
            row.call(first, a, b, c);
        // 1 means that the opcode has a row; the outcome of the request is not reported here.
        return 1;
    }
    return 0;
}
