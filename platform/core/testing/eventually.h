// Waits for a condition another thread makes true, polling every millisecond; false when it
// still fails after the time-out. Bounds are for a loaded machine, not for what the code needs.
#pragma once

#include <chrono>
#include <thread>

namespace testing_board
{

template <typename F> bool eventually(F condition, int timeout_ms = 5000)
{
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(timeout_ms);
    while (!condition()) {
        if (std::chrono::steady_clock::now() > deadline)
            return condition();
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
    return true;
}

} // namespace testing_board
