/*
 * Reads the pressure sensor's calibration words over I2C and judges them by a CRC-4 computed in
 * software. HAL_ms5607_check opens the bus, lets read_prom reset the chip and fetch the words,
 * closes the bus, then prints a table and compares the CRC. A bus failure and a CRC mismatch both
 * return -1, but only after a mismatch does prom hold the words read.
 */
#include <fcntl.h>
#include <linux/i2c-dev.h>
#include <linux/i2c.h>
#include <stdarg.h>

#include "hal_log.h"
#include "Sources/Baro/hal_ms5607.h"
#include "ozl/ozl_dev.h"
#include "ozl/sup_time.h"

namespace
{

const char *const row_names[HAL_MS5607_PROM_WORDS] = {
    "C0",       "C1 : SENS T1", "C2 : OFF  T1",  "C3 : TCS",
    "C4 : TCO", "C5 : T REF",   "C6 : TEMPSENS", "C7 : crc",
};

/* On the console when verbose, and on the report stream when there is one. */
__attribute__((format(printf, 3, 4))) void say(int verbose, FILE *report, const char *format, ...)
{
    // vprintf uses up the argument list, so each output starts its own.
    va_list ap;
    if (verbose) {
        va_start(ap, format);
        vprintf(format, ap);
        va_end(ap);
    }
    if (report != nullptr) {
        va_start(ap, format);
        vfprintf(report, format, ap);
        va_end(ap);
    }
}

// The ioctl returns how many messages went through, so a short count is a failure just like a
// negative result.
int transfer(int fd, i2c_msg *msgs, uint32_t n)
{
    i2c_rdwr_ioctl_data data = {msgs, n};
    int ret = ozl_dev_ioctl(fd, I2C_RDWR, &data);
    if (ret != static_cast<int>(n)) {
        OZL_LOG(libHAL, 3, "ms5607_check: ERROR; %s", "i2c ioctl failed");
        return -1;
    }
    return 0;
}

// Fills prom only after both transfers succeed; on failure the caller's array is untouched.
int read_prom(int fd, uint8_t address, uint32_t prom[HAL_MS5607_PROM_WORDS])
{
    uint8_t reset = HAL_MS5607_CMD_RESET;
    i2c_msg reset_msg = {address, 0, 1, &reset};
    if (transfer(fd, &reset_msg, 1) != 0)
        return -1;
    // The chip reloads its PROM after a reset, and a read sent too early would not return the
    // coefficients.
    sup_thread_udelay(5000);

    // The messages keep pointers into commands and words, so both arrays must live until the
    // transfer is done.
    uint8_t commands[HAL_MS5607_PROM_WORDS];
    uint8_t words[HAL_MS5607_PROM_WORDS][2] = {};
    i2c_msg msgs[2 * HAL_MS5607_PROM_WORDS];
    for (uint8_t i = 0; i < HAL_MS5607_PROM_WORDS; i++) {
        // PROM words sit two addresses apart: word 3 is read with 0xA0 + 6 = 0xA6.
        commands[i] = static_cast<uint8_t>(HAL_MS5607_CMD_PROM_READ + 2 * i);
        msgs[2 * i] = {address, 0, 1, &commands[i]};
        msgs[2 * i + 1] = {address, I2C_M_RD, 2, words[i]};
    }
    if (transfer(fd, msgs, 2 * HAL_MS5607_PROM_WORDS) != 0)
        return -1;
    for (int i = 0; i < HAL_MS5607_PROM_WORDS; i++)
        prom[i] = static_cast<uint32_t>(words[i][0]) << 8 | words[i][1];
    return 0;
}

} // namespace

extern "C" {

uint32_t HAL_ms5607_crc4(const uint32_t prom[HAL_MS5607_PROM_WORDS])
{
    uint32_t r = 0;
    for (int i = 0; i < 2 * HAL_MS5607_PROM_WORDS; i++) {
        uint32_t word = prom[i / 2];
        // The low byte of the last word holds the stored CRC, so it enters the sum as zero; 0x12AB
        // counts as 0x1200.
        if (i / 2 == HAL_MS5607_PROM_WORDS - 1)
            word &= 0xFF00;
        r ^= (i % 2 == 0) ? (word >> 8) & 0xFF : word & 0xFF;
        for (int bit = 0; bit < 8; bit++)
            r = (r & 0x8000) ? (r << 1) ^ 0x3000 : r << 1;
    }
    // The remainder builds up in bits 12 to 15; bits shifted above them are never tested and drop
    // out here.
    return (r >> 12) & 0xF;
}

int HAL_ms5607_check(int verbose, FILE *report, uint32_t prom[HAL_MS5607_PROM_WORDS],
                     uint8_t address, const char *i2c_path)
{
    say(verbose, report, "\n   ================\n   = Check MS5607 =\n   ================\n");
    int fd = ozl_dev_open(i2c_path, O_RDWR);
    if (fd < 0) {
        OZL_LOG(libHAL, 3, "ms5607_check: ERROR; %s: %s", "can't open i2c_path", i2c_path);
        return -1;
    }
    say(verbose, report, "* reset device:\n");
    say(verbose, report, "* read calibration data:\n");
    int ret = read_prom(fd, address, prom);
    ozl_dev_close(fd);
    if (ret != 0)
        return -1;
    say(verbose, report, "\t%-14s %-16s %s\n", "", "value", "typical");
    for (int i = 0; i < HAL_MS5607_PROM_WORDS; i++) {
        // Typical values exist for C1 to C6 only, at index 0 to 5; rows 0 and 7 show 0.
        unsigned typical = (i >= 1 && i <= 6) ? HAL_ms5607_typical_coefficients[i - 1] : 0;
        say(verbose, report, "\t%-14s 0x%04X %-9u %u\n", row_names[i], prom[i], prom[i], typical);
    }
    uint32_t crc = HAL_ms5607_crc4(prom);
    OZL_LOG(libHAL, 3,
            "HAL_ms5607_check:\nprom[0]=0x%4X\nprom[1]=0x%4X\nprom[2]=0x%4X\nprom[3]=0x%4X\n"
            "prom[4]=0x%4X\nprom[5]=0x%4X\nprom[6]=0x%4X\nprom[7]=0x%4X\ncrc4=0x%X\n",
            prom[0], prom[1], prom[2], prom[3], prom[4], prom[5], prom[6], prom[7], crc);
    // Only the low nibble of C7 is the stored CRC, hence the mask.
    bool match = crc == (prom[7] & 0xF);
    say(verbose, report, "* check crc prom:\n");
    say(verbose, report, "\tcrc4: \033[%d;1m0x%X\033[0m\n", match ? 32 : 31, crc);
    if (match)
        return 0;
    if (report != nullptr)
        fprintf(report, "wrong crc:0x%X, C7=0x%X\n", crc, prom[7]);
    OZL_LOG(libHAL, 3, "ms5607_check: ERROR; wrong crc:0x%X, C7=0x%X", crc, prom[7]);
    return -1;
}

} // extern "C"
