// OBEX headers: writing each kind and text form, the walk and search over cut packets, payload
// extraction, triplets and request prefixes.
#include "obex_bench.h"

namespace
{

using namespace obex_bench;

class Headers : public Bench
{
  protected:
    // The bytes one header adds to an empty buffer, and the writer's result.
    std::pair<int32_t, Bytes> add(uint32_t id, uint32_t value, const void *data,
                                  uint16_t length = 0, uint16_t limit = 500)
    {
        // The buffer has more room than the default limit of 500, so it is the limit that decides
        // whether a header fits.
        BLM_BUF *b = BtK_Buf_AllocEx(600, 14);
        const int32_t result = BtO_HEADER_AddHeader(b, limit, id, value, data, length);
        const Bytes bytes = bytes_of(b);
        BLM_Buf_FreeChainEx(b);
        return {result, bytes};
    }
};

TEST_F(Headers, EachKindAndTextFormIsWrittenAsOnTheWire)
{
    static const uint8_t utf16[] = {0x00, 'x', 0x00, 0x00};
    static const uint8_t raw[] = {0xAA, 0xBB};
    static const uint8_t uuid[16] = {1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12, 13, 14, 15, 16};
    // For text and byte headers value selects the form of data: 0x100 ASCII, 0x200 UTF-8, 0x300
    // UTF-16, 0x400 a UUID, 0x500 raw bytes of the given length. For one-byte and four-byte
    // headers it is the value itself.
    struct Case {
        const char *name;
        uint32_t id, value;
        const void *data;
        uint16_t length;
        Bytes expected;
    } cases[] = {
        {"UTF-8 abc",
         0x01,
         0x200,
         "abc",
         0,
         {0x01, 0x00, 0x0B, 0x00, 0x61, 0x00, 0x62, 0x00, 0x63, 0x00, 0x00}},
        {"empty UTF-8", 0x01, 0x200, "", 0, {0x01, 0x00, 0x03}},
        {"empty ASCII", 0x01, 0x100, "", 0, {0x01, 0x00, 0x05, 0x00, 0x00}},
        {"extended ASCII",
         0x01,
         0x100,
         "a\xE9",
         0,
         {0x01, 0x00, 0x09, 0x00, 0x61, 0x00, 0x3F, 0x00, 0x00}},
        {"above U+FFFF",
         0x01,
         0x200,
         "\xF0\x9F\x98\x80",
         0,
         {0x01, 0x00, 0x07, 0xFF, 0xFD, 0x00, 0x00}},
        {"cut by the terminator",
         0x01,
         0x200,
         "a\xE2\x82",
         0,
         {0x01, 0x00, 0x07, 0x00, 0x61, 0x00, 0x00}},
        {"two-byte character",
         0x01,
         0x200,
         "\xC3\xA9",
         0,
         {0x01, 0x00, 0x07, 0x00, 0xE9, 0x00, 0x00}},
        {"UTF-16 copied", 0x01, 0x300, utf16, 0, {0x01, 0x00, 0x07, 0x00, 'x', 0x00, 0x00}},
        {"Unicode without form", 0x01, 0x000, "abc", 0, {0x01, 0x00, 0x03}},
        {"text with its zero", 0x42, 0x100, "ab", 0, {0x42, 0x00, 0x06, 'a', 'b', 0x00}},
        {"text without its zero", 0x42, 0x103, "ab", 0, {0x42, 0x00, 0x05, 'a', 'b'}},
        {"raw bytes", 0x48, 0x500, raw, 2, {0x48, 0x00, 0x05, 0xAA, 0xBB}},
        {"empty byte sequence", 0x48, 0x000, nullptr, 0, {0x48, 0x00, 0x03}},
        {"one byte", 0x97, 0x01, nullptr, 0, {0x97, 0x01}},
        {"four bytes", 0xC3, 0x01020304, nullptr, 0, {0xC3, 0x01, 0x02, 0x03, 0x04}},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        // Unicode text ends in a two-byte zero: abc takes 3 + 4 * 2 = 11 = 0x0B bytes. A character
        // that cannot be written as one unit becomes a single replacement, and one cut off by the
        // end of the text is dropped.
        const auto [result, bytes] = add(c.id, c.value, c.data, c.length);
        EXPECT_EQ(bytes, c.expected);
        EXPECT_EQ(result, static_cast<int32_t>(c.expected.size()));
        // Identifiers below 0x80 carry a length that counts the whole header, identifier and
        // length field included. Those above have a fixed size and no length field, so there is
        // nothing to compare.
        if (c.expected.size() >= 3 && c.id < 0x80) {
            EXPECT_EQ(c.expected[1] << 8 | c.expected[2], static_cast<int>(c.expected.size()));
        }
    }
    const auto [result, bytes] = add(0x42, 0x400, uuid);
    // A UUID has a fixed size, so no length is passed: 3 + 16 = 19.
    EXPECT_EQ(result, 19);
    EXPECT_EQ(Bytes(bytes.begin() + 3, bytes.end()), Bytes(uuid, uuid + 16));
    // Three rows log something. The character cut by the terminator is dropped without a line.
    EXPECT_EQ(testing_drivers::logged("BT_OBEX").size(), 3u);
    EXPECT_TRUE(obex_logged("ASCII to UTF16: Extended ASCII not supported"));
    EXPECT_TRUE(obex_logged("UTF8 to UTF16: Surrogate pairs (char on 2x16bits) not supported"));
    EXPECT_TRUE(obex_logged("A UNICODE HEADER MUST HAVE A TYPE DEFINED: UTF8/UTF16/ASCII"));
}

TEST_F(Headers, SizesCountWhatTheConversionWrites)
{
    // Besides whole characters of one to four bytes, the list has characters cut short and stray
    // continuation bytes, because counting and writing have to step through malformed text in the
    // same way.
    const char *texts[] = {"",
                           "a",
                           "abc",
                           "\xC3\xA9t\xC3\xA9",
                           "\xE2\x82\xAC",
                           "\xF0\x9F\x98\x80z",
                           "a\xC3",
                           "a\xE2\x82",
                           "\xF0\x9F\x98",
                           "\x80",
                           "a\xBF\x62"};
    for (const char *text : texts) {
        SCOPED_TRACE(testing::PrintToString(std::string(text)));
        const auto *t = reinterpret_cast<const uint8_t *>(text);
        BLM_BUF *b = BtK_Buf_AllocEx(100, 0);
        const uint16_t written = BtO_HELPER_UTF8toUTF16(b, t);
        const uint16_t counted = BtO_HELPER_GetUTF16SizeOfUTF8String(t);
        // Empty text is the exception: the conversion still writes its two-byte zero, so 2 is
        // expected whatever the count says.
        EXPECT_EQ(written, text[0] == 0 ? 2 : counted);
        EXPECT_EQ(BLM_Buf_DataLen(b), written);
        BLM_Buf_FreeChainEx(b);
    }
    EXPECT_TRUE(obex_logged("UTF-8 UNICODE FORMAT ERROR"));
    // The size functions differ on empty text: for ASCII the terminator counts as 2, for UTF-16 a
    // lone terminator counts as 0.
    EXPECT_EQ(BtO_HELPER_GetUTF16SizeOfASCIIString(""), 2);
    EXPECT_EQ(BtO_HELPER_GetUTF16SizeOfASCIIString(nullptr), 0);
    static const uint8_t utf16[] = {0, 'a', 0, 'b', 0, 0};
    EXPECT_EQ(BtO_HELPER_GetUTF16SizeOfUTF16String(utf16), 6);
    EXPECT_EQ(BtO_HELPER_GetUTF16SizeOfUTF16String(utf16 + 4), 0);
    EXPECT_EQ(BtO_HELPER_UTF8toUTF16(nullptr, utf16), BTO_HELPER_BAD_ARGUMENT);
}

TEST_F(Headers, AHeaderPastTheLimitOrAnIdentifierAboveAByteIsNotWritten)
{
    // The header needs 3 + 10 = 13 bytes against a limit of 12, and nothing of it is written, not
    // even its identifier.
    const auto [tooLong, none] = add(0x48, 0x500, "0123456789", 10, 12);
    EXPECT_EQ(tooLong, BTO_HDR_NO_ROOM);
    EXPECT_TRUE(none.empty());
    EXPECT_TRUE(obex_logged("[XX]: Unable to add header hi:72. No space left in buffer (12<13)"));
    // A four-byte header takes 5 bytes with its identifier.
    EXPECT_EQ(add(0xC3, 7, nullptr, 0, 4).first, BTO_HDR_NO_ROOM);
    // The low byte of 0x148 is the valid identifier 0x48, so cutting the number to a byte would
    // write a wrong header instead of failing.
    EXPECT_EQ(add(0x148, 0x500, "ab", 2).first, BTO_HDR_BAD_IDENTIFIER);
    // Missing text, and below a missing buffer, give the same result as a lack of room, so a
    // caller cannot tell these cases apart.
    EXPECT_EQ(add(0x01, 0x200, nullptr).first, BTO_HDR_NO_ROOM);
    EXPECT_EQ(BtO_HEADER_AddHeader(nullptr, 100, 0x97, 1, nullptr, 0), BTO_HDR_NO_ROOM);
}

TEST_F(Headers, AFourByteHeaderReadsNativeIntoFourBytesAndRawIntoMore)
{
    BLM_BUF *b = buffer_of({0x01, 0x00, 0x03, 0xC3, 0x00, 0x00, 0x12, 0x34});
    uint16_t at = 0, size = 0, copied = 0;
    // The position is that of the identifier, here behind the three bytes of the empty Name, and
    // the size includes it: 1 + 4.
    ASSERT_EQ(BtO_HEADER_FindHeaderPosAndSize(b, BTO_HI_LENGTH, &at, &size), 1u);
    EXPECT_EQ(at, 3);
    EXPECT_EQ(size, 5);
    uint32_t native = 0;
    // A destination of exactly four bytes gets the number in the machine's own byte order; with
    // eight bytes below, the same header is copied as it is on the wire.
    EXPECT_EQ(BtO_HEADER_ExtractHeaderPayload(b, at, size, &native, 4, &copied), 1u);
    EXPECT_EQ(native, 0x1234u);
    uint8_t raw[8] = {};
    EXPECT_EQ(BtO_HEADER_ExtractHeaderPayload(b, at, size, raw, 8, &copied), 1u);
    EXPECT_EQ(copied, 4);
    EXPECT_EQ(Bytes(raw, raw + 4), (Bytes{0x00, 0x00, 0x12, 0x34}));
    // The comparison covers as many bytes as the caller gives, so a leading part matches, while
    // five bytes against a payload of four do not.
    EXPECT_EQ(BtO_HEADER_CompareHeaderPayload(b, at, size, "\x00\x00\x12", 3), 1u);
    EXPECT_EQ(BtO_HEADER_CompareHeaderPayload(b, at, size, "\x00\x00\x12\x34\x56", 5), 0u);
    // The empty Name's payload is zero-filled.
    uint8_t filled[4] = {9, 9, 9, 9};
    EXPECT_EQ(BtO_HEADER_ExtractHeaderPayload(b, 0, 3, filled, 4, &copied), 1u);
    EXPECT_EQ(Bytes(filled, filled + 4), (Bytes{0, 0, 0, 0}));
    BLM_Buf_FreeChainEx(b);
}

TEST_F(Headers, LengthFieldsOfOneAndTwoStopASearch)
{
    // A length counts its own three bytes, so 1 and 2 are impossible. Stepping by them would land
    // inside the header, so the search stops there and the body header behind is not reached.
    for (uint8_t length : {1, 2}) {
        SCOPED_TRACE(length);
        BLM_BUF *b = buffer_of({0x42, 0x00, length, 0x48, 0x00, 0x03});
        EXPECT_EQ(BtO_HEADER_FindHeader(b, BTO_HI_BODY, 0), BTO_NONE);
        EXPECT_EQ(BtO_HEADER_NextHeader(b, 0), BTO_NONE);
        BLM_Buf_FreeChainEx(b);
    }
    EXPECT_TRUE(obex_logged("[XX]: Incorrect Obex header (header length error)"));
}

TEST_F(Headers, TheWalkStepsOverARequestPrefix)
{
    BLM_BUF *b = buffer_of({0x82, 0x00, 0x0D, 0xC3, 0, 0, 0, 5, 0x49, 0x00, 0x05, 'h', 'i'});
    // The result is a distance to add, not a position. From 0 it covers the 3-byte prefix and the
    // 5-byte length header, and from 8 another 5 bytes lead to the end at 13.
    EXPECT_EQ(BtO_HEADER_NextHeader(b, 0), 8);
    EXPECT_EQ(BtO_HEADER_NextHeader(b, 8), 5);
    EXPECT_EQ(BtO_HEADER_FindHeader(b, BTO_HI_END_OF_BODY, 0), 8);
    // 13 is the end of the data, so a search from there finds nothing.
    EXPECT_EQ(BtO_HEADER_FindHeader(b, BTO_HI_END_OF_BODY, 13), BTO_NONE);
    BLM_Buf_FreeChainEx(b);
}

// A header whose size runs past the data is never found nor read, wherever the packet is cut.
TEST_F(Headers, APacketCutAnywhereYieldsNoHeaderPastItsEnd)
{
    // Five headers of 7, 2, 8, 5 and 5 bytes, 27 in all, covering the kinds with a length field,
    // with one byte and with four.
    const Bytes packet = {0x01, 0x00, 0x07, 0x00, 'a',  0x00, 0x00, 0x97, 0x01,
                          0x4C, 0x00, 0x08, 0x01, 0x03, 1,    2,    3,    0x48,
                          0x00, 0x05, 'x',  'y',  0xC3, 0x00, 0x00, 0x01, 0x00};
    const uint8_t ids[] = {0x01, 0x97, 0x4C, 0x48, 0xC3};
    // Both ends are included, so the empty packet and the whole one are tried too.
    for (size_t cut = 0; cut <= packet.size(); cut++) {
        SCOPED_TRACE(cut);
        // Exactly the bytes held, so that a read past them is out of bounds.
        Bytes held(packet.begin(), packet.begin() + static_cast<long>(cut));
        // The node lives on the stack and borrows the bytes of held, so it is not freed through
        // the buffer functions.
        BLM_BUF node;
        BLM_Buf_Reset(&node, held.data(), static_cast<uint32_t>(cut));
        node.b_datalen = static_cast<uint32_t>(cut);
        BLM_BUF *b = &node;
        for (uint8_t id : ids) {
            uint16_t at = 0, size = 0, copied = 0;
            uint8_t out[16];
            if (!BtO_HEADER_FindHeaderPosAndSize(b, id, &at, &size))
                continue;
            // Not finding a header is fine at any cut; one that is found must end within the bytes
            // held.
            EXPECT_LE(at + size, cut) << int(id);
            BtO_HEADER_ExtractHeaderPayload(b, at, size, out, sizeof out, &copied);
            EXPECT_LE(at + size - copied, cut);
        }
        uint16_t at = 0, length = 0;
        if (BtO_HEADER_FindTripletInHeader(b, 0x01, 0x4C, BTO_NONE, 0, &at, &length)) {
            EXPECT_LE(at + length, cut);
        }
    }
    // The four-byte header in the last two bytes.
    BLM_BUF *b = buffer_of({0x97, 0x01, 0xC3, 0x00});
    uint16_t at = 0, size = 0;
    // The header at 2 needs five bytes and two are left, so neither the search nor the size
    // function accepts it.
    EXPECT_EQ(BtO_HEADER_FindHeaderPosAndSize(b, BTO_HI_LENGTH, &at, &size), 0u);
    EXPECT_EQ(BtO_HEADER_GetHeaderSize(b, 2), BTO_NONE);
    BLM_Buf_FreeChainEx(b);
}

TEST_F(Headers, TripletsLieWhollyInsideTheirHeader)
{
    uint16_t at = 0, length = 0, copied = 0;
    uint8_t out[8] = {};
    {
        SCOPED_TRACE("a 3-byte header holds none");
        BLM_BUF *b = buffer_of({0x4C, 0x00, 0x03});
        EXPECT_EQ(BtO_HEADER_FindTripletInHeader(b, 0x4C, 0x4C, BTO_NONE, 0, &at, &length), 0u);
        BLM_Buf_FreeChainEx(b);
    }
    // The 0x4C header is 11 bytes long: triplet 1 at 3 with one byte of value, triplet 2 at 6 with
    // three, which ends exactly where the 0x49 header starts.
    BLM_BUF *b = buffer_of(
        {0x4C, 0x00, 0x0B, 0x01, 0x01, 0xAA, 0x02, 0x03, 0x10, 0x20, 0x30, 0x49, 0x00, 0x03});
    {
        SCOPED_TRACE("found after another");
        EXPECT_EQ(BtO_HEADER_FindTripletInHeader(b, 0x02, 0x4C, BTO_NONE, 0, &at, &length), 1u);
        // The position is that of the value, after the tag at 6 and the length at 7.
        EXPECT_EQ(at, 8);
        EXPECT_EQ(length, 3);
    }
    {
        SCOPED_TRACE("a length past the data");
        // The range would end at 3 + 20 = 23 in 14 bytes of data, so it is refused before the tag
        // is looked for, although triplet 1 lies right at its start.
        EXPECT_EQ(BtO_HEADER_FindTriplet(b, 3, 20, 0x01, &at, &length), 0u);
        EXPECT_EQ(at, BTO_NONE);
        EXPECT_TRUE(obex_logged("[XX]: Triplet parsing error, inconsistent field lengths"));
    }
    {
        SCOPED_TRACE("a value past its header");
        // The value of triplet 2 ends at 8 + 3 = 11. A header size of 10, or a range of 6 or 7
        // bytes from 3, ends before that, so the triplet is not reported.
        EXPECT_EQ(BtO_HEADER_FindTripletInHeader(b, 0x02, 0x4C, 0, 10, &at, &length), 0u);
        EXPECT_EQ(BtO_HEADER_FindTriplet(b, 3, 6, 0x02, &at, &length), 0u);
        EXPECT_EQ(BtO_HEADER_FindTriplet(b, 3, 7, 0x02, &at, &length), 0u);
    }
    {
        SCOPED_TRACE("a value cut to the destination");
        // The value has three bytes and the destination room for two. The call still succeeds, so
        // a caller learns of the cut from the copied count or the log.
        EXPECT_EQ(BtO_HEADER_FindAndExtractTLVPayload(b, 0x02, 0x4C, BTO_NONE, 0, out, &copied, 2),
                  1u);
        EXPECT_EQ(copied, 2);
        EXPECT_EQ(Bytes(out, out + 2), (Bytes{0x10, 0x20}));
        EXPECT_TRUE(obex_logged("Truncating TLV data (2/3) [Could be source of errors]"));
    }
    BLM_Buf_FreeChainEx(b);
}

TEST_F(Headers, RequestPrefixesAreReadOnlyWhenTheLengthsAgree)
{
    uint8_t opcode = 0, final = 0, version = 0, flags = 0, constants = 0;
    uint16_t length = 0, max = 0;
    BLM_BUF *b = buffer_of({0x80, 0x00, 0x07, 0x10, 0x00, 0x20, 0x00});
    EXPECT_EQ(BtO_HEADER_ExtractDefaultHeader(1, b, &opcode, &length, &final), 1u);
    // The final bit is split off and returned separately, so 0x80 reads as opcode 0 with final 1.
    EXPECT_EQ(opcode, 0x00);
    EXPECT_EQ(final, 1);
    EXPECT_EQ(BtO_HEADER_ExtractConnectHeader(1, b, &version, &flags, &max), 1u);
    EXPECT_EQ(version, 0x10);
    EXPECT_EQ(max, 0x2000);
    BLM_Buf_FreeChainEx(b);
    // The length field says 6 but the buffer holds 5 bytes.
    b = buffer_of({0x85, 0x00, 0x06, 0x02, 0x00});
    EXPECT_EQ(BtO_HEADER_ExtractDefaultHeader(1, b, &opcode, &length, &final), 0u);
    EXPECT_TRUE(obex_logged("[01]: [Spec Violation] Incorrect packet length  or buffer/data"));
    // The flags are read although the lengths disagree, so a caller that needs the lengths to
    // match has to use BtO_HEADER_ExtractDefaultHeader first.
    EXPECT_EQ(BtO_HEADER_ExtractSetPathHeader(1, b, &flags, &constants), 1u);
    EXPECT_EQ(flags, 0x02);
    // A connect prefix is 7 bytes long, and this buffer ends before its maximum packet length.
    EXPECT_EQ(BtO_HEADER_ExtractConnectHeader(1, b, &version, &flags, &max), 0u);
    EXPECT_EQ(BtO_HEADER_ExtractDefaultHeader(1, b, nullptr, &length, &final), 0u);
    EXPECT_TRUE(
        obex_logged("[01]: Incorrect param for function 'BtO_HEADER_ExtractDefaultHeader'"));
    BLM_Buf_FreeChainEx(b);
}

} // namespace
