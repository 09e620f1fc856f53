// The phone's radio, for the BLE relay on an H4 line of its own: serves the fake controller at
// "<DIR>/hci.sock" (its line "unix:<DIR>/hci.sock" is the first line printed), and once the relay
// advertises, connects the scripted LE central as the phone, exchanges the MTU, discovers the
// command services and subscribes to every notification ("ready" is printed). Then each loopback
// frame of a datagram received on 127.0.0.1:LISTEN becomes a write of its characteristic
// {type, sequence, command}, and each notification a datagram of one frame sent to
// 127.0.0.1:APP. Once the relay advertises, "address " and the relay's own address with its kind
// are printed. The relay's Disconnect of the phone ends the link as a controller ends it. With
// --capture FILE the line's HCI traffic goes into FILE as a btsnoop capture.
// SIGINT or SIGTERM ends it. With --csr the controller is a CSR part, which
// restarts after the stack's warm reset ("restarted" is printed once the stack has reset it
// again); otherwise its manufacturer is one no driver claims.
#include "fake_controller_csr.h"
#include "le_peer.h"
#include "link_end.h"
#include "loopback_frame.h"
#include "radio_capture.h"
#include "relay_address.h"
#include "relay_database.h"
#include "att_codec.h"
#include "bt_hci_csr.h"
#include "udp_peer.h"

#include "ozl/ozl_board.h"

#include <signal.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <map>
#include <memory>
#include <string>

namespace
{

using azurn_testing::Bytes;
namespace att = azurn_testing::att;

constexpr uint16_t kPhoneHandle = 0x0040;
constexpr uint8_t kPhoneAddress[6] = {0x31, 0x32, 0x33, 0x34, 0x35, 0x76};

volatile sig_atomic_t stopping = 0;

void on_signal(int)
{
    stopping = 1;
}

struct Handles {
    std::map<uint8_t, uint16_t> write;  // buffer id -> value handle
    std::map<uint16_t, uint8_t> notify; // value handle -> buffer id
};

// The command services as the phone finds them; every notification subscribed.
bool discover(azurn_testing::ScriptedLeCentral &phone, Handles &h)
{
    for (const auto &s : phone.discover_services()) {
        const bool writes = s.uuid == azurn_testing::relay_uuid_bytes(0xFA00);
        const bool notifies = s.uuid == azurn_testing::relay_uuid_bytes(0xFB00);
        if (!writes && !notifies)
            continue;
        for (const auto &c : phone.discover_characteristics(s.start, s.end))
            for (uint8_t i = 0; i < 32; ++i) {
                if (writes &&
                    c.uuid == azurn_testing::relay_uuid_bytes(static_cast<uint16_t>(0xFA00 + i)))
                    h.write[i] = c.value;
                if (notifies &&
                    c.uuid == azurn_testing::relay_uuid_bytes(static_cast<uint16_t>(0xFB00 + i)))
                    h.notify[c.value] = i;
            }
        if (notifies)
            for (const auto &d : phone.discover_descriptors(s.start, s.end))
                if (d.uuid == Bytes{0x02, 0x29} &&
                    phone.request(att::encode({0x12, {d.handle}, {0x01, 0x00}})) != Bytes{0x13})
                    return false;
    }
    if (h.write.size() != 32 || h.notify.size() != 32)
        std::fprintf(stderr, "sim-h4-phone: %zu write and %zu notify characteristics found\n",
                     h.write.size(), h.notify.size());
    return h.write.size() == 32 && h.notify.size() == 32;
}

// A CSR part is silent after the warm reset until it has restarted; the stack hears the
// restart only once its line is back at speed, so it is told again each second until the stack
// resets the controller.
class CsrRestart
{
  public:
    CsrRestart(azurn_testing::FakeController &fake, bool csr) : fake_(fake)
    {
        if (csr)
            csr_ = std::make_unique<azurn_testing::FakeCsr>(fake);
    }
    void poll()
    {
        if (csr_ == nullptr || done_)
            return;
        if (resets_ < 0) {
            for (const auto &m : csr_->messages())
                if (m.varId == CSR_VARID_WARM_RESET)
                    resets_ = static_cast<int>(fake_.commands(0x0C03).size());
            return;
        }
        if (static_cast<int>(fake_.commands(0x0C03).size()) > resets_) {
            done_ = true;
            std::printf("restarted\n");
            std::fflush(stdout);
            return;
        }
        const auto now = std::chrono::steady_clock::now();
        if (now >= next_) {
            csr_->restarted();
            next_ = now + std::chrono::seconds(1);
        }
    }

