// Board programs run from the board tree, finding their commands there too.
#include "ozl/ozl_board.h"

#include <cerrno>
#include <climits>
#include <cstring>
#include <unistd.h>

#include <string>
#include <vector>

extern char **environ;

std::string ozl::board_search_path()
{
    const std::string root = ozl_board_root();
    if (root.empty())
        return {};
    return root + "/sbin:" + root + "/bin:" + root + "/usr/sbin:" + root + "/usr/bin";
}

std::vector<std::string> ozl::board_environment()
{
    const std::string search = board_search_path();
    std::vector<std::string> strings;
    for (char **e = environ; *e != nullptr; e++)
        if (search.empty() || std::strncmp(*e, "PATH=", 5) != 0)
            strings.emplace_back(*e);
    if (!search.empty())
        strings.push_back("PATH=" + search);
    return strings;
}

extern "C" int ozl_board_execv(const char *path, char *const argv[])
{
    char resolved[PATH_MAX];
    if (ozl_board_path(path, resolved, sizeof resolved) == nullptr)
        return -1;
    if (ozl_board_root()[0] == '\0')
        return execv(resolved, argv);
    std::vector<std::string> strings = ozl::board_environment();
    std::vector<char *> envp;
    for (std::string &s : strings)
        envp.push_back(s.data());
    envp.push_back(nullptr);
    return execve(resolved, argv, envp.data());
}
