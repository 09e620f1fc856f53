/*
 * Plays the far end of an LE link over the fake controller and starts the layers a test needs. A
 * PDU towards the stack gets its basic L2CAP header, is cut into ACL packets and injected; the
 * other way, the fake's record is filtered by handle and joined into whole PDUs. The central
 * builds on both: it sends on CID 4, tells answers from the stack's own traffic, and runs
 * discovery by asking again from the handle after the last one found. The helpers after it build
 * HCI events and prepare the store, the links and the buffers.
 */
#include "le_peer.h"

#include "att_codec.h"

#include "BLE_GAP.h"
#include "BLE_SM.h"
#include "BLE_User.h"
#include "blm_gatt_service.h"
#include "blm_gatt_tools.h"
#include "blm_settings.h"
#include "blp_gatt_client.h"
#include "blp_gatt_server.h"
#include "blt_pum_user_records.h"
#include "bls_services.h"
#include "bt_att.h"
#include "bt_hci_conn.h"
#include "bt_hci_evt.h"
#include "bt_hci_host.h"
#include "bt_hci_le_cmd.h"
#include "bt_l2cap.h"
#include "btk_buf.h"
#include "eventually.h"
#include "platform_threads.h"
#include "recorded_calls.h"
#include "stack_link.h"
#include "uart_bt.h"
#include "vantordb/object_store.h"

#include <algorithm>
#include <cstring>
#include <filesystem>

