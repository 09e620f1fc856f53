// The board build's tests run under a user-mode emulator of the board's CPU, which lacks some
// system facilities. A case that needs one skips there, naming it; on a real CPU nothing skips.
// The emulator command of the board build announces itself in BOARD_EMULATOR.
#pragma once

#include <gtest/gtest.h>

#include <cstdlib>

namespace testing_board
{

// The emulator's name, or null on a real CPU.
inline const char *emulator()
{
    return std::getenv("BOARD_EMULATOR");
}

// What qemu-user cannot do for a board program.
inline constexpr const char *no_termios2 = "the termios2 line ioctls (TCGETS2, TCSETS2)";
inline constexpr const char *no_board_exec =
    "starting a board program from a board program (the death test's re-run, a spawned program)";

} // namespace testing_board

// Skips the current case under an emulator that lacks the facility.
#define BOARD_SKIP_UNDER_EMULATOR(facility)                                                        \
    do {                                                                                           \
        if (const char *board_emulator = testing_board::emulator())                                \
            GTEST_SKIP() << board_emulator << " lacks " << (facility);                             \
    } while (0)
