/*
 * Drives the microcontroller's serial programming protocol: each operation becomes one or more
 * four-byte SPI instructions, and the part answers in the bytes clocked back during the same
 * transfer. A session opens the context, enables programming, erases, programs or reads, and then
 * closes. Reset stays asserted from the enable step until the close, which lets the part run
 * again. Erase and page writes poll the part until it is ready, so the next instruction does not
 * reach a busy chip. The context carries the descriptor and reset line between calls.
 */
#include "attiny.h"

#include <fcntl.h>
#include <linux/spi/spidev.h>

#include <cerrno>
#include <cstring>
#include <ctime>

#include "ozl/ozl_dev.h"
#include "ozl/ozl_gpio.h"
#include "qlog/qlog.h"

QLOG_COOKIE_DEFINE(libattiny);

// The cookie name must match the one defined just above.
#define ATTINY_LOG(prio, ...) qlog_log((prio), &__qlog_cookie_libattiny, __VA_ARGS__)

namespace
{

enum { log_err = 3, log_warn = 4 };

// The second byte of Programming Enable, which a synchronised part sends back one byte later.
constexpr uint8_t enable_echo = 0x53;
constexpr int reset_gpio_mode = 2;

// One four-byte instruction; the received bytes replace the sent ones.
bool instruction(attiny_ctx *ctx, uint8_t *bytes)
{
    // Both buffers are the same four bytes because SPI sends and receives at once; fields not set
    // below stay zero.
    spi_ioc_transfer xfer{};
    xfer.tx_buf = reinterpret_cast<uintptr_t>(bytes);
    xfer.rx_buf = reinterpret_cast<uintptr_t>(bytes);
    xfer.len = 4;
    xfer.speed_hz = ATTINY_SPI_SPEED_HZ;
    xfer.bits_per_word = 8;
    xfer.delay_usecs = 0;
    xfer.cs_change = 0;
    // The descriptor test makes a context that is not open fail here, without an ioctl.
    if (ctx->spi_fd < 0 || ozl_dev_ioctl(ctx->spi_fd, SPI_IOC_MESSAGE(1), &xfer) < 0) {
        ATTINY_LOG(log_err, "failed to send spi cmd\n");
        return false;
    }
    return true;
}

// Sends a local copy, so the received bytes overwrite nothing of the caller's; answer is filled
// only after a successful transfer.
bool send(attiny_ctx *ctx, uint8_t a, uint8_t b, uint8_t c, uint8_t d, uint8_t *answer = nullptr)
{
    uint8_t bytes[4] = {a, b, c, d};
    bool ok = instruction(ctx, bytes);
    if (ok && answer != nullptr)
        memcpy(answer, bytes, sizeof bytes);
    return ok;
}

// Sleeps ns nanoseconds; false (logged with message) when interrupted.
bool pause_ns(long ns, const char *message)
{
    // Split in two because nanosleep() rejects a nanosecond part of a full second or more.
    timespec t{ns / 1000000000L, ns % 1000000000L};
    if (nanosleep(&t, nullptr) != 0) {
        ATTINY_LOG(log_err, message, errno);
        return false;
    }
    return true;
}

// The monotonic clock keeps a change of the system time from shortening or stretching a timeout.
int64_t now_ms()
{
    timespec t{};
    clock_gettime(CLOCK_MONOTONIC, &t);
    return int64_t(t.tv_sec) * 1000 + t.tv_nsec / 1000000;
}

// Polls until the part is ready: 0, or failure when a transfer fails or the part stays busy
// far longer than any erase or page write takes.
int wait_ready(attiny_ctx *ctx, int failure)
{
    const int64_t deadline = now_ms() + ATTINY_READY_TIMEOUT_MS;
    for (;;) {
        uint8_t answer[4];
        if (!send(ctx, 0xF0, 0x00, 0x00, 0x00, answer)) {
            ATTINY_LOG(log_err, "failed writing command: poll RDY BSY\n");
            return failure;
        }
        // Bit 0 of the last byte is set while the part is busy. It is tested before the deadline,
        // so a part that is ready on a late poll still succeeds.
        if ((answer[3] & 0x01) == 0)
            return ATTINY_OK;
        if (now_ms() > deadline) {
            ATTINY_LOG(log_err, "still busy after %d ms\n", ATTINY_READY_TIMEOUT_MS);
            return failure;
        }
    }
}

int write_page(attiny_ctx *ctx, int page)
{
    // The instruction takes the word address of the page, split over two bytes: page 17 starts at
    // word 272 (0x110), which gives 0x01 and 0x10.
    if (!send(ctx, 0x4C, static_cast<uint8_t>((page >> 4) & 0x01),
              static_cast<uint8_t>((page & 0x0F) << 4), 0x00)) {
        ATTINY_LOG(log_err, "failed writing command: Write program Memory Page\n");
        return ATTINY_WRITE_FAILED;
    }
    return wait_ready(ctx, ATTINY_POLL_FAILED);
}

} // namespace

