#include "state_blocks.h"

namespace Mirel
{

namespace
{

StateBlocks *handedOver = nullptr;

} // namespace

StateBlocks *stateBlocks()
{
    return handedOver;
}

void setStateBlocks(StateBlocks *blocks)
{
    handedOver = blocks;
}

} // namespace Mirel
