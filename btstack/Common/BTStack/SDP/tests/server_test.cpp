/*
 * Drives the SDP server through a peer's channel and checks its answers: error codes, attribute
 * lists, hidden records, segments and the continuation states that join them. The fixture opens
 * the channel, ssr, sar and ssar build the three kinds of request, and ask delivers one and
 * returns the PDU written in reply. A long answer is followed by cutting its continuation bytes
 * out with cont_of and putting them into the next request, until a single zero byte comes back.
 * The server remembers a pending answer between requests, so the order of requests within a test
 * is part of what is tested.
 */
#include "bt_sdp_db.h"
#include "bt_sdp_server.h"
#include "bt_sdp_visibility.h"
#include "sdp_bench.h"

namespace
{

using namespace sdp_bench;

constexpr uint8_t kChannel = 3;

class Server : public Bench
{
  protected:
    void SetUp() override
    {
        Bench::SetUp();
        index = peer_opens(1, kChannel);
    }
    // One request, the answer.
    Bytes ask(const Bytes &request)
    {
        // The server has to answer before the data callback returns; take() reports a failure if
        // nothing was written by then.
        deliver(kChannel, index, request);
        return take();
    }
    // The code goes high byte first, followed by a zero byte: error(7, 0x0004) is 01 00 07 00 03
    // 00 04 00.
    static Bytes error(uint16_t tid, uint16_t code)
    {
        return pdu(0x01, tid, {static_cast<uint8_t>(code >> 8), static_cast<uint8_t>(code), 0});
    }
    // The default continuation, a lone zero length, starts a new answer. ssr(7,
    // seq(uuid16(0x1101)), 10) has the parameters 35 03 19 11 01 00 0A 00, eight bytes in all.
    static Bytes ssr(uint16_t tid, const Bytes &pattern, uint16_t maximum, const Bytes &cont = {0})
    {
        Bytes p = pattern;
        put16(p, maximum);
        p.insert(p.end(), cont.begin(), cont.end());
        return pdu(0x02, tid, p);
    }
    static Bytes sar(uint16_t tid, uint32_t handle, uint16_t maximum, const Bytes &ids,
                     const Bytes &cont = {0})
    {
        Bytes p;
        // The handle goes out as two halves, 0xDECEA5ED as DE CE and then A5 ED. The maximum after
        // it limits attribute bytes, not records.
        put16(p, handle >> 16);
        put16(p, handle);
        put16(p, maximum);
        return pdu(0x04, tid, cat({p, ids, cont}));
    }
    // Like sar, but a search pattern stands where the handle was, so one answer can cover several
    // records.
    static Bytes ssar(uint16_t tid, const Bytes &pattern, uint16_t maximum, const Bytes &ids,
                      const Bytes &cont = {0})
    {
        Bytes p = pattern;
        put16(p, maximum);
        return pdu(0x06, tid, cat({p, ids, cont}));
    }
    // The continuation bytes of an answer: after the handles or the attribute bytes.
    static Bytes cont_of(const Bytes &answer)
    {
        // A search answer has its current handle count at bytes 7 and 8 and the handles from byte
        // 9: with 8 handles the continuation starts at 9 + 32 = 41. An attribute answer has its
        // byte count at 5 and 6 and the list from byte 7.
        const size_t at = answer[0] == 0x03 ? 9 + 4 * (answer[7] << 8 | answer[8])
                                            : 7 + (answer[5] << 8 | answer[6]);
        return Bytes(answer.begin() + static_cast<long>(at), answer.end());
    }
    // A whole attribute answer, segment after segment: the concatenated lists and the count of
    // segments.
    std::pair<Bytes, int> collect(const std::function<Bytes(const Bytes &)> &request)
    {
        Bytes all, cont{0};
        int segments = 0;
        do {
            // The caller's function builds the same request around the continuation it is given;
            // the first round passes the lone zero.
            const Bytes a = ask(request(cont));
            EXPECT_TRUE(a[0] == 0x05 || a[0] == 0x07) << "answer " << int(a[0]);
            // An error answer has no list to cut out, so the loop ends with what was gathered so
            // far.
            if (a[0] != 0x05 && a[0] != 0x07)
                break;
            const uint16_t count = static_cast<uint16_t>(a[5] << 8 | a[6]);
            all.insert(all.end(), a.begin() + 7, a.begin() + 7 + count);
            cont = cont_of(a);
            ++segments;
        } while (cont[0] != 0 && segments < 100);
        return {all, segments};
    }
    // Goes with every PDU delivered, so a test that closes and reopens the channel must store the
    // new value here.
    uint32_t index = 0;
};

TEST_F(Server, MalformedRequestsGetTheirErrors)
{
    struct Case {
        const char *name;
        Bytes request;
        uint16_t code;
    };
    Bytes longer = ssr(7, seq(uuid16(0x1101)), 10);
    // Byte 4 is the low half of the parameter length: the header now promises nine bytes while
    // eight follow.
    longer[4] += 1;
    // In the pattern that runs past the PDU, the sequence claims nine bytes and only six are left
    // after its header.
    const Case cases[] = {
        {"parameter length above what came", longer, 0x0004},
        {"single UUID as pattern", ssr(7, uuid16(0x1101), 10), 0x0003},
        {"pattern runs past the PDU",
         pdu(0x02, 7, {0x35, 0x09, 0x19, 0x11, 0x01, 0x00, 0x0A, 0x00}), 0x0004},
        {"continuation length 2", ssr(7, seq(uuid16(0x1101)), 10, {2, 0, 0}), 0x0005},
        {"integer in the pattern", ssr(7, seq(u16(0x1101)), 10), 0x0003},
        {"attribute list not a sequence", sar(7, 0xDECEA5ED, 100, u16(0x0001)), 0x0003},
        {"text in the attribute list", sar(7, 0xDECEA5ED, 100, seq({0x25, 0x01, 'a'})), 0x0003},
        {"unknown handle", sar(7, 0x01020304, 100, seq(u16(0x0001))), 0x0002},
        {"unknown PDU", pdu(0x09, 7, {}), 0x0003},
        {"short PDU", Bytes{0x02, 0x00}, 0x0004},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        const Bytes answer = ask(c.request);
        // The two-byte PDU ends before its transaction id is complete, so its error carries 0
        // instead of 7.
        const uint16_t tid = c.request.size() >= 3 ? 7 : 0;
        EXPECT_EQ(answer, error(tid, c.code));
    }
}

TEST_F(Server, RangeOfEveryAttributeGivesTheRecordInOrder)
{
    const Bytes a = ask(sar(0x1234, 0xDECEA5ED, 0xFFFF, seq(u32(0x0000FFFF))));
    const BtS_StoreView s = BtS_StaticStore();
    BtS_Record r;
    ASSERT_EQ(BtS_GetRecord(&s, BtS_GetInfoOffset(&s, 0xDECEA5ED), &r), 1u);
    // The record's stored bytes are expected unchanged behind a three-byte list header. Its high
    // length byte is written as zero, so this holds only for a record shorter than 256 bytes.
    const Bytes list =
        cat({{0x36, 0x00, static_cast<uint8_t>(r.size)}, Bytes(r.data, r.data + r.size)});
    Bytes params;
    // The byte count in front covers the list header as well as the record.
    put16(params, list.size());
    EXPECT_EQ(a, pdu(0x05, 0x1234, cat({params, list, {0}})));
}

TEST_F(Server, SearchSegmentsFollowTheMtu)
{
    BtS_L2CAP_DisconnectCB(kChannel, 0, index);
    // Changed between closing and reopening, so the new channel is opened with an MTU of 48
    // already in force.
    l().outMtu = 48;
    index = peer_opens(1, kChannel);
    std::vector<int> segments;
    Bytes cont{0}, handles;
    do {
        const Bytes a = ask(ssr(5, seq(uuid16(0x0100)), 20, cont));
        ASSERT_EQ(a[0], 0x03);
        // The total stays at 20 in every segment; only the current count changes.
        EXPECT_EQ(a[5] << 8 | a[6], 20) << "TotalServiceRecordCount";
        const int current = a[7] << 8 | a[8];
        segments.push_back(current);
        handles.insert(handles.end(), a.begin() + 9, a.begin() + 9 + 4 * current);
        cont = cont_of(a);
        EXPECT_LE(a.size(), 48u);
    } while (cont[0] != 0 && segments.size() < 10);
    // Nine bytes of header and counts, 8 handles of 4 bytes and a five-byte continuation make 46.
    // A ninth handle would make 50, over the MTU of 48, so 20 handles come as 8, 8 and 4.
    EXPECT_EQ(segments, (std::vector<int>{8, 8, 4}));
    uint8_t all[4 * 167];
    const Bytes pattern = seq(uuid16(0x0100));
    BtS_Element e;
    BtS_ReadElement(pattern.data(), pattern.data() + pattern.size(), &e);
    ASSERT_GE(BtS_Sv_RecHndSearch(all, 167, &e), 20u);
    // The segments joined must equal the first 20 handles, 80 bytes, of a search made directly
    // with the same pattern.
    EXPECT_EQ(handles, Bytes(all, all + 80));
}

TEST_F(Server, ListCutMidPairCarriesTheFullLengthFirst)
{
    const Bytes everything = seq(u32(0x0000FFFF));
    const Bytes whole = ask(sar(1, 0x13241325, 0xFFFF, everything));
    // Drops the seven bytes of header and byte count in front and the closing zero continuation,
    // leaving the bare list to compare with.
    const Bytes expected(whole.begin() + 7, whole.end() - 1);
    const auto [joined, segments] =
        collect([&](const Bytes &cont) { return sar(1, 0x13241325, 20, everything, cont); });
    EXPECT_EQ(joined, expected);
    EXPECT_GT(segments, 5);
    EXPECT_EQ(joined[0], 0x36);
    // The length in the first segment already describes the whole list, less its own three-byte
    // header, although at most 20 bytes of it are sent at once.
    EXPECT_EQ(joined[1] << 8 | joined[2], static_cast<int>(expected.size()) - 3);
}

TEST_F(Server, APairLongerThanTheStateCountsIsStillContinued)
{
    const std::string url(256, 'u');
    ASSERT_EQ(BtS_API_AddServiceDID(1, 2, 3, 1, url.c_str(), nullptr, nullptr),
              BTS_HIDDEN_RECORD_HANDLE);
    const Bytes ids = seq(u16(0x000B));
    const Bytes whole = ask(sar(1, BTS_HIDDEN_RECORD_HANDLE, 0xFFFF, ids));
    const Bytes expected(whole.begin() + 7, whole.end() - 1);
    // List header 3, attribute id 3, string header 3 and text 256 make 265 bytes, more than the
    // maximum of 260 below. The id and its value alone are 262 bytes, more than a single byte of
    // the state can count.
    ASSERT_EQ(expected.size(), 3u + 3 + 3 + 256);
    const auto [joined, segments] = collect(
        [&](const Bytes &cont) { return sar(1, BTS_HIDDEN_RECORD_HANDLE, 260, ids, cont); });
    EXPECT_EQ(joined, expected);
    EXPECT_EQ(segments, 2);
}

TEST_F(Server, SearchAttributeAnswersJoinAcrossRecords)
{
    const Bytes pattern = seq(uuid16(0x1101)), ids = seq(cat({u16(0x0000), u16(0x0100)}));
    const Bytes whole = ask(ssar(1, pattern, 0xFFFF, ids));
    const Bytes expected(whole.begin() + 7, whole.end() - 1);
    const auto [joined, segments] =
        collect([&](const Bytes &cont) { return ssar(1, pattern, 25, ids, cont); });
    EXPECT_EQ(joined, expected);
    EXPECT_GT(segments, 2);
    const Bytes none = ask(ssar(2, seq(uuid16(0x1999)), 100, ids));
    // No match isn't an error: the answer holds an empty list, three bytes long, and the zero
    // continuation.
    EXPECT_EQ(none, pdu(0x07, 2, {0x00, 0x03, 0x36, 0x00, 0x00, 0x00}));
}

TEST_F(Server, OnlyTheStateHandedOutForThatRequestIsTaken)
{
    const Bytes everything = seq(u32(0x0000FFFF)), pattern = seq(uuid16(0x0100));
    // The maxima of 20 and 30 bytes cut both attribute answers. The search below allows 100
    // handles and is cut by the MTU instead.
    const auto attribute = [&](uint16_t tid, const Bytes &cont) {
        return sar(tid, 0x13241325, 20, everything, cont);
    };
    const auto search_attribute = [&](uint16_t tid, const Bytes &cont) {
        return ssar(tid, pattern, 30, everything, cont);
    };
    const auto search = [&](uint16_t tid, const Bytes &cont) {
        return ssr(tid, pattern, 100, cont);
    };
    struct Case {
        const char *name;
        std::function<Bytes(uint16_t, const Bytes &)> request;
        // The request sent back with the state handed out for the first one.
        std::function<Bytes(const Bytes &handed)> second;
    };
    // As the names tell, an attribute state is the length 4 followed by record index, list offset,
    // attribute index and a byte count. Each case changes one of these, or sends the genuine state
    // with a different request.
    const Case cases[] = {
        {"record index 200", search_attribute,
         [&](const Bytes &) {
             return search_attribute(2, {4, 200, 0, 0, 0});
         }},
        {"record index 0", search_attribute,
         [&](const Bytes &) {
             return search_attribute(2, {4, 0, 0, 1, 0});
         }},
        {"attribute index 0xFF", attribute,
         [&](const Bytes &h) {
             return attribute(2, {4, h[1], h[2], 0xFF, h[4]});
         }},
        {"list offset past the list", attribute,
         [&](const Bytes &) {
             return attribute(2, {4, 0, 60, 0, 1});
         }},
        {"more bytes than the pair", attribute,
         [&](const Bytes &) {
             return attribute(2, {4, 0, 0, 0, 0xF0});
         }},
        {"record index in an attribute answer", attribute,
         [&](const Bytes &) {
             return attribute(2, {4, 1, 0, 0, 1});
         }},
        {"a search state one handle on", search,
         [&](const Bytes &h) {
             // Adding 4 here and taking 4 off the last byte moves the state on by exactly one
             // handle. It is consistent in itself but was never handed out, and that alone must
             // get it refused.
             return search(2, {4, h[1], static_cast<uint8_t>(h[2] + 4), h[3],
                               static_cast<uint8_t>(h[4] - 4)});
         }},
        {"the state for another record", attribute,
         [&](const Bytes &h) { return sar(2, 0xDECEA5ED, 20, everything, h); }},
        {"the state for another maximum", attribute,
         [&](const Bytes &h) { return sar(2, 0x13241325, 21, everything, h); }},
        {"an attribute state in a search-attribute request", attribute,
         [&](const Bytes &h) { return search_attribute(2, h); }},
        {"length 2", attribute,
         [&](const Bytes &) {
             return attribute(2, {2, 0, 0});
         }},
    };
    // Every answer comes in segments.
    BtS_L2CAP_DisconnectCB(kChannel, 0, index);
    l().outMtu = 48;
    index = peer_opens(1, kChannel);
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        // Every case begins with a fresh request, which gives it a pending answer of its own
        // whatever the case before left behind.
        const Bytes handed = cont_of(ask(c.request(1, {0})));
        ASSERT_EQ(handed.size(), 5u) << "a segmented answer is pending";
        EXPECT_EQ(ask(c.second(handed)), error(2, 0x0005));
        // Even the genuine state fails now, because the wrong one before it has ended the answer.
        EXPECT_EQ(ask(c.request(3, handed)), error(3, 0x0005))
            << "a refused state ends the pending answer";
    }
}

