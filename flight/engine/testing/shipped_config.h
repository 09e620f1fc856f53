// The configuration tree that ships with the engine, installed under a board tree's
// /etc/nimbral, so that an engine built in a test reads what the board reads.
#pragma once

#include "board_tree.h"

#include <filesystem>

inline void installShippedConfig(const testing_board::BoardTree &tree)
{
    tree.mkdir("/etc");
    std::filesystem::copy(NIMBRAL_SHIPPED_CONFIG, tree.path("/etc/nimbral"),
                          std::filesystem::copy_options::recursive |
                              std::filesystem::copy_options::overwrite_existing);
}
