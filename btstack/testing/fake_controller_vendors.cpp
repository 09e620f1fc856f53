/*
 * Makes a fake controller behave like one vendor's chip: a personality sets the manufacturer
 * number, gives a fixed list of vendor commands a bare success, then scripts singly the commands
 * whose answer carries data or brings a vendor event. The lists and the single scripts share no
 * opcode, so neither overrides the other. Infineon's events come from such a script or, unasked,
 * from infineon_announce. Afterwards commands_until_generic reads back what the stack sent.
 */
#include "fake_controller_vendors.h"

#include <algorithm>

namespace azurn_testing
{

void vendor_personality(FakeController &fake, uint16_t manufacturer,
                        std::initializer_list<uint16_t> opcodes)
{
    fake.set_manufacturer(manufacturer);
    for (uint16_t opcode : opcodes)
        fake.script(opcode, Script::complete());
}

std::vector<uint16_t> commands_until_generic(const FakeController &fake, uint16_t from)
{
    // Both searches run over this one copy, so their iterators belong together. If `from` was not
    // received the result is empty; if 0x0C23 does not follow, it runs to the last command.
    const std::vector<uint16_t> all = fake.commands();
    auto first = std::find(all.begin(), all.end(), from);
    return {first, std::find(first, all.end(), uint16_t{0x0C23})};
}

void ericsson_personality(FakeController &fake, uint16_t manufacturer)
{
    vendor_personality(fake, manufacturer,
                       {0xFC2E, 0xFC22, 0xFC04, 0xFC09, 0xFCF2, 0xFC47, 0xFC1D});
}

namespace
{

// Command Complete, then the vendor event that reports the work done.
Script completed_by_event(uint8_t code, const InfineonOptions &options)
{
    // Copied out of options because the handler runs later, when a defaulted options argument no
    // longer exists.
    const bool silent = options.silent;
    const uint8_t status = options.eventStatus;
    return Script::handle([code, silent, status](FakeController &f, const HciCommand &cmd) {
        f.complete(cmd.opcode, 0);
        if (!silent)
            f.inject_event(0xFF, {code, status});
    });
}

} // namespace

void infineon_personality(FakeController &fake, const InfineonOptions &options)
{
    vendor_personality(fake, 9, {0xFC11, 0xFC89, 0xFC8E, 0xFC04});
    fake.script(0xFC05,
                Script::complete({0x01, 0x02, options.chip, 0x04, 0x05, 0x06, 0x07, 0x08, 0x09}));
    fake.script(0xFC30, Script::complete(options.bdData));
    fake.script(0xFC06, completed_by_event(18, options));
    fake.script(0xFC2F, completed_by_event(25, options));
}

void ti_personality(FakeController &fake, const TiOptions &options)
{
    vendor_personality(fake, 13, {0xFF36, 0xFC06, 0xFD06, 0xFF01, 0xFD55});
    fake.script(0xFE1F, Script::complete(options.systemStatus));
    fake.script(0xFF22, Script::complete(options.patchVersion));
}

void marvell_personality(FakeController &fake, const MarvellOptions &options)
{
    vendor_personality(fake, 72, {0xFC22, 0xFC61, 0xFC4E, 0xFC02, 0xFC01, 0xFC09, 0xFC07, 0xFC1D});
    fake.script(0xFC0F, Script::complete(options.fwRevision));
    fake.script(0xFC60, Script::complete(options.calibration));
}

void infineon_announce(FakeController &fake, uint8_t code)
{
    if (code == 0)
        fake.inject_event(0xFF, {0x00});
    else
        fake.inject_event(0xFF, {code, 0x00});
}

} // namespace azurn_testing