TEST_F(Server, AStateIsTakenOnlyFromItsClientWhileItsAnswerIsPending)
{
    const Bytes everything = seq(u32(0x0000FFFF));
    const Bytes first = ask(sar(1, 0x13241325, 20, everything));
    const Bytes handed = cont_of(first);
    ASSERT_EQ(handed.size(), 5u);
    constexpr uint8_t kOther = 4;
    const uint32_t other = peer_opens(2, kOther);
    // The state is genuine but comes over another user's channel. Unlike a wrong state from the
    // client itself, this refusal must leave the first client's answer pending, as the next
    // request shows.
    deliver(kOther, other, sar(2, 0x13241325, 20, everything, handed));
    EXPECT_EQ(take(), error(2, 0x0005)) << "another client";
    const Bytes next = ask(sar(3, 0x13241325, 20, everything, handed));
    ASSERT_EQ(next[0], 0x05) << "its own client continues";
    // A complete answer in one PDU takes the place of the pending one, so the state handed out
    // earlier has nothing left to continue.
    const Bytes whole = ask(sar(4, 0x13241325, 0xFFFF, everything));
    ASSERT_EQ(cont_of(whole), Bytes{0});
    EXPECT_EQ(ask(sar(5, 0x13241325, 20, everything, handed)), error(5, 0x0005))
        << "no answer pending";
}

