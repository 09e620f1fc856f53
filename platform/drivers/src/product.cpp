/*
 * Looks up two fields of /proc/cpuinfo, the revision number and the hardware name. Each query
 * opens the file, has LineReader cut it into lines, stops at the first usable match and closes it
 * again. Nothing is cached between calls.
 */
#include "ozl/ozl_product.h"

#include "ozl/ozl_dev.h"

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <sys/types.h>

namespace
{

const char cpuinfo_path[] = "/proc/cpuinfo";

// Reads a file of the board line by line as fgets does: a line longer than the buffer comes
// in several pieces.
class LineReader
{
  public:
    explicit LineReader(int fd) : fd_(fd) {}

    // Fills line (size bytes, terminated) with the next line or piece; false at the end.
    bool next(char *line, size_t size)
    {
        size_t n = 0;
        // Keeps one byte for the terminator: with a 128-byte buffer a 200-character line comes as
        // 127 characters, then 73.
        while (n + 1 < size) {
            if (at_ == end_ && !fill())
                break;
            char c = buf_[at_++];
            line[n++] = c;
            if (c == '\n')
                break;
        }
        line[n] = '\0';
        return n > 0;
    }

  private:
    bool fill()
    {
        ssize_t got;
        do {
            got = ozl_dev_read(fd_, buf_, sizeof buf_);
        } while (got < 0 && errno == EINTR);
        at_ = 0;
        // A read error ends the input just as the end of the file does.
        end_ = got > 0 ? static_cast<size_t>(got) : 0;
        return end_ > 0;
    }

    int fd_;
    char buf_[1024];
    size_t at_ = 0;
    size_t end_ = 0;
};

} // namespace

extern "C" unsigned int get_product_revision(void)
{
    int fd = ozl_dev_open(cpuinfo_path, O_RDONLY);
    if (fd < 0)
        return 0;
    LineReader reader(fd);
    unsigned int revision = 0;
    char line[128];
    while (reader.next(line, sizeof line)) {
        if (std::strncmp(line, "Revision", 8) != 0)
            continue;
        const char *colon = std::strchr(line, ':');
        if (colon == nullptr)
            continue;
        const char *value = colon + 1;
        // For a line ending in ": 1a2b" this steps over the blank to 1a2b, read as hexadecimal
        // 0x1a2b. The test keeps a line that ends at the colon from being read past its
        // terminator.
        if (*value != '\0')
            ++value; // the value starts two characters after the colon
        revision = static_cast<unsigned int>(std::strtoul(value, nullptr, 16));
        break;
    }
    ozl_dev_close(fd);
    return revision;
}

extern "C" int get_product_name(char *buf, size_t size)
{
    if (buf == nullptr || size == 0)
        return -EINVAL;
    int fd = ozl_dev_open(cpuinfo_path, O_RDONLY);
    if (fd < 0)
        return -errno;
    static const char key[] = "Hardware\t: ";
    const size_t key_length = sizeof key - 1;
    LineReader reader(fd);
    int result = -ENOENT;
    char line[512];
    while (reader.next(line, sizeof line)) {
        if (std::strncmp(line, key, key_length) != 0)
            continue;
        const char *name = line + key_length;
        // Only the first word is taken: "Some Board" gives "Some", and with size 4 that becomes
        // "Som" plus the terminator.
        size_t length = std::strcspn(name, " \t\n\v\f\r");
        if (length > size - 1)
            length = size - 1;
        std::memcpy(buf, name, length);
        buf[length] = '\0';
        result = 0;
        break;
    }
    ozl_dev_close(fd);
    return result;
}
