// Counts the heap allocations a piece of code makes on the calling thread: every malloc, where
// operator new and Eigen take their storage.
#pragma once

namespace testing_alloc
{

void startCounting();
// The allocations since startCounting.
long stopCounting();

template <typename F> long allocationsDuring(F &&f)
{
    startCounting();
    f();
    return stopCounting();
}

} // namespace testing_alloc
