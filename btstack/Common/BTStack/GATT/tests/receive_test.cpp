/*
 * Feeds raw ATT PDUs to one bearer and checks what comes out on either side: the recorded call to
 * the GATT server or client, the PDU sent back, or a log line. Most tests hand a PDU straight to
 * the receive path with deliver(), then read calls() and sent(); two go through the peer and the
 * controller, where handling is asynchronous and has to be waited for. The table-driven tests run
 * all their cases on the same bearer, so a case must leave nothing pending for the next one. The
 * last tests cover the handler table given with a request and a bearer that has been closed.
 */
#include "att_bench.h"
#include "azurn_log.h"
#include "stack_log.h"

#include "ozl/sup_time.h"

#include <cstdlib>

namespace
{

using att_bench::Bytes;

class AttReceive : public att_bench::AttBench
{
  protected:
    // Set in the constructor, which gtest runs before any SetUp, so the flag is already in force
    // when the base prepares the bearer.
    AttReceive() { recorded_gatt_ = true; }
};

// Pads a PDU to exactly n bytes with a counting pattern that starts at 0x30 whatever the prefix
// holds. For example with({0x12, 0x03, 0x00}, 23) adds 20 bytes, 0x30 to 0x43, which is the value
// string the write cases expect. A lost, repeated or swapped byte therefore shows in the recorded
// call.
Bytes with(Bytes pdu, size_t n)
{
    for (size_t i = 0; pdu.size() < n; ++i)
        pdu.push_back(static_cast<uint8_t>(0x30 + i));
    // Matters only when the prefix is already longer than n: the loop then adds nothing and the
    // PDU is cut to n.
    pdu.resize(n);
    return pdu;
}

TEST_F(AttReceive, RequestsAndCommandsAreCheckedByOpcodeAndLength)
{
    // On the bearer's MTU of 23: the server's call, or our answer, or nothing.
    const Bytes uuid128 = {0xFB, 0x34, 0x9B, 0x5F, 0x80, 0x00, 0x00, 0x80,
                           0x00, 0x10, 0x00, 0x00, 0x00, 0x2A, 0x00, 0x00};
    // Two kinds of refusal are told apart by their error response: a wrong size carries handle
    // 0xFFFF and code 0x04, an unknown opcode handle 0x0000 and code 0x06. The size against the
    // MTU is judged first, which is why unknown opcode 0x14 gets 0x06 at 2 bytes but 0x04 at 24.
    // Commands are dropped without any answer, whatever is wrong with them.
    const struct Case {
        const char *name;
        // The whole PDU with its opcode, multi-byte fields low byte first: 0x01, 0x00, 0xFF, 0xFF
        // is the range 0x0001 to 0xffff.
        Bytes pdu;
        const char *call; // null: none
        Bytes answer;     // empty: none
    } cases[] = {
        {"exchange MTU short", {0x02, 0x20}, nullptr, error_response(0x02, 0xFFFF, 0x04)},
        {"exchange MTU long",
         {0x02, 0x20, 0x00, 0x00},
         nullptr,
         error_response(0x02, 0xFFFF, 0x04)},
        {"find information",
         {0x04, 0x01, 0x00, 0xFF, 0xFF},
         "BLP_GATT_Server_FindInformationRequest 0 0x0001 0xffff",
         {}},
        {"find information short",
         {0x04, 0x01, 0x00, 0xFF},
         nullptr,
         error_response(0x04, 0xFFFF, 0x04)},
        {"find information long",
         {0x04, 1, 0, 0xFF, 0xFF, 0},
         nullptr,
         error_response(0x04, 0xFFFF, 0x04)},
        {"find by type value",
         {0x06, 1, 0, 0xFF, 0xFF, 0x00, 0x28, 0x00, 0x18},
         "BLP_GATT_Server_FindByTypeValueRequest 0 0x0001 0xffff 0x2800 2 0018",
         {}},
        {"find by type value without value",
         {0x06, 1, 0, 0xFF, 0xFF, 0x00, 0x28},
         "BLP_GATT_Server_FindByTypeValueRequest 0 0x0001 0xffff 0x2800 0",
         {}},
        {"find by type value short",
         {0x06, 1, 0, 0xFF, 0xFF, 0x00},
         nullptr,
         error_response(0x06, 0xFFFF, 0x04)},
        {"read by type, 16-bit",
         {0x08, 1, 0, 0xFF, 0xFF, 0x03, 0x28},
         "BLP_GATT_Server_ReadByTypeRequest 0 0x0001 0xffff uuid1 2803",
         {}},
        {"read by type, 128-bit",
         encode(0x08, {1, 0xFFFF}, uuid128),
         "BLP_GATT_Server_ReadByTypeRequest 0 0x0001 0xffff uuid3 2a00",
         {}},
        {"read by type, 32-bit",
         {0x08, 1, 0, 0xFF, 0xFF, 0x03, 0x28, 0, 0},
         nullptr,
         error_response(0x08, 0xFFFF, 0x04)},
        {"read", {0x0A, 0x03, 0x00}, "BLP_GATT_Server_ReadRequest 0 0x0003", {}},
        {"read short", {0x0A, 0x03}, nullptr, error_response(0x0A, 0xFFFF, 0x04)},
        {"read long", {0x0A, 0x03, 0, 0}, nullptr, error_response(0x0A, 0xFFFF, 0x04)},
        {"read blob",
         {0x0C, 0x03, 0x00, 0x16, 0x00},
         "BLP_GATT_Server_ReadBlobRequest 0 0x0003 22",
         {}},
        {"read blob short", {0x0C, 0x03, 0x00, 0x16}, nullptr, error_response(0x0C, 0xFFFF, 0x04)},
        {"read multiple",
         {0x0E, 1, 0, 2, 0},
         "BLP_GATT_Server_ReadMultipleRequest 0 4 01000200",
         {}},
        {"read multiple of odd length",
         {0x0E, 1, 0, 2, 0, 3},
         "BLP_GATT_Server_ReadMultipleRequest 0 5 0100020003",
         {}},
        {"read multiple short", {0x0E, 1, 0, 2}, nullptr, error_response(0x0E, 0xFFFF, 0x04)},
        {"read by group type",
         {0x10, 1, 0, 0xFF, 0xFF, 0x00, 0x28},
         "BLP_GATT_Server_ReadByGroupTypeRequest 0 0x0001 0xffff uuid1 2800",
         {}},
        {"read by group type of 8",
         {0x10, 1, 0, 0xFF, 0xFF, 0x00, 0x28, 0},
         nullptr,
         error_response(0x10, 0xFFFF, 0x04)},
        {"write",
         {0x12, 0x03, 0x00, 0xAA, 0xBB},
         "BLP_GATT_Server_WriteRequest 0 0x0003 2 aabb",
         {}},
        {"write of no value", {0x12, 0x03, 0x00}, "BLP_GATT_Server_WriteRequest 0 0x0003 0", {}},
        {"write short", {0x12, 0x03}, nullptr, error_response(0x12, 0xFFFF, 0x04)},
        {"write of 23",
         with({0x12, 0x03, 0x00}, 23),
         "BLP_GATT_Server_WriteRequest 0 0x0003 20 "
         "303132333435363738393a3b3c3d3e3f40414243",
         {}},
        {"write of 24, above the MTU", with({0x12, 0x03, 0x00}, 24), nullptr,
         error_response(0x12, 0xFFFF, 0x04)},
        {"prepare write",
         {0x16, 0x03, 0x00, 0x02, 0x00, 0xCC},
         "BLP_GATT_Server_PrepareWriteRequest 0 0x0003 2 1 cc",
         {}},
        {"prepare write short",
         {0x16, 0x03, 0x00, 0x02},
         nullptr,
         error_response(0x16, 0xFFFF, 0x04)},
        {"execute write", {0x18, 0x01}, "BLP_GATT_Server_ExecuteWriteRequest 0 1", {}},
        {"execute write with more",
         {0x18, 0x00, 0x55},
         "BLP_GATT_Server_ExecuteWriteRequest 0 0",
         {}},
        {"execute write short", {0x18}, nullptr, error_response(0x18, 0xFFFF, 0x04)},
        {"confirmation", {0x1E}, "BLP_GATT_Server_HandleValueConfirmation 0", {}},
        {"confirmation long", {0x1E, 0}, nullptr, error_response(0x1E, 0xFFFF, 0x04)},
        {"write command",
         {0x52, 0x03, 0x00, 0x01},
         "BLP_GATT_Server_WriteCommandRequest 0 0x0003 1 01",
         {}},
        {"write command short", {0x52, 0x03}, nullptr, {}},
        {"write command of 24, above the MTU", with({0x52, 0x03, 0x00}, 24), nullptr, {}},
        {"signed write short", with({0xD2, 0x03, 0x00}, 14), nullptr, {}},
        {"signed write of 24, above the MTU", with({0xD2, 0x03, 0x00}, 24), nullptr, {}},
        {"unknown request", {0x14, 0x01}, nullptr, error_response(0x14, 0x0000, 0x06)},
        {"unknown request above the MTU", with({0x14}, 24), nullptr,
         error_response(0x14, 0xFFFF, 0x04)},
        {"unknown command", {0x42, 0x01}, nullptr, {}},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        deliver(c.pdu);
        expect_call(c.call);
        // Compares the complete list, so a second answer fails as well as a missing one. This
        // relies on sent() giving only what left since the previous case.
        EXPECT_EQ(sent(), c.answer.empty() ? std::vector<Bytes>{} : std::vector<Bytes>{c.answer});
    }
    // The size in the log line counts the opcode: the short case is 0x04, 0x01, 0x00, 0xFF, hence
    // 4.
    EXPECT_TRUE(testing_drivers::logged_containing(
        "BT_ATT", "40 - Rx FIND_INFORMATION_REQUEST wrong PDU size (4)"));
}

TEST_F(AttReceive, AFloodOfOneBadRequestWritesItsLinesOnceAWindow)
{
    // Through the controller, which gives no buffer back: most answers find the transmit queue
    // full.
    constexpr int kFlood = 300;
    // Taken before the first PDU, so that the window count below covers the whole flood and cannot
    // come out too small.
    const int64_t start = sup_time_current();
    for (int i = 0; i < kFlood; ++i)
        peer_.send(4, {0x0A, 0x03}, 27);
    // Handled in order: once the last PDU's own line is written, the flood is over.
    peer_.send(4, {0x04, 0x01, 0x00, 0xFF}, 27);
    // The PDUs are handled outside this thread, so the test polls for the marker line instead of
    // reading the log at once. The marker differs from the flood's line in opcode and size and
    // cannot be mistaken for it.
    ASSERT_TRUE(testing_board::eventually([] {
        return testing_drivers::logged_containing("BT_ATT",
                                                  "FIND_INFORMATION_REQUEST wrong PDU size (4)");
    }));
    // Upper bound for the windows the flood can have touched: a run shorter than one window gives
    // 0 + 1 = 1, a run of two and a half windows gives 2 + 1 = 3.
    const int64_t windows = (sup_time_current() - start) / AZURN_LOG_REPEAT_WINDOW_MS + 1;
    // Repeats still being counted have no line of their own yet. Without this flush the total
    // below would fall short of the number of PDUs.
    azurn_log_flush_repeats();
    // Each line once a window, then its count: together as many as the PDUs.
    const auto written = [](const char *tag, const std::string &part) {
        // lines counts the full lines only, total also adds the repeats. One full line followed by
        // a count of 299 gives the pair 1 and 300.
        int64_t lines = 0, total = 0;
        for (const std::string &l : azurn_testing::log_lines(tag)) {
            if (l.find(part) == std::string::npos)
                continue;
            // Searched from the end, because a count line quotes the original message first and
            // has its number after the closing quote.
            const size_t count = l.rfind("\" repeated ");
            // Both marks are needed for a count line: the opening quote at the start and the text
            // after the closing one. The line holds part, so it is not empty and l[0] exists.
            if (l[0] != '"' || count == std::string::npos) {
                ++lines;
                ++total;
            } else {
                // 11 is the length of the searched text, from the closing quote to the space
                // before the number; atol stops at the first character that is not a digit.
                total += std::atol(l.c_str() + count + 11);
            }
        }
        return std::pair{lines, total};
    };
    const auto wrong = written("BT_ATT", "40 - Rx READ_REQUEST wrong PDU size (2)");
    EXPECT_GE(wrong.first, 1);
    EXPECT_LE(wrong.first, windows);
    // Exact, not a bound: limiting the log may merge lines but must not lose count of a single
    // PDU.
    EXPECT_EQ(wrong.second, kFlood);
    const auto lost = written("rt_post", "Frame not sent");
    EXPECT_LE(lost.first, windows);
    // Only a lower bound, since how many answers still fit in the queue before it fills is not
    // fixed here. More than 150 of the 300 must have been lost.
    EXPECT_GT(lost.second, kFlood / 2) << "the answers filled the transmit queue";
}

TEST_F(AttReceive, FixedFieldsAcrossNodesAreReadWithoutReleasingAny)
{
    // The second argument splits the PDU over several buffer nodes, so the opcode, the handle and
    // the value cannot be read as one contiguous block. The server must still see handle 0x0003
    // and all three value bytes.
    deliver({0x12, 0x03, 0x00, 0xAA, 0xBB, 0xCC}, 2);
    EXPECT_EQ(calls(), std::vector<std::string>{"BLP_GATT_Server_WriteRequest 0 0x0003 3 aabbcc"});
}

TEST_F(AttReceive, AWriteRequestInShortAclPacketsReachesTheServerWhole)
{
    // Through the controller and L2CAP: the handle is cut between two packets.
    peer_.send(4, with({0x12, 0x05, 0x00}, 23), 6);
    std::vector<std::string> got;
    // got keeps the very list that ended the wait, so the comparison below does not depend on a
    // second calls(). With 4 bytes of L2CAP header, a first packet of 6 bytes ends after the
    // opcode and the low handle byte 0x05.
    ASSERT_TRUE(testing_board::eventually([&] { return !(got = calls()).empty(); }));
    EXPECT_EQ(got, std::vector<std::string>{"BLP_GATT_Server_WriteRequest 0 0x0005 20 "
                                            "303132333435363738393a3b3c3d3e3f40414243"});
}

TEST_F(AttReceive, SignedWritesNeedAGoodSignature)
{
    // Must come before the signed PDUs: without the peer's key no signature could be verified, and
    // the good ones would be refused too.
    bond_signing_keys();
    // A counter and MAC that are not the peer's key's.
    deliver(with({0xD2, 0x07, 0x00}, 15));
    EXPECT_TRUE(calls().empty());
    EXPECT_TRUE(testing_drivers::logged_containing(
        "BT_ATT", "40 - Tx SIGNED_WRITE_COMMAND invalid signature"));
    // One PDU without a value and one with a single byte. The lengths 0 and 1 in the calls show
    // that the 12 signature bytes are taken off before the server sees the value.
    deliver(signed_by_peer({0xD2, 0x07, 0x00}));
    deliver(signed_by_peer({0xD2, 0x07, 0x00, 0x99}));
    EXPECT_EQ(calls(), (std::vector<std::string>{
                           "BLP_GATT_Server_SignedWriteCommandRequest 0 0x0007 0",
                           "BLP_GATT_Server_SignedWriteCommandRequest 0 0x0007 1 99"}));
    // Covers all three PDUs: a signed write is a command, so neither success nor a bad signature
    // is answered.
    EXPECT_TRUE(sent().empty());
}

TEST_F(AttReceive, ResponsesReachTheClientOrEndItsRequest)
{
    // AttLevelError ends with 5 when the PDU's size is impossible and with 6 when the size passes
    // but the contents do not add up. In read by type, 16 bytes leave 14 after opcode and element
    // length, two elements of 7; 12 bytes leave 10, which 7 does not divide. Group type with
    // element 3 divides its 6 bytes evenly and is still refused, because an element has to hold
    // two handles, 4 bytes.
    const struct Case {
        const char *name;
        Bytes pdu;
        const char *call; // null: none
    } cases[] = {
        {"error response", error_response(0x0A, 0x0003, 0x0A),
         "BLP_GATT_Client_ErrorResponse 0 0x0a 0x0003 0x0a"},
        {"error response of 6",
         {0x01, 0x0A, 0x03, 0x00, 0x0A, 0x00},
         "BLP_GATT_Client_AttLevelError 0 5"},
        {"find information, format 1",
         {0x05, 1, 1, 0, 0, 0x28, 2, 0, 3, 0x28},
         "BLP_GATT_Client_FindInformationResponse 0 1 8 0100002802000328"},
        {"find information, format 2 with 20 bytes", with({0x05, 2}, 22),
         "BLP_GATT_Client_AttLevelError 0 6"},
        {"find information, format 3",
         {0x05, 3, 1, 0, 0, 0x28},
         "BLP_GATT_Client_AttLevelError 0 6"},
        {"find information without a list", {0x05}, "BLP_GATT_Client_AttLevelError 0 5"},
        {"find by type value",
         {0x07, 1, 0, 5, 0},
         "BLP_GATT_Client_FindByTypeValueResponse 0 4 01000500"},
        {"find by type value of 6", {0x07, 1, 0, 5, 0, 6, 0}, "BLP_GATT_Client_AttLevelError 0 6"},
        {"read by type, 7 and 14", with({0x09, 7}, 16),
         "BLP_GATT_Client_ReadByTypeResponse 0 7 14 "
         "303132333435363738393a3b3c3d"},
        {"read by type, element 1", {0x09, 1, 5, 6}, "BLP_GATT_Client_AttLevelError 0 6"},
        {"read by type, part of an element", with({0x09, 7}, 12),
         "BLP_GATT_Client_AttLevelError 0 6"},
        {"read", {0x0B, 0x41, 0x42}, "BLP_GATT_Client_ReadResponse 0 2 4142"},
        {"read of nothing", {0x0B}, "BLP_GATT_Client_ReadResponse 0 0"},
        {"read above the MTU", with({0x0B}, 24), "BLP_GATT_Client_AttLevelError 0 5"},
        {"read blob", {0x0D, 0x41}, "BLP_GATT_Client_ReadBlobResponse 0 1 41"},
        {"read multiple", {0x0F, 0x41}, "BLP_GATT_Client_ReadMultipleResponse 0 1 41"},
        {"read by group type", with({0x11, 6}, 14),
         "BLP_GATT_Client_ReadByGroupTypeResponse 0 6 12 "
         "303132333435363738393a3b"},
        {"read by group type, element 3", with({0x11, 3}, 8), "BLP_GATT_Client_AttLevelError 0 6"},
        {"write", {0x13}, "BLP_GATT_Client_WriteResponse 0"},
        {"write of 2", {0x13, 0}, "BLP_GATT_Client_AttLevelError 0 5"},
        {"prepare write",
         {0x17, 3, 0, 1, 0, 0x77},
         "BLP_GATT_Client_PrepareWriteResponse 0 0x0003 1 1 77"},
        {"prepare write of no value",
         {0x17, 3, 0, 1, 0},
         "BLP_GATT_Client_PrepareWriteResponse 0 0x0003 1 0"},
        {"prepare write short", {0x17, 3, 0, 1}, "BLP_GATT_Client_AttLevelError 0 5"},
        {"execute write", {0x19}, "BLP_GATT_Client_ExecuteWriteResponse 0"},
        {"notification",
         {0x1B, 3, 0, 0x66},
         "BLP_GATT_Client_HandleValueNotification 0 0x0003 1 66"},
        {"notification of nothing",
         {0x1B, 3, 0},
         "BLP_GATT_Client_HandleValueNotification 0 0x0003 0"},
        {"notification short", {0x1B, 3}, "BLP_GATT_Client_AttLevelError 0 5"},
        {"indication", {0x1D, 3, 0, 0x66}, "BLP_GATT_Client_HandleValueIndication 0 0x0003 1 66"},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        // No request is sent first, and the responses still reach the client: with no handler
        // table given, its own functions are called.
        deliver(c.pdu);
        expect_call(c.call);
    }
    // Holds for the indication too: receiving one sends no confirmation by itself, that is left to
    // the client.
    EXPECT_TRUE(sent().empty());
    EXPECT_TRUE(testing_drivers::logged_containing(
        "BT_ATT", "40 - Rx FIND_INFORMATION_RESPONSE invalid packet"));
}

// The command bit is 0x40 and it alone decides. 0xBF has the top bit but not 0x40 and is answered;
// 0x41 is odd, has 0x40 and is dropped in silence.
TEST_F(AttReceive, AnUnknownOpcodeIsRefusedUnlessItIsACommand)
{
    // Odd or even: without the command bit the peer may wait for an answer.
    const struct Case {
        uint8_t opcode;
        bool answered;
    } cases[] = {
        {0x14, true},  {0x1A, true},  {0x1C, true},  {0x1F, true},  {0x20, true},
        {0x3F, true},  {0x80, true},  {0xBF, true},  {0x41, false}, {0x42, false},
        {0x53, false}, {0x7F, false}, {0xC1, false}, {0xD3, false}, {0xFF, false},
    };
    for (const Case &c : cases) {
        // The cast to int is needed, as a uint8_t would be streamed as a character.
        SCOPED_TRACE(testing::Message() << "opcode 0x" << std::hex << int(c.opcode));
        // Three bytes stay well within the MTU, so the answer can only come from the opcode check
        // and not from the size check.
        deliver({c.opcode, 0x00, 0x00});
        expect_call(nullptr);
        EXPECT_EQ(sent(), c.answered ? std::vector<Bytes>{error_response(c.opcode, 0x0000, 0x06)}
                                     : std::vector<Bytes>{});
    }
}

// A plain global, because the handler gets no context pointer. It starts at a length that is not
// delivered here, so a value of 2 proves that the handler ran.
uint16_t seen_length = 0xFFFF;

void read_response(uint16_t, uint16_t length, BLM_BUF *)
{
    seen_length = length;
}

TEST_F(AttReceive, AGivenTableTakesTheResponseAndItsNullEntriesDropIt)
{
    // Zeroed first, so each entry but readResponse is null.
    BtAttClientHandlers table{};
    table.readResponse = read_response;
    // Sending the request is what puts the table in force for the responses that follow.
    ASSERT_EQ(Bt_ATT_SendReadRequest(conn_, 3, &table), BT_ATT_OK);
    deliver({0x0B, 1, 2});
    EXPECT_EQ(seen_length, 2u);
    // A write response meets a null entry and is dropped. The read response after it still reaches
    // read_response, so the drop leaves the table in place.
    deliver({0x13});
    deliver({0x0B, 1, 2, 3}, 2);
    EXPECT_EQ(seen_length, 3u);
    // Nothing may have gone to the client's own functions while the table was in force, not even
    // the response whose entry is null.
    EXPECT_TRUE(calls().empty());
    // A PDU sent by this side replaces the table with none: the client's own functions.
    ASSERT_EQ(Bt_ATT_SendHandleValueConfirmation(conn_), BT_ATT_OK);
    deliver({0x0B});
    EXPECT_EQ(calls(), std::vector<std::string>{"BLP_GATT_Client_ReadResponse 0 0"});
}

TEST_F(AttReceive, AClosedBearerDropsWhatArrives)
{
    Bt_ATT_DisconnectionCb(conn_);
    // Throws away whatever the disconnection itself recorded, so that the check below sees only
    // the effect of the delivered PDU.
    calls();
    deliver({0x0A, 3, 0});
    EXPECT_TRUE(calls().empty());
    EXPECT_TRUE(
        testing_drivers::logged_containing("BT_GATT", "Bt_ATT_DataCb : user is disconnected"));
    // Index 6 comes with a null buffer; the call has to return after logging, without touching
    // either.
    Bt_ATT_DataCb(6, nullptr);
    EXPECT_TRUE(testing_drivers::logged_containing("BT_ATT", "Bt_ATT_DataCb : bad parameters"));
    // Nothing leaves for a closed bearer: its link may carry another peer by now.
    EXPECT_EQ(
        Bt_ATT_SendHandleValueNotification(conn_, 3, reinterpret_cast<const uint8_t *>("ab"), 2),
        BT_ATT_BAD_PARAMETERS);
    EXPECT_TRUE(testing_drivers::logged_containing(
        "BT_ATT", "btAttSendPacket : user is disconnected (connIdx 0)"));
}

} // namespace