TEST_F(Server, HiddenRecordsAreNeverReturned)
{
    BtS_Set_ForbiddenServices(0xDECE, 0xA5ED, 1, 0);
    const Bytes a = ask(ssr(1, seq(uuid16(0x1101)), 100));
    // The handles start at byte 9; the bound leaves out the last byte, the continuation length.
    for (size_t i = 9; i + 4 <= a.size() - 1; i += 4)
        EXPECT_NE((Bytes(a.begin() + i, a.begin() + i + 4)), (Bytes{0xDE, 0xCE, 0xA5, 0xED}));
    // Asked for directly, a hidden record gets the same error as a handle that doesn't exist.
    EXPECT_EQ(ask(sar(2, 0xDECEA5ED, 100, seq(u16(0x0001)))), error(2, 0x0002));
}

TEST_F(Server, AfterTheStartHidingOnlyTheDeviceIdRecordIsFound)
{
    // 0x12121212 is in the list twice, so hiding a record again must not bring it back. The two
    // decimal entries are 0x12345678 and 0x12345000.
    const uint32_t hidden[] = {
        0x12121212, 0x12212212, 0xDECEA5ED, 0x55555555, 0x0B501E7E, 0x55555556, 0x55556666,
        0x55556667, 0x55556668, 0x0B5E55ED, 0x13241324, 0x13241325, 0x13241326, 0xBADA5510,
        0xBADA5512, 0xBADF0C12, 0x11112222, 0x11223344, 0x0FF1C1A1, 0xD1AB011C, 0xB19A5510,
        0xB19A5512, 305419896,  305418240,  0xBEEF2222, 0xA5A52222, 0x43212222, 0xBEEF1111,
        0xA5A51111, 0x43211111, 0x12121212, 0x66666666, 0x77777777, 0x99999999, 0xBADC0FFE,
        0xF007BA11, 0xB16B00B5, 0x88888888};
    for (uint32_t h : hidden)
        BtS_Set_ForbiddenServices(h >> 16, h & 0xFFFF, 1, h == 0x88888888);
    const Bytes a = ask(ssr(1, seq({}), 100));
    // An empty pattern matches whatever is still visible: a total of one, a current count of one
    // and the handle 0x11111113.
    EXPECT_EQ(a, pdu(0x03, 1, {0x00, 0x01, 0x00, 0x01, 0x11, 0x11, 0x11, 0x13, 0x00}));
}

TEST_F(Server, ANewRequestRestartsAPendingAnswer)
{
    const Bytes everything = seq(u32(0x0000FFFF));
    const Bytes first = ask(sar(1, 0x13241325, 20, everything));
    // Everything from the parameter length on must be repeated; only the transaction id differs.
    EXPECT_EQ(ask(sar(2, 0x13241325, 20, everything)),
              pdu(0x05, 2, Bytes(first.begin() + 5, first.end())));
}

} // namespace
