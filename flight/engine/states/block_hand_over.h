// How the states get the managers' blocks: the engine manager gathers them once it has built the
// three managers, and hands them over before the state machines start.
#pragma once

namespace Mirel
{

struct StateBlocks;

// The blocks of the three managers, gathered once; defined with the managers, which must exist.
StateBlocks *managerBlocks();
// Null until the managers have handed their blocks over.
StateBlocks *stateBlocks();
// Called once on the thread that builds the engine, before the state machines start.
void setStateBlocks(StateBlocks *blocks);

} // namespace Mirel
