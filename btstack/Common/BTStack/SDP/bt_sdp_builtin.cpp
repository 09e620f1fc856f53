// The built-in service records: one row per record in the notation of the record table,
// encoded once into BtsStaticServiceRecord and its directory.
#include "azurn_assert.h"
#include "bt_sdp_db.h"
#include "bt_sdp_encode.h"
#include "bt_sdp_store.h"

#include <stdlib.h>
#include <string.h>

#ifndef AZURN_VANTOR_COMPANY_ID
// The value put wherever a row says COMPANY. A build that defines the macro itself keeps its own.
#define AZURN_VANTOR_COMPANY_ID 0xFFFF
#endif

namespace
{

// The string lists attributes as a hexadecimal id, '=' and a value, separated by semicolons. The
// handle is kept apart because build_row writes it as attribute 0000 ahead of the others.
struct Row {
    uint32_t handle;
    const char *attributes;
};

// The protocol list L2CAP, RFCOMM with its channel, OBEX. The channel is passed as a string
// literal, so the compiler joins the pieces into one text; the blanks around it keep the tokens
// apart.
#define OBEX_PROTO(ch) "((U0x0100) (U0x0003 u8 " ch ") (U0x0008))"
#define RFCOMM_PROTO(ch) "((U0x0100) (U0x0003 u8 " ch "))"
// L2CAP on PSM 0x000F and BNEP version 1.0, with the network types it carries: IPv4, ARP and IPv6.
#define PAN_PROTO "((U0x0100 u16 0x000F) (U0x000F u16 0x0100 (u16 0x0800 u16 0x0806 u16 0x86DD)))"
#define AVRCP_PROTO "((U0x0100 u16 0x0017) (U0x0017 u16 0x0102))"
// The additional protocol list of AVRCP: the browsing channel has its own PSM, 0x001B, next to
// 0x0017 for control.
#define AVRCP_BROWSE "((U0x0100 u16 0x001B) (U0x0017 u16 0x0102))"
// The head ends with a separator, so a row can put a further attribute between head and tail, as
// the one with attribute 0200 does, or join them directly.
#define BIP_HEAD                                                                                   \
    "0001=(U0x111B); 0004=" OBEX_PROTO("0x0E") "; 0005=BROWSE; 0009=((U0x111A u16 0x0100)); "
#define BIP_TAIL                                                                                   \
    "0100=\"Image Push\"; 0006=LANG; 0310=u8 0x01; 0311=u16 0x0001; 0312=u32 0x00000003; "         \
    "0313=u64 0x0000000001C00000"
// There is no separator at the end, so a row that adds attributes has to begin them with "; ".
#define MNS                                                                                        \
    "0001=(U0x1133); 0004=" OBEX_PROTO("0x0F") "; 0005=BROWSE; 0100=\"MAP MNS-Vantor\"; "          \
                                               "0009=((U0x1134 u16 0x0100))"

// The rows are encoded in this order, and the attributes within a row in the order they are
// written, without sorting. Two handles are in decimal: 305419896 is 0x12345678 and 305418240 is
// 0x12345000.
const Row kRows[] = {
    {0xDECEA5ED,
     "0001=(U0x1101); 0004=" RFCOMM_PROTO("0x01") "; 0100=\"GPS\"; 0006=LANG; 0005=BROWSE"},
    {305419896, "0001=(U0x1108 U0x1203); 0004=" RFCOMM_PROTO(
                    "0x02") "; 0009=((U0x1108 u16 0x0102)); "
                            "0100=\"Headset\"; 0006=LANG; 0302=TRUE; 0005=BROWSE"},
    {0x11223344,
     "0001=(U0x1107); 0004=" OBEX_PROTO("0x04") "; 0009=((U0x1104 u16 0x0102)); "
                                                "0100=\"Sync Command\"; 0006=LANG; 0005=BROWSE"},
    {0x11112222, "0001=(U0x111E U0x1203); 0004=" RFCOMM_PROTO(
                     "0x05") "; 0009=((U0x111E u16 0x0106)); "
                             "0100=\"Hands Free Unit\"; 0006=LANG; 0311=u16 0x001F; 0005=BROWSE"},
    {0x12121212, "0001=(U0x1204 U0x112D); 0004=" RFCOMM_PROTO(
                     "0x06") "; 0009=((U0x112D u16 0x0100)); "
                             "0100=\"Vantor SAP\"; 0006=LANG; 0005=BROWSE"},
    {0x12212212, "0001=(U0x1103 U0x1201); 0004=" RFCOMM_PROTO(
                     "0x07") "; 0009=((U0x1103 u16 0x0100)); "
                             "0100=\"DIALUP-CK\"; 0006=LANG; 0005=BROWSE"},
    {0xBEEF2222,
     "0001=(U0x1105); 0004=" OBEX_PROTO("0x03") "; 0009=((U0x1105 u16 0x0100)); "
                                                "0303=(u8 0x01 u8 0x02 u8 0xFF); 0200=u16 0x1011; "
                                                "0100=\"OBEX Object Push\"; 0006=LANG; "
                                                "0005=BROWSE"},
    {0xBEEF1111,
     "0001=(U0x1105); 0004=" OBEX_PROTO("0x03") "; 0009=((U0x1105 u16 0x0100)); "
                                                "0303=(u8 0x01 u8 0x02 u8 0xFF); 0100=\"OBEX "
                                                "Object Push\"; 0006=LANG; 0005=BROWSE"},
    {0x66666666,
     "0001=(U0x1101); 0004=" RFCOMM_PROTO("0x09") "; 0009=((U0x1101 u16 0x0102)); "
                                                  "0100=\"Vantor SPP1\"; 0006=LANG; 0005=BROWSE"},
    {0x77777777,
     "0001=(U0x1101); 0004=" RFCOMM_PROTO("0x0A") "; 0009=((U0x1101 u16 0x0102)); "
                                                  "0100=\"Vantor SPP2\"; 0006=LANG; 0005=BROWSE"},
    {0xB19A5510,
     "0001=(U0x112E); 0009=((U0x1130 u16 0x0100)); 0100=\"Phonebook Access PCE\"; 0005=BROWSE"},
    {0xB19A5512,
     "0001=(U0x112E); 0009=((U0x1130 u16 0x0100)); 0100=\"Phonebook Access PCE\"; 0005=BROWSE; "
     "0317=u32 0x00000003"},
    {0x55555556,
     "0001=(U0x110A); 0004=((U0x0100 u16 0x0019) (U0x0019 u16 0x0102)); "
     "0009=((U0x110D u16 0x0102)); 0311=u16 0x0001; 0102=\"VANTOR\"; 0100=\"Audio Source\"; "
     "0006=LANG; 0005=BROWSE"},
    {0x55555555,
     "0001=(U0x110B); 0004=((U0x0100 u16 0x0019) (U0x0019 u16 0x0102)); "
     "0009=((U0x110D u16 0x0102)); 0311=u16 0x0002; 0102=\"VANTOR\"; 0100=\"Audio Sink\"; "
     "0006=LANG; 0005=BROWSE"},
    {0x55556666,
     "0001=(U0x110E U0x110F); 0004=" AVRCP_PROTO "; 000D=(" AVRCP_BROWSE "); "
     "0009=((U0x110E u16 0x0103)); 0311=u16 0x0001; 0102=\"VANTOR\"; 0100=\"A/V RC Controler\"; "
     "0006=LANG; 0005=BROWSE"},
    {0x55556667,
     "0001=(U0x110C); 0004=" AVRCP_PROTO "; 000D=(" AVRCP_BROWSE "); "
     "0009=((U0x110E u16 0x0103)); 0311=u16 0x0002; 0102=\"VANTOR\"; 0100=\"A/V RC Target\"; "
     "0006=LANG; 0005=BROWSE"},
    {0x55556668,
     "0001=(U0x110C); 0004=" AVRCP_PROTO "; 000D=(" AVRCP_BROWSE
     " ((U0x0100 u16 0x1021) (U0x0008))); "
     "0009=((U0x110E u16 0x0103)); 0311=u16 0x0002; 0102=\"VANTOR\"; 0100=\"A/V RC Target\"; "
     "0006=LANG; 0005=BROWSE"},
    {0xA5A52222, "0001=(U0x1106); 0004=" OBEX_PROTO(
                     "0x0B") "; 0009=((U0x1106 u16 0x0100)); 0200=u16 0x1013; "
                             "0100=\"OBEX File Transfer\"; 0006=LANG; 0005=BROWSE"},
    {0xA5A51111, "0001=(U0x1106); 0004=" OBEX_PROTO(
                     "0x0B") "; 0009=((U0x1106 u16 0x0100)); "
                             "0100=\"OBEX File Transfer\"; 0006=LANG; 0005=BROWSE"},
    {0x13241324,
     "0001=(U0x1115); 0004=" PAN_PROTO "; 0009=((U0x1115 u16 0x0100)); 0100=\"PANU\"; 0006=LANG; "
     "0101=\"PAN User service\"; 030A=u16 0x0000; 0005=BROWSE"},
    {0x13241325, "0001=(U0x1116); 0004=" PAN_PROTO
                 "; 0009=((U0x1116 u16 0x0100)); 0100=\"PAN-NAP\"; 0006=LANG; "
                 "0101=\"PAN Network Access Point service\"; 030A=u16 0x0000; 030B=u16 0xFFFE; "
                 "030C=u32 0x00000000; 0005=BROWSE"},
    {0x13241326,
     "0001=(U0x1117); 0004=" PAN_PROTO "; 0009=((U0x1117 u16 0x0100)); 0100=\"PAN-GN\"; 0006=LANG; "
     "0101=\"PAN Group Ad-hoc Network service\"; 030A=u16 0x0000; 0005=BROWSE"},
    {0x88888888,
     "0001=(U0x111F U0x1203); 0004=" RFCOMM_PROTO(
         "0x0D") "; 0009=((U0x111E u16 0x0100)); "
                 "0100=\"VOICE GATEWAY\"; 0006=LANG; 0301=u8 0x01; 0311=u16 0x000F; 0005=BROWSE"},
    {0x43212222, BIP_HEAD "0200=u16 0x1015; " BIP_TAIL},
    {0x43211111, BIP_HEAD BIP_TAIL},
    {0xBADA5510, MNS},
    {0xBADA5512, MNS "; 0317=u32 0x0000001F; 0200=u16 0x1017"},
    {0xBADF0C12,
     "0001=(U0x1132); 0004=" OBEX_PROTO("0x10") "; 0005=BROWSE; 0100=\"MAP MAS-TestServer\"; "
                                                "0009=((U0x1134 u16 0x0100 U0x0000 u8 0x03)); "
                                                "0317=u32 0x0000001F; 0200=u16 0x1019"},
    {305418240, "0001=(U0xFF0F); 0100=\"HK Service\""},
    {0x11111113,
     "0001=(U0x1200); 0200=u16 0x0103; 0201=u16 COMPANY; 0202=u16 0x0900; 0203=u16 0x0001; "
     "0204=TRUE; 0205=u16 0x0001"},
    {0xBADC0FFE, "0001=(UCCC7DB80-79E2-11D9-9669-0800200C9A66); 0004=" RFCOMM_PROTO(
                     "0x0A") "; 0100=\"APAP\"; "
                             "0006=LANG; 0005=BROWSE; 0009=((U0x1101 u16 0x0100))"},
    {0xF007BA11,
     "0001=(U00000000-DECA-FADE-DECA-DEAFDECACAFF); 0004=" RFCOMM_PROTO(
         "0x11") "; "
                 "0100=\"Wireless iAP\"; 0006=LANG; 0005=BROWSE; 0009=((U0x1101 u16 0x0100))"},
    {0xB16B00B5,
     "0001=(U0x113B); 0009=((U0x113A u16 0x0100)); 0200=u64 0x0000002AAAAAAAAA; "
     "0201=u64 0x0000000000052A95; 0202=u16 0x000E; 0100=\"Multi Profile Device\"; 0005=BROWSE"},
};

bool hex_digit(char c)
{
    return (c >= '0' && c <= '9') || (c >= 'A' && c <= 'F') || (c >= 'a' && c <= 'f');
}

// The character must have passed hex_digit. Setting bit 0x20 turns a capital into its small
// letter, so 'C' becomes 'c' and gives 12.
uint8_t hex_value(char c)
{
    return static_cast<uint8_t>(c <= '9' ? c - '0' : (c | 0x20) - 'a' + 10);
}

// One value of the notation at *p: a sequence, a UUID, an integer, a text or a named list.
void put_value(BtS_Writer *w, const char *&p)
{
    // p is a reference and is left just behind the value read, which is how nested calls and
    // build_row carry on from there. A sequence calls this function again for each of its members.
    while (*p == ' ')
        ++p;
    if (*p == '(') {
        BtS_OpenSequence(w);
        ++p;
        while (*p == ' ')
            ++p;
        // The end of the string also stops the loop, so a missing bracket cannot carry it past the
        // text.
        while (*p != ')' && *p != '\0') {
            put_value(w, p);
            while (*p == ' ')
                ++p;
        }
        BtS_CloseSequence(w);
        if (*p == ')')
            ++p;
    } else if (p[0] == 'U' && p[1] == '0' && p[2] == 'x') {
        // The short form is tested before the long one, since both begin with 'U'. In U0x0100 the
        // digits start after the x, and strtoul moves p to the first character that is not one.
        BtS_PutUuid16(w, static_cast<uint16_t>(strtoul(p + 3, const_cast<char **>(&p), 16)));
    } else if (*p == 'U') {
        uint8_t uuid[16];
        uint32_t n = 0;
        // Hyphens are skipped and n counts the digits. An even digit sets the high half of a byte
        // and the odd one after it fills the low half: "C7" gives 0xC0, then 0xC7. The bytes come
        // out in the order written, and the loop ends after 32 digits.
        for (++p; n < 32 && (hex_digit(*p) || *p == '-'); ++p)
            if (*p != '-') {
                uuid[n / 2] = static_cast<uint8_t>(n % 2 == 0 ? hex_value(*p) << 4
                                                              : uuid[n / 2] | hex_value(*p));
                ++n;
            }
        BtS_PutUuid128(w, uuid);
    } else if (*p == 'u') {
        // The width is read as decimal and the value as hexadecimal: "u16 0x000F" becomes a
        // two-byte integer of 15.
        const unsigned long bits = strtoul(p + 1, const_cast<char **>(&p), 10);
        while (*p == ' ')
            ++p;
        uint64_t value = AZURN_VANTOR_COMPANY_ID;
        // The word has to be tested before the number is parsed, because its leading C is a
        // hexadecimal digit and would be read as 12.
        if (strncmp(p, "COMPANY", 7) == 0)
            p += 7;
        else
            value = strtoull(p, const_cast<char **>(&p), 16);
        BtS_PutUint(w, static_cast<uint32_t>(bits / 8), value);
    } else if (*p == '"') {
        // The text runs to the next quote, without escapes, so a name cannot contain one and needs
        // its closing quote. For "GPS" the quotes are 4 apart, which gives a length of 3.
        const char *end = strchr(p + 1, '"');
        BtS_PutText(w, BTS_DET_STR, reinterpret_cast<const uint8_t *>(p + 1),
                    static_cast<uint32_t>(end - p - 1));
        p = end + 1;
    } else if (strncmp(p, "TRUE", 4) == 0) {
        BtS_PutBool(w, 1);
        p += 4;
    } else if (strncmp(p, "LANG", 4) == 0) {
        BtS_PutLanguageBase(w);
        p += 4;
    } else if (strncmp(p, "BROWSE", 6) == 0) {
        BtS_PutBrowseGroup(w);
        p += 6;
    } else {
        // The overflow mark makes build_row reject the whole row, and stepping over the character
        // keeps the loops of the callers moving.
        w->overflow = 1; // a fault of the table
        ++p;
    }
}

// How much of the two arrays is in use, in bytes of records and in words of the directory. Both
// are also the places where the next row starts.
struct Builder {
    uint16_t bytes = 0;
    uint16_t words = 0;
};

// Encodes one row straight into the free end of the record array and enters it in the directory. A
// row that is rejected moves neither total nor previous, so the next row is written over it.
void build_row(Builder &b, const Row &row, uint16_t &previous)
{
    BtS_Writer w;
    // The writer is given just the space that is left, so its overflow flag tells when the array
    // is full.
    BtS_WriterInit(&w, BtsStaticServiceRecord + b.bytes, BTS_STATIC_RECORD_MAX - b.bytes);
    uint16_t offsets[BTS_MAX_RECORD_ATTRIBUTES];
    uint16_t n = 0;
    // The handle is the first attribute and starts the record, so its offset is 0. It also counts
    // towards the limit on attributes that the loop below keeps.
    offsets[n++] = 0;
    BtS_PutAttributeId(&w, 0x0000);
    BtS_PutUint(&w, 4, row.handle);
    for (const char *p = row.attributes; *p != '\0' && n < BTS_MAX_RECORD_ATTRIBUTES;) {
        while (*p == ' ' || *p == ';')
            ++p;
        // Offsets are counted from the start of the record, not of the array, and are taken before
        // the attribute's id is written.
        offsets[n++] = static_cast<uint16_t>(w.length);
        // The ids have no 0x in front, but base 16 reads "0311" as 0x0311 all the same. The parse
        // stops at the equals sign, which is stepped over next.
        BtS_PutAttributeId(&w, static_cast<uint16_t>(strtoul(p, const_cast<char **>(&p), 16)));
        ++p; // '='
        put_value(&w, p);
        // Trailing separators are eaten here so that the loop's test sees the end of the string
        // and does not start an attribute that is not there.
        while (*p == ' ' || *p == ';')
            ++p;
    }
    // Room is asked for 8 words and one for each offset. The first row has five attributes and the
    // handle, so n is 6 and 14 words must be free.
    const bool fits = w.overflow == 0 && b.words + 8u + n <= BTS_STATIC_RECORD_INFO_MAX;
    if (!AZURN_CHECK(fits, "built-in record fits"))
        return;
    // The call gets the address of b.words to move it on, and its result is handed to the next row
    // as previous. It needs b.bytes while that still marks the start of this record, so the byte
    // total is raised afterwards.
    previous = BtS_AppendDirectoryEntry(BtsStaticServiceRecordInfo, &b.words, previous, row.handle,
                                        b.bytes, static_cast<uint16_t>(w.length), offsets, n);
    b.bytes = static_cast<uint16_t>(b.bytes + w.length);
}

// The final totals, kept for as long as the program runs once the Builder is gone.
struct Built {
    uint16_t bytes;
    uint16_t words;
};

Built build()
{
    Builder b;
    // The first row has no entry before it, which this value stands for.
    uint16_t previous = MAX_UINT16;
    for (const Row &row : kRows)
        build_row(b, row, previous);
    return {b.bytes, b.words};
}

} // namespace

extern "C" {

// Both arrays hold zeros until the first call of BtS_StaticStore fills them, so a reader that uses
// them directly has to make sure that the call came first.
uint8_t BtsStaticServiceRecord[BTS_STATIC_RECORD_MAX];
uint16_t BtsStaticServiceRecordInfo[BTS_STATIC_RECORD_INFO_MAX];

BtS_StoreView BtS_StaticStore(void)
{
    // The first call encodes the table and later ones reuse the totals. The language makes this
    // initialisation run once even if several threads arrive together.
    static const Built built = build();
    // The view points into the two arrays and copies nothing. The lengths are those in use, not
    // the sizes of the arrays.
    return {BtsStaticServiceRecord, built.bytes, BtsStaticServiceRecordInfo, built.words};
}
}
