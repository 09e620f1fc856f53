// The answers the fakes of l2cap_neighbours.h give.
#include "l2cap_neighbours.h"

namespace
{

// Read afresh at each call, so a new set of answers takes effect through the constant tables
// below.
azurn_testing::L2capNeighbours answers;

uint8_t required_level(const uint8_t *)
{
    return answers.rfcommLevel;
}

uint8_t authentication_requirements(const uint8_t *)
{
    return answers.rfcommAuth;
}

uint8_t max_required_level()
{
    return answers.rfcommMax;
}

uint8_t min_required_level()
{
    return answers.rfcommMin;
}

uint16_t find_forbidden(const uint16_t *key)
{
    // Each key element carries one byte, highest first: {0, 0, 0x11, 0x01} becomes 0x1101. The
    // casts keep the shift by 24 out of the sign bit of int.
    const uint32_t id = static_cast<uint32_t>(key[0]) << 24 | static_cast<uint32_t>(key[1]) << 16 |
                        static_cast<uint32_t>(key[2]) << 8 | key[3];
    // 0 is the index of the one forbidden entry, 0xFFFF means not found. A forbiddenService of 0
    // forbids nothing, not even an all-zero key.
    return answers.forbiddenService != 0 && id == answers.forbiddenService ? 0 : 0xFFFF;
}

} // namespace

namespace azurn_testing
{

const BTL_UL_SECURITY kNeighbourUlSecurity = {required_level, authentication_requirements,
                                              max_required_level, min_required_level};
const BTL_FORBIDDEN_SERVICES kNeighbourForbiddenServices = {find_forbidden};

void set_l2cap_neighbours(const L2capNeighbours &a)
{
    answers = a;
}

const L2capNeighbours &l2cap_neighbours()
{
    return answers;
}

} // namespace azurn_testing
