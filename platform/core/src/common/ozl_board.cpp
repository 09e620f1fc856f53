#include "ozl/ozl_board.h"

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <mutex>

namespace
{

// Never destroyed: threads still running while the process exits resolve paths too.
std::string &root_storage()
{
    static std::string *root = new std::string;
    return *root;
}

std::once_flag env_once;

void read_environment()
{
    const char *env = std::getenv("BOARD_ROOT");
    if (env != nullptr)
        root_storage() = env;
    // A trailing slash would double the separator of every absolute path.
    while (!root_storage().empty() && root_storage().back() == '/')
        root_storage().pop_back();
}

} // namespace

extern "C" const char *ozl_board_root(void)
{
    std::call_once(env_once, read_environment);
    return root_storage().c_str();
}

extern "C" void ozl_board_set_root(const char *root)
{
    std::call_once(env_once, [] {});
    root_storage() = root != nullptr ? root : "";
    while (!root_storage().empty() && root_storage().back() == '/')
        root_storage().pop_back();
}

extern "C" char *ozl_board_path(const char *path, char *out, size_t size)
{
    if (path == nullptr || out == nullptr) {
        errno = EINVAL;
        return nullptr;
    }
    const char *root = path[0] == '/' ? ozl_board_root() : "";
    size_t root_len = std::strlen(root);
    size_t path_len = std::strlen(path);
    if (root_len + path_len + 1 > size) {
        errno = ENAMETOOLONG;
        return nullptr;
    }
    // memmove: out may be the caller's own path buffer.
    std::memmove(out + root_len, path, path_len + 1);
    std::memcpy(out, root, root_len);
    return out;
}

std::string ozl::board_path(std::string_view path)
{
    if (path.empty() || path.front() != '/')
        return std::string(path);
    std::string resolved(ozl_board_root());
    resolved.append(path);
    return resolved;
}
