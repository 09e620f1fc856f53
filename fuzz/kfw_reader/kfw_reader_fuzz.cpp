// A KFW file through the checker (from a descriptor) and through the reader's buffer mode:
// every section listed, read raw near its end, inflated and checked.
#include <stddef.h>
#include <stdint.h>
#include <sys/mman.h>
#include <unistd.h>

#include <vector>

#include "kfw/kfw.h"
#include "kfw/kfwcheck.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    static int fd = memfd_create("kfw", 0);
    if (fd >= 0 && ftruncate(fd, 0) == 0 &&
        pwrite(fd, data, size, 0) == static_cast<ssize_t>(size)) {
        uint32_t version[3];
        libkfwcheck_check(fd, version);
    }

    // An exact copy, so that a read past the input's end is caught.
    std::vector<uint8_t> copy(data, data + size);
    int index = kfw_open_buffer(copy.data(), copy.size());
    if (index < 0)
        return 0;
    int count = kfw_get_section_count(index);
    std::vector<uint8_t> out(4096);
    for (int section = 0; section < count; section++) {
        uint8_t header[KFW_SECTION_HEADER_SIZE];
        kfw_get_section_header(index, section, header, sizeof(header));
        kfw_get_section_data_raw(index, section, out.data(), out.size(), 3);
        kfw_get_section_data(index, section, out.data(), out.size());
        kfw_check_section(index, section);
    }
    kfw_check(index);
    kfw_close(index);
    return 0;
}