namespace azurn_testing
{

namespace
{

constexpr size_t kAclHeader = 5; // H4 type, handle and flags, length
constexpr size_t kBasicHeader = 4;

// Little-endian: bytes 34 12 read as 0x1234. There is no bounds check here, so the caller makes
// sure that at + 1 lies inside b.
uint16_t u16(const Bytes &b, size_t at)
{
    return static_cast<uint16_t>(b[at] | b[at + 1] << 8);
}

} // namespace

void ScriptedLePeer::send(uint16_t cid, const Bytes &payload, size_t size, uint8_t first,
                          uint8_t next) const
{
    // The length field counts the payload alone, without the four header bytes.
    Bytes frame{static_cast<uint8_t>(payload.size()), static_cast<uint8_t>(payload.size() >> 8),
                static_cast<uint8_t>(cid), static_cast<uint8_t>(cid >> 8)};
    frame.insert(frame.end(), payload.begin(), payload.end());
    // A 30-byte payload makes a 34-byte frame, which at size 27 goes out as 27 and 7 bytes. Size
    // must not be 0, or the loop would not advance.
    for (size_t at = 0; at < frame.size(); at += size) {
        const size_t n = std::min(size, frame.size() - at);
        const uint8_t flag = at == 0 ? first : next;
        // The flag sits above the 12-bit handle: handle 0x0040 with flag 2 gives 0x2040.
        fake_.inject_acl(static_cast<uint16_t>(handle_ | flag << 12),
                         Bytes(frame.begin() + static_cast<long>(at),
                               frame.begin() + static_cast<long>(at + n)));
    }
}

// Replays the whole record through a new reassembly, so each call gives the PDUs from the
// beginning again and changes nothing in the peer.
std::vector<ScriptedLePeer::Pdu> ScriptedLePeer::received(std::vector<std::string> *errors) const
{
    std::vector<Pdu> done;
    Reassembly reassembly(handle_);
    for (const HciRecord &r : fake_.records())
        reassembly.feed(r, done, errors);
    return done;
}

// The result tells only whether the record belongs to this handle, so a faulty packet still gives
// true. A PDU left incomplete stays in partial_ for the next call.
bool ScriptedLePeer::Reassembly::feed(const HciRecord &r, std::vector<Pdu> &done,
                                      std::vector<std::string> *errors)
{
    const auto fault = [&](const std::string &what) {
        if (errors != nullptr)
            errors->push_back(what);
    };
    // The size check comes first because the handle and length are read from the header below.
    if (r.kind != HciRecord::Kind::Acl || r.dir != HciRecord::Dir::ToController ||
        r.bytes.size() < kAclHeader)
        return false;
    const uint16_t word = u16(r.bytes, 1);
    if ((word & 0x0FFF) != handle_)
        return false;
    const uint8_t flag = static_cast<uint8_t>(word >> 12 & 3);
    const Bytes data(r.bytes.begin() + kAclHeader, r.bytes.end());
    // A wrong length is reported, but reassembly goes on with the bytes that are really there.
    if (u16(r.bytes, 3) != data.size())
        fault("ACL length differs from its data");
    // Flags 0 and 2 both start a PDU. A start always replaces what was gathered, so the unfinished
    // PDU is lost after its fault is reported.
    if (flag == 0 || flag == 2) {
        if (!partial_.empty())
            fault("start while a PDU is incomplete");
        partial_ = data;
        current_ = Pdu{0, {}, {flag}, {data.size()}};
    } else if (flag == 1) {
        if (partial_.empty()) {
            fault("continuation without a start");
            return true;
        }
        partial_.insert(partial_.end(), data.begin(), data.end());
        current_.flags.push_back(flag);
        current_.sizes.push_back(data.size());
    } else {
        fault("flag 3 from the host");
        return true;
    }
    // The basic header itself may be split over packets; its length can be read only once four
    // bytes are there.
    if (partial_.size() < kBasicHeader)
        return true;
    const size_t length = u16(partial_, 0);
    // The overlong PDU is dropped whole, so that the next start is not reported as a second fault.
    if (partial_.size() - kBasicHeader > length) {
        fault("PDU longer than its header");
        partial_.clear();
    } else if (partial_.size() - kBasicHeader == length) {
        current_.cid = u16(partial_, 2);
        current_.payload.assign(partial_.begin() + kBasicHeader, partial_.end());
        done.push_back(current_);
        partial_.clear();
    }
    return true;
}

std::vector<SignalCommand> signal_commands(const Bytes &frame)
{
    std::vector<SignalCommand> commands;
    // Fewer than four bytes at the end cannot hold a command header and are left out.
    for (size_t at = 0; at + 4 <= frame.size();) {
        const size_t n = u16(frame, at + 2);
        // The end is held to the frame: a command that claims 10 bytes with 6 left keeps those 6,
        // and the step below then passes the frame's end and stops the loop.
        const auto end = frame.begin() + static_cast<long>(std::min(at + 4 + n, frame.size()));
        commands.push_back(
            {frame[at], frame[at + 1], Bytes(frame.begin() + static_cast<long>(at + 4), end)});
        at += 4 + n;
    }
    return commands;
}

// Counts all PDUs since the record began, not those after the call, and more than n also satisfies
// it.
bool ScriptedLePeer::wait_pdus(size_t n, std::chrono::milliseconds timeout) const
{
    return testing_board::eventually([&] { return received().size() >= n; },
                                     static_cast<int>(timeout.count()));
}

Bytes encode_le_signal(const LeSignal &command)
{
    const size_t length = command.fields.size() * 2;
    Bytes b{command.code, command.id, static_cast<uint8_t>(length),
            static_cast<uint8_t>(length >> 8)};
    for (uint16_t f : command.fields) {
        b.push_back(static_cast<uint8_t>(f));
        b.push_back(static_cast<uint8_t>(f >> 8));
    }
    return b;
}

// A failure returns a command of zeros without fields. On success error is left as it was, so a
// caller reusing the string clears it first.
LeSignal decode_le_signal(const Bytes &bytes, std::string *error)
{
    const auto fail = [&](const char *what) {
        if (error != nullptr)
            *error = what;
        return LeSignal{};
    };
    if (bytes.size() < 4)
        return fail("shorter than the command header");
    const size_t length = u16(bytes, 2);
    if (length != bytes.size() - 4)
        return fail("length field differs from the data");
    // An even length is what keeps the two-byte reads below inside the data.
    if (length % 2 != 0)
        return fail("odd data length");
    LeSignal c{bytes[0], bytes[1], {}};
    for (size_t at = 4; at < bytes.size(); at += 2)
        c.fields.push_back(u16(bytes, at));
    return c;
}

void ScriptedLeCentral::connect() const
{
    // Subevent 1, status 0, the handle, role 1 (the stack is peripheral) and address type 0
    // (public).
    Bytes event{0x01, 0x00, static_cast<uint8_t>(handle_), static_cast<uint8_t>(handle_ >> 8),
                0x01, 0x00};
    event.insert(event.end(), address_, address_ + 6);
    // Interval, latency and timeout are little-endian pairs, 0x90 0x01 being 400; the last byte is
    // the clock accuracy.
    const Bytes tail{24, 0, 0, 0, 0x90, 0x01, 0x00};
    event.insert(event.end(), tail.begin(), tail.end());
    fake_.inject_event(0x3E, event);
}

std::vector<Bytes> ScriptedLeCentral::att_received()
{
    // PDUs held back by a request arrived earlier than anything unread, so they go first and the
    // order of arrival is kept.
    std::vector<Bytes> out = std::move(held_);
    held_.clear();
    const std::vector<HciRecord> fresh = fake_.records(recordsRead_);
    recordsRead_ += fresh.size();
    std::vector<ScriptedLePeer::Pdu> pdus;
    // The reassembly is a member, so a PDU whose packets fall into two looks is still completed.
    // Framing faults are dropped here; the peer's received can report them.
    for (const HciRecord &r : fresh)
        reassembly_.feed(r, pdus, nullptr);
    for (const ScriptedLePeer::Pdu &pdu : pdus)
        if (pdu.cid == 4)
            out.push_back(pdu.payload);
    return out;
}

// Gives an empty answer when the wait runs out; what was kept meanwhile is still handed on.
Bytes ScriptedLeCentral::request(const Bytes &pdu)
{
    // What the stack sends of its own, as server (notifications, indications) or as client
    // (requests, commands, confirmations), is kept; an answer to an earlier request is stale.
    // Answers are the error response and the other odd opcodes.
    std::vector<Bytes> kept;
    const auto own = [](const Bytes &b) {
        return !b.empty() && ((b[0] & 1) == 0 || b[0] == 0x1B || b[0] == 0x1D);
    };
    // Emptying the backlog before sending is what keeps a late answer from being taken for this
    // request's.
    for (Bytes &b : att_received())
        if (own(b))
            kept.push_back(std::move(b));
    peer_.send(4, pdu, aclSize_);
    Bytes answer;
    // Only the first answer is taken; a further one in the same batch is kept with the stack's own
    // PDUs.
    testing_board::eventually([&] {
        for (Bytes &b : att_received()) {
            if (own(b) || !answer.empty())
                kept.push_back(std::move(b));
            else
                answer = std::move(b);
        }
        return !answer.empty();
    });
    // Set only after the wait, because att_received empties held_ at each poll and would return
    // the kept PDUs again.
    held_ = std::move(kept);
    return answer;
}

void ScriptedLeCentral::command(const Bytes &pdu) const
{
    peer_.send(4, pdu, aclSize_);
}

std::vector<ScriptedLeCentral::Service> ScriptedLeCentral::discover_services()
{
    std::vector<Service> out;
    for (uint32_t start = 1; start <= 0xFFFF;) {
        // Read By Group Type for primary services, 0x2800 in little-endian. An error response, the
        // normal end of the search, fails the opcode check below.
        const Bytes answer = request(att::encode({0x10, {start, 0xFFFF}, {0x00, 0x28}}));
        if (answer.size() < 2 || answer[0] != 0x11)
            break;
        const size_t size = answer[1];
        uint16_t last = 0;
        // An entry is start handle, end handle and UUID: 6 bytes with a 16-bit UUID, 20 with a
        // 128-bit one. The minimum of 4 also keeps a size of 0 from looping forever.
        for (size_t at = 2; size >= 4 && at + size <= answer.size(); at += size) {
            last = u16(answer, at + 2);
            out.push_back({u16(answer, at), last,
                           Bytes(answer.begin() + static_cast<long>(at + 4),
                                 answer.begin() + static_cast<long>(at + size))});
        }
        // An answer without progress ends the search. After a service ending at 9, the next
        // request starts at 10.
        if (last == 0xFFFF || last < start)
            break;
        start = last + 1u;
    }
    return out;
}

std::vector<ScriptedLeCentral::Characteristic>
ScriptedLeCentral::discover_characteristics(uint16_t start, uint16_t end)
{
    std::vector<Characteristic> out;
    // The counter is wider than a handle: after 0xFFFF it becomes 0x10000 and ends the loop
    // instead of wrapping to 0.
    for (uint32_t from = start; from <= end;) {
        const Bytes answer = request(att::encode({0x08, {from, end}, {0x03, 0x28}}));
        if (answer.size() < 2 || answer[0] != 0x09)
            break;
        const size_t size = answer[1];
        uint16_t last = 0;
        // An entry is declaration handle, properties, value handle and UUID, so 7 or 21 bytes. The
        // search goes on after the last declaration, not after its value.
        for (size_t at = 2; size >= 7 && at + size <= answer.size(); at += size) {
            last = u16(answer, at);
            out.push_back({last, u16(answer, at + 3), answer[at + 2],
                           Bytes(answer.begin() + static_cast<long>(at + 5),
                                 answer.begin() + static_cast<long>(at + size))});
        }
        if (last < from)
            break;
        from = last + 1u;
    }
    return out;
}

std::vector<ScriptedLeCentral::Descriptor> ScriptedLeCentral::discover_descriptors(uint16_t start,
                                                                                   uint16_t end)
{
    std::vector<Descriptor> out;
    for (uint32_t from = start; from <= end;) {
        const Bytes answer = request(att::encode({0x04, {from, end}, {}}));
        if (answer.size() < 2 || answer[0] != 0x05)
            break;
        // Format 1 means 16-bit UUIDs, 2 + 2 bytes an entry; any other format is read as 128-bit
        // ones, 2 + 16.
        const size_t size = answer[1] == 1 ? 4 : 18;
        uint16_t last = 0;
        for (size_t at = 2; at + size <= answer.size(); at += size) {
            last = u16(answer, at);
            out.push_back({last, Bytes(answer.begin() + static_cast<long>(at + 2),
                                       answer.begin() + static_cast<long>(at + size))});
        }
        if (last < from)
            break;
        from = last + 1u;
    }
    return out;
}

Bytes advertising_report_event(const std::vector<AdvertisingReport> &reports)
{
    Bytes b{0x3E, 0, 0x02, static_cast<uint8_t>(reports.size())};
    for (const auto &r : reports)
        b.push_back(r.type);
    for (const auto &r : reports)
        b.push_back(r.addressType);
    for (const auto &r : reports)
        b.insert(b.end(), r.address, r.address + 6);
    // A given dataLength changes only this field; the data below is written whole, which lets a
    // test send a report whose length is wrong.
    for (const auto &r : reports)
        b.push_back(static_cast<uint8_t>(r.dataLength < 0 ? r.data.size()
                                                          : static_cast<size_t>(r.dataLength)));
    for (const auto &r : reports)
        b.insert(b.end(), r.data.begin(), r.data.end());
    for (const auto &r : reports)
        b.push_back(static_cast<uint8_t>(r.rssi));
    // The length leaves out the event code and itself: one report with 3 data bytes makes 17 bytes
    // and a length of 15.
    b[1] = static_cast<uint8_t>(b.size() - 2);
    return b;
}

Bytes ad_structure(uint8_t type, const Bytes &value)
{
    // The length counts the type byte too, so a 2-byte value gives 3.
    Bytes b{static_cast<uint8_t>(value.size() + 1), type};
    b.insert(b.end(), value.begin(), value.end());
    return b;
}

void start_le_host()
{
    Bt_ATT_init();
    BLS_Services_Register();
    BLP_GATT_ServerInit();
    BLM_GATT_Service_Init();
    BLM_GATT_Tools_Init();
    BLP_GATT_ClientInit();
    BtL_Init();
}

int start_le_stack(FakeController &fake)
{
    const int id = start_stack_link(fake, UART_BT_RX_RUNNING);
    BtH_Init_ConnTable();
    start_le_host();
    BtHHost.mainState = BTH_MAINST_READY;
    return id;
}

bool open_empty_store()
{
    std::error_code ignored;
    std::filesystem::remove_all(testing_drivers::platform_board().path("/data/azurnroot"), ignored);
    // The settings images in memory are copies of stored objects.
    MemStgs_InitSettingsObjectStatic(MEMSTGS_COMMON_USER);
    for (uint32_t user = 0; user < MEMSTGS_USERS; ++user)
        MemStgs_InitSettingsObjectStatic(user);
    return quendo_init(nullptr) == 1;
}

bool start_le_users(FakeController &fake)
{
    // The store is not touched when the stack did not start.
    if (start_le_stack(fake) < 0 || !open_empty_store())
        return false;
    set_layer_state(1);
    // Release order lets a thread that loads the handler with acquire also see what was written
    // before it.
    __atomic_store_n(&BtHHost.BtHHC.eventHandler, &BtH_Rx_Evt, __ATOMIC_RELEASE);
    fake.script(0x0406, Script::command_status(0));
    BLT_PUM_RegisterUserRecords();
    BLE_User_Init();
    BLE_GAP_Init();
    BLE_SM_Init();
    return true;
}

uint16_t le_link_up(const uint8_t *address, uint16_t handle)
{
    const uint16_t index = BtH_Alloc_Conn(address, BTH_LINK_ACL);
    BtHConnRec &link = BtHConn[index];
    link.linkType = BTH_LINK_ACL;
    link.type = BTH_CTRLR_TYPE_LE;
    link.ConnHnd = handle;
    // Called last, so that L2CAP is given the record with its type and handle already set.
    BtL_Update_Conn(&link);
    return index;
}

void controller_buffers(uint16_t bredr, uint16_t le, uint16_t leLength)
{
    BtH_HC_CTX &hc = BtHHost.BtHHC;
    sup_mutex_lock(&hc.hciMutex);
    hc.aclPktLength = 100;
    hc.aclTotalPkts = bredr;
    hc.lePktLength = leLength;
    hc.leTotalPkts = le;
    sup_mutex_unlock(&hc.hciMutex);
    // Follows the unlock, once all the new sizes and counts are in place.
    BtL_ComputeAclShares();
}

bool commands_delivered(const FakeController &fake)
{
    constexpr uint16_t kReadAdvChannelTxPower = 0x2007;
    // Counted before sending, since the record may already hold this command from an earlier call.
    const size_t before = fake.commands(kReadAdvChannelTxPower).size();
    BtH_LE_ReadAdvChannelTxPower();
    return testing_board::eventually(
        [&] { return fake.commands(kReadAdvChannelTxPower).size() > before; });
}

void completed_packets(uint16_t handle, uint8_t count)
{
    // Number Of Completed Packets: five parameter bytes with one handle entry, its count's high
    // byte 0. The event goes straight into HCI on the caller's thread, not through the fake.
    const uint8_t event[] = {
        0x13,  0x05, 0x01, static_cast<uint8_t>(handle), static_cast<uint8_t>(handle >> 8),
        count, 0};
    BLM_BUF *b = BtK_Buf_AllocEx(sizeof event, 2);
    memcpy(b->b_datap, event, sizeof event);
    b->b_datalen = sizeof event;
    BtH_Rx_Evt(b);
}

} // namespace azurn_testing
