// The answers the fakes of l2cap_neighbours.h give.
#include "l2cap_neighbours.h"

namespace
{
azurn_testing::L2capNeighbours answers;
} // namespace

namespace azurn_testing
{

void set_l2cap_neighbours(const L2capNeighbours &a)
{
    answers = a;
}

const L2capNeighbours &l2cap_neighbours()
{
    return answers;
}

} // namespace azurn_testing
