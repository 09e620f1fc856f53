/*
 * Two command line tools that share the bus opening and the address selection. With fewer than two
 * operands they scan the bus; otherwise they select the chip, then write when a value is given and
 * read when not. The first tool reads with a combined transfer and falls back to separate calls,
 * while the second uses separate calls only. Numbers are parsed with base 0, so 0x10 and 16 are
 * the same.
 */
#include "i2c_tool.h"

#include <fcntl.h>
#include <linux/i2c-dev.h>
#include <linux/i2c.h>
#include <unistd.h>

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "i2c_scan.h"
#include "ozl/ozl_dev.h"
#include "ozl/sup_system.h"

namespace
{

constexpr int attempts = 10;
constexpr unsigned retry_us = 500;
constexpr const char *usage_line = "\t\ti2c-tool addr reg [val]";

// The bus from I2C_DEVICE, open; -1 (printed).
int open_bus()
{
    const char *device = getenv("I2C_DEVICE");
    int fd = ozl_dev_open(device != nullptr ? device : "/dev/i2c-0", O_RDWR);
    if (fd < 0)
        perror("open");
    return fd;
}

// Plain reads and writes on the descriptor carry no address, so they go to the chip selected here;
// combined_read names its chip in each message.
bool select_slave(int fd, long addr)
{
    if (ozl_dev_ioctl(fd, I2C_SLAVE, addr) == 0)
        return true;
    perror("I2C_SLAVE");
    return false;
}

// Sends the register address and reads one byte in a single I2C_RDWR transfer, with no stop
// between the two messages. The first has flags 0, a write, so the buffer behind the const_cast is
// only read.
bool combined_read(int fd, int addr, const uint8_t *reg, uint16_t reg_len, uint8_t *value)
{
    i2c_msg msgs[2] = {{static_cast<__u16>(addr), 0, reg_len, const_cast<uint8_t *>(reg)},
                       {static_cast<__u16>(addr), I2C_M_RD, 1, value}};
    i2c_rdwr_ioctl_data transfer = {msgs, 2};
    return ozl_dev_ioctl(fd, I2C_RDWR, &transfer) >= 0;
}

int read_8bit(int fd, int addr, const uint8_t *reg, size_t reg_len)
{
    uint8_t value = 0;
    if (!combined_read(fd, addr, reg, static_cast<uint16_t>(reg_len), &value)) {
        // Some parts only answer a plain write, then a plain read.
        bool written = false;
        // Up to ten tries with a 500 us pause after each failure, about 5 ms in all; the read
        // below has its own ten.
        for (int i = 0; i < attempts && !written; i++) {
            written = ozl_dev_write(fd, reg, reg_len) == static_cast<ssize_t>(reg_len);
            if (!written)
                usleep(retry_us);
        }
        if (!written) {
            perror("read");
            return 1;
        }
        bool got = false;
        for (int i = 0; i < attempts && !got; i++) {
            got = ozl_dev_read(fd, &value, 1) == 1;
            if (!got)
                usleep(retry_us);
        }
        if (!got) {
            perror("read2");
            return 1;
        }
    }
    sup_printf("reading : %02x\n", value);
    return 0;
}

} // namespace

extern "C" int i2c_tool_main(int argc, char **argv)
{
    if (argc > 4) {
        fprintf(stderr, "usage: %s addr reg [val]\n", argv[0]);
        return 1;
    }
    int fd = open_bus();
    if (fd < 0)
        return 1;
    int status = 1;
    if (argc < 3) {
        i2c_scan(fd, usage_line);
    } else if (select_slave(fd, strtol(argv[1], nullptr, 0))) {
        int addr = static_cast<int>(strtol(argv[1], nullptr, 0));
        long reg = strtol(argv[2], nullptr, 0);
        // The length of the text picks the width, not its value: 0x0010 has six characters and
        // counts as 16 bits, 0x10 as 8.
        bool wide = strlen(argv[2]) == 6;
        sup_printf(wide ? "16 bits register\n" : "8 bits register\n");
        uint8_t bytes[3] = {static_cast<uint8_t>(reg), 0, 0};
        size_t reg_len = wide ? 2 : 1;
        if (argc == 4) {
            sup_printf("writting\n");
            // The value follows the register address directly, at index 1 or 2, so both go out in
            // one write.
            bytes[reg_len] = static_cast<uint8_t>(strtol(argv[3], nullptr, 0));
            status =
                ozl_dev_write(fd, bytes, reg_len + 1) == static_cast<ssize_t>(reg_len + 1) ? 0 : 1;
            if (status != 0)
                perror("write");
        } else {
            status = read_8bit(fd, addr, bytes, reg_len);
        }
    }
    ozl_dev_close(fd);
    return status;
}

extern "C" int i2c_tool_2b_main(int argc, char **argv)
{
    if (argc > 4) {
        fprintf(stderr, "usage: %s addr reg [val]\n", argv[0]);
        return 1;
    }
    int fd = open_bus();
    if (fd < 0)
        return 1;
    int status = 1;
    if (argc < 3) {
        i2c_scan(fd, "\t\ti2c-tool-2b addr reg [val]");
    } else if (select_slave(fd, strtol(argv[1], nullptr, 0))) {
        status = 0;
        if (argc == 4) {
            sup_printf("writting\n");
            long value = strtol(argv[3], nullptr, 0);
            // High byte first: 0x1234 goes out as 0x12, 0x34.
            uint8_t bytes[2] = {static_cast<uint8_t>(value >> 8), static_cast<uint8_t>(value)};
            if (ozl_dev_write(fd, bytes, 2) != 2)
                perror("write");
        } else {
            uint8_t reg = static_cast<uint8_t>(strtol(argv[2], nullptr, 0));
            uint8_t value[2] = {0xff, 0xff};
            if (ozl_dev_write(fd, &reg, 1) != 1) {
                perror("write");
            } else {
                bool got = false;
                // Tries up to 100 times without a pause and stops at the first full two-byte read.
                for (int i = 0; i < 100 && !got; i++)
                    got = ozl_dev_read(fd, value, 2) == 2;
                if (!got) {
                    perror("read");
                    value[1] = 0xff;
                }
            }
            sup_printf("reading : %02x\n", value[1]);
        }
    }
    ozl_dev_close(fd);
    return status;
}
