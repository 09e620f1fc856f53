// Counts every heap allocation of the program (operator new and malloc alike, Eigen taking its
// storage from malloc) while counting is on. Not for sanitizer builds, whose runtime owns malloc.
#pragma once

namespace heap_counter
{

void start();
// The allocations since start.
long stop();

} // namespace heap_counter
