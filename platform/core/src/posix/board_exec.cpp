// Board programs run from the board tree, finding their commands there too.
#include "ozl/ozl_board.h"

#include <cerrno>
#include <climits>
#include <cstring>
#include <unistd.h>

#include <string>
#include <vector>

extern char **environ;

// A root of "/b" gives "/b/sbin:/b/bin:/b/usr/sbin:/b/usr/bin"; an empty result means that PATH
// stays as inherited.
std::string ozl::board_search_path()
{
    const std::string root = ozl_board_root();
    if (root.empty())
        return {};
    return root + "/sbin:" + root + "/bin:" + root + "/usr/sbin:" + root + "/usr/bin";
}

ozl::BoardEnvironment::BoardEnvironment()
{
    const std::string search = board_search_path();
    for (char **e = environ; *e != nullptr; e++)
        if (search.empty() || std::strncmp(*e, "PATH=", 5) != 0)
            strings_.emplace_back(*e);
    if (!search.empty())
        strings_.push_back("PATH=" + search);
    // Pointers are taken only once strings_ is complete, because growing the vector can move the
    // characters of short strings and leave earlier pointers dangling.
    for (std::string &s : strings_)
        pointers_.push_back(s.data());
    pointers_.push_back(nullptr);
}

extern "C" int ozl_board_execv(const char *path, char *const argv[])
{
    char resolved[PATH_MAX];
    if (ozl_board_path(path, resolved, sizeof resolved) == nullptr)
        return -1;
    if (ozl_board_root()[0] == '\0')
        return execv(resolved, argv);
    // Built only under a board root, and kept alive on the stack until execve replaces the process
    // or fails.
    const ozl::BoardEnvironment environment;
    return execve(resolved, argv, environment.envp());
}
