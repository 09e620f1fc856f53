// For tests that change the board between cases in one process: the identity idy_init decided
// is undecided again, so that the next idy_init reads the board's properties afresh.
#pragma once

namespace iddy_testing
{

void forget_identity();

} // namespace iddy_testing
