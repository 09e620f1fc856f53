// The priority map: the whole file kept in memory, searched line by line for a thread name.
#include "ozl/ozl_priority.h"

#include "ozl/ozl_assert.h"
#include "ozl/ozl_board.h"
#include "ozl/sup_dirs.h"
#include "ozl/sup_thread.h"

#include <algorithm>
#include <cctype>
#include <climits>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <sched.h>
#include <unistd.h>

namespace
{

// Null until a load succeeds; a failed reload keeps the previous map, since the pointer is swapped
// only after a full read.
char *priority_map;

const char default_group[] = "others";

// Reads "%d" from [p, end): leading blanks, a sign, digits. False when no digit follows.
bool read_value(const char *&p, const char *end, int32_t *value)
{
    while (p < end && std::isspace(static_cast<unsigned char>(*p)))
        ++p;
    bool negative = false;
    if (p < end && (*p == '-' || *p == '+'))
        negative = *p++ == '-';
    if (p >= end || !std::isdigit(static_cast<unsigned char>(*p)))
        return false;
    long long v = 0;
    while (p < end && std::isdigit(static_cast<unsigned char>(*p))) {
        // Accumulation stops once v passes INT_MAX, so a long run of digits cannot overflow v, yet
        // the remaining digits are still consumed and p ends after the number. The result is then
        // clamped to the int32_t range.
        if (v <= INT_MAX)
            v = v * 10 + (*p - '0');
        ++p;
    }
    if (negative)
        v = -v;
    *value = static_cast<int32_t>(v < INT_MIN ? INT_MIN : (v > INT_MAX ? INT_MAX : v));
    return true;
}

// The part is a slice of the map without a terminator, hence the explicit length. A trailing '*'
// matches by prefix: "rx*" takes "rx" and "rx_main", and a lone "*" takes every name.
bool name_matches(const char *name, const char *part, size_t part_len)
{
    if (part_len > 0 && part[part_len - 1] == '*')
        return std::strncmp(name, part, part_len - 1) == 0;
    return std::strlen(name) == part_len && std::memcmp(name, part, part_len) == 0;
}

int load(const char *path)
{
    char resolved[PATH_MAX];
    int fd = -1;
    if (ozl_board_path(path, resolved, sizeof resolved) != nullptr)
        fd = open(resolved, O_RDONLY | O_CLOEXEC);
    if (fd < 0) {
        OZL_LOG(POS, SUP_LOG_ERR, "prioma : can't open %s\n", path);
        return EINVAL;
    }
    OZL_LOG(POS, SUP_LOG_INFO, "prioma thread system is enabled (%s)\n", path);
    off_t size = lseek(fd, 0, SEEK_END);
    if (size <= 0 || lseek(fd, 0, SEEK_SET) != 0) {
        OZL_LOG(POS, SUP_LOG_ERR, "prioma : empty file %s\n", path);
        close(fd);
        return EINVAL;
    }
    char *text = static_cast<char *>(std::malloc(static_cast<size_t>(size) + 1));
    if (text == nullptr) {
        close(fd);
        return EINVAL;
    }
    if (read(fd, text, static_cast<size_t>(size)) != size) {
        OZL_LOG(POS, SUP_LOG_ERR, "prioma : can't read %s (size = %d)\n", path,
                static_cast<int>(size));
        std::free(text);
        close(fd);
        return EINVAL;
    }
    // The terminator lets the line search use strchr on the whole map.
    text[size] = '\0';
    close(fd);
    std::free(priority_map);
    priority_map = text;
    return 0;
}

} // namespace

extern "C" int ozl_priority_init(void)
{
    char *path = sup_append_default_dir(SUP_DIR_ETC, "/OZL/priority.map");
    if (path == nullptr)
        return EINVAL;
    int ret = load(path);
    std::free(path);
    return ret;
}

// Values from 0 up map to 32 and above; -1 down to -31 map to the band just below, ending at the
// SCHED_RR minimum. With Linux's minimum of 1, -1 gives 31 and -31 gives 1. Anything lower gives
// 0.
extern "C" int32_t ozl_priomaprio_to_prio(int32_t value)
{
    if (value >= 0)
        return value + 32;
    if (value >= -31)
        return value + 31 + sched_get_priority_min(SCHED_RR);
    return 0;
}

// Takes the first line of the form name,value[,group] that matches, so exact names must stand
// before wildcards that cover them. For "rx1", the line "rx*,-5,net" gives priority 27 on Linux
// and group "net". Without a match the caller keeps the lowest priority and the default group. A
// non-null group must have room for SUP_THREAD_GROUP_SIZE bytes.
extern "C" void ozl_priority_set(const char *name, int32_t *priority, char *group)
{
    *priority = SUP_PRIO_LOWEST;
    if (group != nullptr)
        std::memcpy(group, default_group, sizeof default_group);
    if (priority_map == nullptr) {
        OZL_LOG(POS, SUP_LOG_ERR, "prioma : no priority.map\n");
        return;
    }
    // A last line without its newline is never examined.
    for (const char *line = priority_map, *end; (end = std::strchr(line, '\n')) != nullptr;
         line = end + 1) {
        if (line == end || line[0] == '#')
            continue;
        const char *comma = static_cast<const char *>(std::memchr(line, ',', end - line));
        if (comma == nullptr || comma == line)
            continue;
        size_t part_len = static_cast<size_t>(comma - line);
        if (!name_matches(name, line, part_len))
            continue;
        const char *p = comma + 1;
        int32_t value;
        // A matching name with an unreadable value does not end the search; a later line may still
        // apply.
        if (!read_value(p, end, &value))
            continue;
        // The group is the rest of the line, blanks included, cut to fit its buffer. An empty one
        // leaves the default in place.
        if (group != nullptr && p < end && *p == ',') {
            size_t len = std::min(static_cast<size_t>(end - p - 1),
                                  static_cast<size_t>(SUP_THREAD_GROUP_SIZE - 1));
            if (len > 0) {
                std::memcpy(group, p + 1, len);
                group[len] = '\0';
            }
        }
        // The log shows the pattern without its '*'. Lines starting with a comma were skipped
        // above, so part_len is at least 1 here.
        size_t shown = line[part_len - 1] == '*' ? part_len - 1 : part_len;
        OZL_LOG(POS, SUP_LOG_INFO, "prioma changing '%s' task prio to %d using '%.*s'\n", name,
                value, static_cast<int>(shown), line);
        *priority = ozl_priomaprio_to_prio(value);
        return;
    }
    OZL_LOG(POS, SUP_LOG_ERR, "prioma thread \"%s\" is not in priority.map\n", name);
}
