// A board tree for code that runs commands: the case runs as an unprivileged user in user,
// mount and network namespaces of its own, and the board ships only the tools it is given. A
// process takes a new user namespace once, and only while it runs no other thread: each case
// runs in a program of its own where the process it began in cannot (fresh_process.h).
#pragma once

#include <gtest/gtest.h>
#include <sched.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <memory>
#include <string>

#include "board_tree.h"
#include "fresh_process.h"

namespace flyer_testing
{

class ShellBoard : public ::testing::Test
{
  protected:
    void SetUp() override
    {
        BOARD_IN_NEW_PROGRAM("private user, mount and network namespaces", take_namespaces);
        tree_ = std::make_unique<testing_board::BoardTree>();
        for (const char *tool : {"sh", "grep", "cut", "uniq", "cat"})
            link_tool(tool);
        tree_->write("/dev/qlog_main", "");
        tree_->write("/data/calls", "");
    }

    static int take_namespaces()
    {
        return unshare(CLONE_NEWUSER | CLONE_NEWNS | CLONE_NEWNET) == 0 ? 0 : errno;
    }

    // The host's harmless tool name, linked into the board's /bin.
    void link_tool(const char *name) const
    {
        tree_->mkdir("/bin");
        std::string target = std::string("/bin/") + name;
        if (access(target.c_str(), X_OK) != 0)
            target = std::string("/usr/bin/") + name;
        ASSERT_EQ(symlink(target.c_str(), tree_->path(std::string("/bin/") + name).c_str()), 0);
    }

    // A stand-in command in the board's /bin: it appends its name and arguments to
    // /data/calls, then runs body.
    void stand_in(const std::string &name, const std::string &body) const
    {
        const std::string path = "/bin/" + name;
        tree_->write(path, "#!/bin/sh\necho \"" + name + " $*\" >> \"$BOARD_ROOT/data/calls\"\n" +
                               body + "\n");
        chmod(tree_->path(path).c_str(), 0755);
    }

    std::string calls() const { return tree_->read("/data/calls"); }

    std::unique_ptr<testing_board::BoardTree> tree_;
};

} // namespace flyer_testing