// A failure after the SPI device is open leaves its descriptor in ctx, so the caller must still
// call attiny_close().
extern "C" int attiny_open(struct attiny_ctx *ctx)
{
    ctx->spi_fd = ozl_dev_open(ctx->spi_path, O_RDWR);
    if (ctx->spi_fd < 0) {
        ATTINY_LOG(log_err, "failed to open %s (returned %d)\n", ctx->spi_path, ctx->spi_fd);
        return ATTINY_FAILED;
    }
    if (ozl_gpio_open() != 0) {
        ATTINY_LOG(log_err, "ERROR calling ozl_gpio_open.\n");
        return ATTINY_FAILED;
    }
    if (ozl_gpio_config(ctx->reset_gpio, reset_gpio_mode) != 0) {
        ATTINY_LOG(log_err, "ERROR configuring RESET on gpio %d\n", ctx->reset_gpio);
        return ATTINY_FAILED;
    }
    return ATTINY_OK;
}

// A missing echo starts another attempt with a fresh pulse, while a GPIO, sleep or transfer
// failure ends the call at once. On success /RESET stays low, which keeps the part in programming
// mode. clock_hz is a divisor and must not be zero.
extern "C" int attiny_enable_programming(struct attiny_ctx *ctx)
{
    const long pulse_ns = 2 * (1000000L / ctx->clock_hz + 1250);
    for (int attempt = 0; attempt < ATTINY_ENABLE_ATTEMPTS; attempt++) {
        // The line drives /RESET through an inverter.
        if (ozl_gpio_output_clear(ctx->reset_gpio) != 0) {
            ATTINY_LOG(log_err, "ERROR setting /RESET to high for a positive pulse.\n");
            return ATTINY_ENABLE_FAILED;
        }
        if (!pause_ns(pulse_ns, "nanosleep interrupted during pulse (errno: %d).\n"))
            return ATTINY_ENABLE_FAILED;
        if (ozl_gpio_output_set(ctx->reset_gpio) != 0) {
            ATTINY_LOG(log_err, "ERROR setting /RESET to low for a positive pulse.\n");
            return ATTINY_ENABLE_FAILED;
        }
        // The part needs time after /RESET goes low before it accepts its first instruction.
        if (!pause_ns(30000000L, "nanosleep interrupted while waiting for 30 ms (errno: %d).\n"))
            return ATTINY_ENABLE_FAILED;
        uint8_t answer[4];
        if (!send(ctx, 0xAC, 0x53, 0x00, 0x00, answer)) {
            ATTINY_LOG(log_err, "ERROR writing to ATtiny.\n");
            return ATTINY_ENABLE_FAILED;
        }
        if (answer[2] == enable_echo)
            return ATTINY_OK;
        ATTINY_LOG(2, "communication out of sync, trying again\n");
    }
    ATTINY_LOG(log_err, "%s enabling programming failed %d times", "programming_enable",
               ATTINY_ENABLE_ATTEMPTS);
    ATTINY_LOG(log_err, "ERROR trying to enable programming.\n");
    return ATTINY_ENABLE_FAILED;
}

