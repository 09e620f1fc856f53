// A pseudo-terminal for serial line tests: the line opens its slave under a board name
// linked into a board tree, the test plays the far end on the master.
#pragma once

#include "board_tree.h"

#include <string>

namespace testing_drivers
{

class PseudoTerminal
{
  public:
    explicit PseudoTerminal(const testing_board::BoardTree &tree);
    ~PseudoTerminal();
    PseudoTerminal(const PseudoTerminal &) = delete;
    PseudoTerminal &operator=(const PseudoTerminal &) = delete;

    // The board path the line opens ("/dev/ttyPTY<n>").
    const char *name() const { return name_.c_str(); }
    const std::string &slave() const { return slave_; }
    int master() const { return master_; }
    void close_master();
    // "stty -a" of the slave.
    std::string stty() const;
    // Whether stty lists the flag ("crtscts", "-parenb", ...).
    bool has_flag(const std::string &flag) const;

  private:
    int master_ = -1;
    std::string slave_;
    std::string name_;
};

} // namespace testing_drivers
