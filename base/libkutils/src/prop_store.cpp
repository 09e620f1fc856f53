/*
 * Keeps a property as a file named after it in the store folder. store_set creates missing folders
 * and replaces the file through a temporary one; store_get reads it back and treats a missing,
 * unreadable or empty file alike. Neither checks the name, so callers run valid_name first.
 */
#include "prop_store.h"

#include "ozl/ozl_file_replace.h"

#include <errno.h>
#include <fcntl.h>
#include <string.h>
#include <sys/stat.h>
#include <unistd.h>

#include <string>

#include "kutils/sys_prop.h"
#include "ozl/ozl_board.h"

namespace kutils
{

namespace
{

std::string prop_path(const char *name)
{
    return ozl::board_path(std::string(SYS_PROP_DIR) + "/" + name);
}

void make_dirs(const std::string &dir)
{
    // Starting at 1 skips the root slash: /a/b/c makes /a, then /a/b, and the last call makes
    // /a/b/c.
    for (size_t pos = 1; (pos = dir.find('/', pos)) != std::string::npos; pos++)
        mkdir(dir.substr(0, pos).c_str(), 0755);
    mkdir(dir.c_str(), 0755);
}

} // namespace

bool valid_name(const char *name)
{
    // Refusing a leading dot also rules out "..".
    return name != nullptr && name[0] != '\0' && name[0] != '.' &&
           strpbrk(name, "/\n") == nullptr && strlen(name) < SYS_PROP_NAME_MAX;
}

int store_get(const char *name, char *value)
{
    value[0] = '\0';
    int fd = open(prop_path(name).c_str(), O_RDONLY | O_CLOEXEC);
    if (fd < 0)
        return 0;
    ssize_t n = read(fd, value, SYS_PROP_VALUE_MAX - 1);
    close(fd);
    if (n <= 0)
        return 0;
    value[n] = '\0';
    return static_cast<int>(n);
}

int store_set(const char *name, const char *value)
{
    std::string path = prop_path(name);
    make_dirs(path.substr(0, path.rfind('/')));
    // Without the daemon several processes may set at once: each writes its own temporary file.
    const std::string temporary = path + ".tmp." + std::to_string(getpid());
    const ozl_file_part part = {value, strlen(value)};
    if (ozl_file_replace(path.c_str(), temporary.c_str(), &part, 1, 0644) != 0)
        return -1;
    return 0;
}

} // namespace kutils
