/*
 * Plays a BCCMD peer on a fake through three hooks that share one locked state with the test. The
 * raw hook gathers bytes until the synchronisation pattern appears, which unlocks the HCI Reset
 * handler. The vendor handler decodes and logs each message, then echoes it with the chosen
 * status, build or features laid over it. The hooks hold the state weakly, so they stay installed
 * but do nothing once the FakeCsr is gone.
 */
#include "fake_controller_csr.h"

#include <algorithm>

namespace azurn_testing
{

namespace
{

constexpr uint16_t kVendorCommand = 0xFC00;
constexpr uint8_t kBccmd = 0xC2;
constexpr uint16_t kGetResp = 1;
constexpr uint16_t kBuildId = 0x2819;
constexpr uint16_t kPs = 0x7003;
constexpr uint16_t kWarmReset = 0x4002;
const Bytes kFastSync = {0x81, 0x70, 0x51, 0x1F, 0x68, 0x34, 0x91, 0x80, 0xD9, 0x8F, 0x48, 0x34};

// Little-endian: bytes 0x19, 0x28 give 0x2819. A field cut off by the end of the buffer reads as
// 0.
uint16_t u16(const Bytes &b, size_t at)
{
    return at + 1 < b.size() ? static_cast<uint16_t>(b[at] | (b[at + 1] << 8)) : 0;
}

void put16(Bytes &out, uint16_t v)
{
    out.push_back(static_cast<uint8_t>(v));
    out.push_back(static_cast<uint8_t>(v >> 8));
}

} // namespace

Bccmd decode_bccmd(const Bytes &params)
{
    Bccmd m;
    if (params.empty())
        return m;
    m.channel = params[0];
    m.bytes = params.size() - 1;
    m.type = u16(params, 1);
    m.words = u16(params, 3);
    m.sequence = u16(params, 5);
    m.varId = u16(params, 7);
    m.status = u16(params, 9);
    // The length field counts the five header words too, so 9 announces 4 payload words, at
    // offsets 11 to 17. Adding 5 to i, not subtracting it from words, keeps lengths under 5 from
    // wrapping. Truncated parameters end the payload early.
    for (size_t i = 0; i + 5 < m.words && 11 + 2 * i + 1 < params.size(); ++i)
        m.payload.push_back(u16(params, 11 + 2 * i));
    return m;
}

Bytes bccmd_event(uint8_t channel, uint16_t type, uint16_t sequence, uint16_t varId,
                  uint16_t status, const std::vector<uint16_t> &payload)
{
    Bytes p{channel};
    put16(p, type);
    put16(p, static_cast<uint16_t>(payload.size() + 5));
    put16(p, sequence);
    put16(p, varId);
    put16(p, status);
    for (uint16_t w : payload)
        put16(p, w);
    return p;
}

struct FakeCsr::State {
    CsrOptions options;
    mutable std::mutex lock;
    bool synced = false;
    Bytes raw;
    std::map<uint16_t, uint16_t> statuses;
    std::vector<Bccmd> messages;
};

FakeCsr::FakeCsr(FakeController &fake, CsrOptions options)
    : state_(std::make_shared<State>()), fake_(fake)
{
    state_->options = options;
    fake.set_manufacturer(10);
    std::weak_ptr<State> weak = state_;
    fake.script(0x0C03, Script::handle([weak](FakeController &f, const HciCommand &cmd) {
                    auto s = weak.lock();
                    if (!s)
                        return;
                    // Copied out under the lock so that the answer is sent after its release.
                    bool answer;
                    {
                        std::lock_guard<std::mutex> guard(s->lock);
                        answer = s->synced || s->options.inH4;
                    }
                    if (answer)
                        f.complete(cmd.opcode, 0);
                }));
    fake.on_raw([weak](FakeController &f, const Bytes &bytes) {
        auto s = weak.lock();
        if (!s)
            return;
        std::lock_guard<std::mutex> guard(s->lock);
        // Kept across calls because the pattern may arrive in pieces; synced limits the answer to
        // the first match.
        s->raw.insert(s->raw.end(), bytes.begin(), bytes.end());
        if (!s->synced && std::search(s->raw.begin(), s->raw.end(), kFastSync.begin(),
                                      kFastSync.end()) != s->raw.end()) {
            s->synced = true;
            f.command_status(0x0000, 0);
        }
    });
    fake.script(
        kVendorCommand, Script::handle([weak](FakeController &f, const HciCommand &cmd) {
            auto s = weak.lock();
            if (!s)
                return;
            const Bccmd m = decode_bccmd(cmd.params);
            std::vector<uint16_t> payload = m.payload;
            uint16_t status = 0;
            {
                std::lock_guard<std::mutex> guard(s->lock);
                s->messages.push_back(m);
                auto found = s->statuses.find(m.varId);
                if (found != s->statuses.end())
                    status = found->second;
                // Logged above first, so the test still sees messages that get no answer.
                if (m.channel != kBccmd || m.varId == kWarmReset)
                    return;
                if (m.varId == kBuildId && !payload.empty())
                    payload[0] = s->options.build;
                // The four feature words replace payload words 3 to 6, hence the minimum of seven.
                if (m.varId == kPs && m.type == 0 && payload.size() >= 7 && payload[0] == 0x00EF)
                    std::copy(s->options.lmpFeatures.begin(), s->options.lmpFeatures.end(),
                              payload.begin() + 3);
            }
            // The response has the request's size.
            Bytes params = bccmd_event(kBccmd, kGetResp, m.sequence, m.varId, status, payload);
            // A request of 20 bytes announcing 5 words decodes to no payload, so its 11-byte
            // response is padded to 20. The request's own length field is then put back over the
            // computed one.
            params.resize(std::max(params.size(), cmd.params.size()), 0);
            params[3] = static_cast<uint8_t>(m.words);
            params[4] = static_cast<uint8_t>(m.words >> 8);
            f.inject_event(0xFF, params);
        }));
}

void FakeCsr::set_status(uint16_t varId, uint16_t status)
{
    std::lock_guard<std::mutex> guard(state_->lock);
    state_->statuses[varId] = status;
}

void FakeCsr::restarted()
{
    // The synced flag stays set, so a later HCI Reset is answered without a new synchronisation.
    fake_.complete(0x0000, 0, {}, 1);
    fake_.inject_event(0xFF, {0x00});
}

std::vector<Bccmd> FakeCsr::messages() const
{
    std::lock_guard<std::mutex> guard(state_->lock);
    return state_->messages;
}

} // namespace azurn_testing