  private:
    azurn_testing::FakeController &fake_;
    std::unique_ptr<azurn_testing::FakeCsr> csr_;
    int resets_ = -1; // the resets before the warm reset; -1 until it came
    bool done_ = false;
    std::chrono::steady_clock::time_point next_ =
        std::chrono::steady_clock::now() + std::chrono::milliseconds(200);
};

// The enabling of advertising, answered: from then on the relay is connectable.
bool advertising_answered(const azurn_testing::FakeController &fake, CsrRestart &csr)
{
    using azurn_testing::HciRecord;
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(120);
    while (std::chrono::steady_clock::now() < deadline && stopping == 0) {
        csr.poll();
        bool enabled = false;
        for (const HciRecord &r : fake.records()) {
            if (r.kind == HciRecord::Kind::Command && r.opcode == 0x200A && r.bytes.size() >= 5)
                enabled = r.bytes[4] == 1;
            else if (enabled && r.kind == HciRecord::Kind::Event && r.bytes.size() >= 6 &&
                     r.bytes[1] == 0x0E && r.bytes[4] == 0x0A && r.bytes[5] == 0x20)
                return true;
        }
        usleep(10000);
    }
    return false;
}

int usage()
{
    std::fprintf(stderr, "usage: sim-h4-phone --dir DIR [--listen PORT] [--app PORT] "
                         "[--capture FILE] [--csr]\n");
    return 2;
}

} // namespace

int main(int argc, char **argv)
{
    std::string dir, capture_path;
    uint16_t listen_port = 5000, app_port = 5001;
    bool csr = false;
    for (int i = 1; i < argc; i += 2) {
        const std::string option = argv[i];
        if (option == "--csr") {
            csr = true;
            --i;
        } else if (i + 1 == argc)
            return usage();
        else if (option == "--dir")
            dir = argv[i + 1];
        else if (option == "--listen")
            listen_port = static_cast<uint16_t>(std::atoi(argv[i + 1]));
        else if (option == "--app")
            app_port = static_cast<uint16_t>(std::atoi(argv[i + 1]));
        else if (option == "--capture")
            capture_path = argv[i + 1];
        else
            return usage();
    }
    if (dir.empty())
        return usage();
    signal(SIGINT, on_signal);
    signal(SIGTERM, on_signal);

    azurn_testing::FakeController fake(dir);
    sim_h4::answer_disconnect(fake, kPhoneHandle);
    std::unique_ptr<sim_h4::RadioCapture> capture;
    if (!capture_path.empty()) {
        // A host path, whatever board root the radio inherited.
        ozl_board_set_root(nullptr);
        capture = std::make_unique<sim_h4::RadioCapture>(fake, capture_path);
        if (!capture->open()) {
            std::fprintf(stderr, "sim-h4-phone: cannot write the capture %s\n",
                         capture_path.c_str());
            return 1;
        }
    }
    CsrRestart restart(fake, csr);
    std::printf("%s\n", fake.line().c_str());
    std::fflush(stdout);
    if (!fake.wait_connected(std::chrono::seconds(60))) {
        std::fprintf(stderr, "sim-h4-phone: no stack on the line\n");
        return 1;
    }
    if (!advertising_answered(fake, restart)) {
        std::fprintf(stderr, "sim-h4-phone: the relay never advertised\n");
        return 1;
    }
    const std::string address = sim_h4::relay_address(fake.records());
    std::printf("address %s\n", address.empty() ? "unknown" : address.c_str());
    std::fflush(stdout);
    azurn_testing::ScriptedLeCentral phone(fake, kPhoneHandle, kPhoneAddress);
    phone.connect();
    Handles handles;
    if (phone.request(att::encode({0x02, {517}, {}})).empty()) {
        std::fprintf(stderr, "sim-h4-phone: no answer to the MTU exchange\n");
        return 1;
    }
    if (!discover(phone, handles)) {
        std::fprintf(stderr, "sim-h4-phone: the relay's command services were not found\n");
        return 1;
    }
    qxnetwork_testing::UdpPeer application(listen_port, app_port);
    if (!application.bound()) {
        std::fprintf(stderr, "sim-h4-phone: port %u is taken\n", listen_port);
        return 1;
    }
    std::printf("ready\n");
    std::fflush(stdout);

    while (stopping == 0) {
        const auto datagram = application.next(5, false);
        if (datagram) {
            const uint8_t *cursor = datagram->data();
            int32_t remaining =
                static_cast<int32_t>(std::min<size_t>(datagram->size(), NETWORK_DATAGRAM_MAX));
            NETWORK_frame_t f;
            while (APP_UDP_parse_data(&f, &cursor, &remaining) == APP_UDP_PARSE_FRAME) {
                const auto w = handles.write.find(f.id);
                if (w == handles.write.end())
                    continue;
                Bytes value = {f.type, f.seq};
                value.insert(value.end(), f.data, f.data + (f.size - NETWORK_FRAME_HEADER_SIZE));
                phone.command(att::encode({0x52, {w->second}, value}));
            }
        }
        for (const Bytes &pdu : phone.att_received()) {
            if (pdu.size() < 5 || pdu[0] != 0x1B)
                continue;
            const auto n = handles.notify.find(static_cast<uint16_t>(pdu[1] | pdu[2] << 8));
            if (n != handles.notify.end())
                application.send(qxnetwork_testing::frame(pdu[3], n->second, pdu[4],
                                                          Bytes(pdu.begin() + 5, pdu.end())));
        }
    }
    return 0;
}
