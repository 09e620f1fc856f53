/*
 * Opens a pseudo-terminal master, unlocks its slave and links the slave into a board tree, so that
 * code under test opens it by a board name while the test holds the other end. Line settings are
 * read back by running stty on the slave.
 */
#include "pseudo_terminal.h"

#include <cstdio>
#include <cstdlib>
#include <fcntl.h>
#include <sstream>
#include <stdexcept>
#include <unistd.h>

namespace testing_drivers
{

PseudoTerminal::PseudoTerminal(const testing_board::BoardTree &tree)
{
    master_ = posix_openpt(O_RDWR | O_NOCTTY);
    if (master_ < 0 || grantpt(master_) != 0 || unlockpt(master_) != 0)
        throw std::runtime_error("no pseudo-terminal");
    slave_ = ptsname(master_);
    // Keeps the last part of the slave's path: /dev/pts/7 becomes /dev/ttyPTY7.
    name_ = "/dev/ttyPTY" + slave_.substr(slave_.rfind('/') + 1);
    tree.mkdir("/dev");
    const std::string link = tree.path(name_);
    // symlink does not overwrite, so a link left under this name must go first.
    unlink(link.c_str());
    if (symlink(slave_.c_str(), link.c_str()) != 0)
        throw std::runtime_error("cannot link the pseudo-terminal");
}

PseudoTerminal::~PseudoTerminal()
{
    close_master();
}

void PseudoTerminal::close_master()
{
    if (master_ >= 0)
        close(master_);
    // Lets the destructor call this again after a test has closed the master.
    master_ = -1;
}

std::string PseudoTerminal::stty() const
{
    std::string out;
    FILE *p = popen(("stty -a -F " + slave_).c_str(), "r");
    if (p == nullptr)
        return out;
    char buf[512];
    size_t n;
    while ((n = fread(buf, 1, sizeof buf, p)) > 0)
        out.append(buf, n);
    pclose(p);
    return out;
}

bool PseudoTerminal::has_flag(const std::string &flag) const
{
    std::istringstream words(stty());
    std::string word;
    while (words >> word)
        if (word == flag || word == flag + ";")
            return true;
    return false;
}

} // namespace testing_drivers