// Works on a partly opened context too: a negative descriptor or reset line is skipped. The
// descriptor becomes -1, so a second call does not close it twice.
extern "C" void attiny_close(struct attiny_ctx *ctx)
{
    if (ctx->spi_fd >= 0)
        ozl_dev_close(ctx->spi_fd);
    ctx->spi_fd = -1;
    if (ctx->reset_gpio >= 0 && ozl_gpio_output_clear(ctx->reset_gpio) != 0)
        ATTINY_LOG(log_err, "ERROR setting /RESET to high for normal operation.\n");
}

extern "C" int attiny_chip_erase(struct attiny_ctx *ctx)
{
    if (!send(ctx, 0xAC, 0x80, 0x00, 0x00)) {
        ATTINY_LOG(log_err, "failed writing chip erase command.\n");
        return ATTINY_FAILED;
    }
    return wait_ready(ctx, ATTINY_FAILED);
}

// Nothing is erased here, and programming can only clear bits, so the target words should be
// erased first. The range is not checked either. Four words from page 0, word 14 fill words 14 and
// 15, write page 0, then fill words 0 and 1 and write page 1.
extern "C" int attiny_program(struct attiny_ctx *ctx, int page, int word, const uint16_t *words,
                              int count, int same_word)
{
    for (int i = 0; i < count; i++) {
        uint16_t value = words[same_word ? 0 : i];
        // The low byte must be loaded before the high byte of the same word.
        if (!send(ctx, 0x40, 0x00, static_cast<uint8_t>(word), static_cast<uint8_t>(value)) ||
            !send(ctx, 0x48, 0x00, static_cast<uint8_t>(word), static_cast<uint8_t>(value >> 8))) {
            ATTINY_LOG(log_err, "failed writing command: Load Program Memory Page\n");
            return ATTINY_WRITE_FAILED;
        }
        if (word == ATTINY_PAGE_WORDS - 1 || i == count - 1) {
            int ret = write_page(ctx, page);
            if (ret != ATTINY_OK)
                return ret;
            page++;
            word = 0;
        } else {
            word++;
        }
    }
    return ATTINY_OK;
}

extern "C" int attiny_read(struct attiny_ctx *ctx, int page, int word, uint16_t *words, int count)
{
    // Reading uses a flat word address, so crossing a page needs no special step: page 17, word 0
    // is 272, sent as 0x01 and 0x10.
    int address = page * ATTINY_PAGE_WORDS + word;
    for (int i = 0; i < count; i++, address++) {
        uint8_t low[4], high[4];
        uint8_t hi_bit = static_cast<uint8_t>((address >> 8) & 0x01);
        uint8_t lo_bits = static_cast<uint8_t>(address);
        if (!send(ctx, 0x20, hi_bit, lo_bits, 0x00, low) ||
            !send(ctx, 0x28, hi_bit, lo_bits, 0x00, high)) {
            ATTINY_LOG(log_err, "ERROR, reading prog memory\n");
            return ATTINY_READ_FAILED;
        }
        // The data arrives in the last byte: high 0x12 and low 0x34 give 0x1234.
        words[i] = static_cast<uint16_t>(high[3] << 8 | low[3]);
    }
    return ATTINY_OK;
}

extern "C" uint8_t attiny_signature(struct attiny_ctx *ctx, int index)
{
    uint8_t answer[4];
    if (!send(ctx, 0x30, 0x00, static_cast<uint8_t>(index), 0x00, answer)) {
        ATTINY_LOG(log_err, "ERROR, reading signature\n");
        return 0;
    }
    return answer[3];
}
