/*
 * Scripts a fake with plain answers for the vendor opcodes and, for the legacy download, adds a
 * raw byte exchange that the mini-driver request opens and the raw hook acknowledges.
 */
#include "fake_controller_broadcom.h"

#include <algorithm>

namespace azurn_testing
{

namespace
{

constexpr uint16_t kLoadingMiniDrv = 0xFC2E;
const uint16_t kVendorCommands[] = {
    0xFC01, 0xFC0A, 0xFC0B, 0xFC15, 0xFC18, 0xFC1C, 0xFC1D, 0xFC1E, 0xFC1F, 0xFC22, 0xFC23,
    0xFC26, 0xFC27, 0xFC28, 0xFC29, 0xFC2E, 0xFC40, 0xFC41, 0xFC48, 0xFC4A, 0xFC4B, 0xFC4C,
    0xFC4E, 0xFC51, 0xFC52, 0xFC57, 0xFC6D, 0xFC7E, 0xFCBB, 0xFCD7, 0xFD02,
};

} // namespace

void become_broadcom(FakeController &fake, BroadcomOptions options)
{
    fake.set_manufacturer(15);
    for (uint16_t opcode : kVendorCommands)
        fake.script(opcode, Script::complete());
    if (!options.legacy)
        return;
    // Must follow the loop above, whose plain answer for this opcode it replaces.
    fake.script(kLoadingMiniDrv, Script::handle([](FakeController &f, const HciCommand &cmd) {
                    f.complete(cmd.opcode, 0);
                    f.inject({'4', '1'});
                }));
    const uint8_t ack = options.patchAck;
    // Lines carry hex digits only: each ':' or '@' starts one.
    fake.on_raw([ack](FakeController &f, const Bytes &bytes) {
        // Counting start characters acknowledges a line split over several reads just once, at its
        // start. For a stretch holding both kinds, the '.' answers go first.
        for (auto n = std::count(bytes.begin(), bytes.end(), ':'); n > 0; --n)
            f.inject({'.'});
        for (auto n = std::count(bytes.begin(), bytes.end(), '@'); n > 0; --n)
            f.inject({'o', 'k', ack});
    });
}

} // namespace azurn_testing
