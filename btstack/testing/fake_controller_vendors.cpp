#include "fake_controller_vendors.h"

namespace azurn_testing
{

void vendor_personality(FakeController &fake, uint16_t manufacturer, std::initializer_list<uint16_t> opcodes)
{
    fake.set_manufacturer(manufacturer);
    for (uint16_t opcode : opcodes)
        fake.script(opcode, Script::complete());
}

void ericsson_personality(FakeController &fake, uint16_t manufacturer)
{
    vendor_personality(fake, manufacturer, {0xFC2E, 0xFC22, 0xFC04, 0xFC09, 0xFCF2, 0xFC47, 0xFC1D});
}

} // namespace azurn_testing
