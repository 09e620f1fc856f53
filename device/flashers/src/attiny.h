// Serial programming of the power microcontroller (512 words of flash in 32 pages of 16)
// over the board's SPI bus, its reset line on a GPIO. Results: 0 or the codes below.
#pragma once

#include <stdint.h>

#define ATTINY_FLASH_WORDS 512
#define ATTINY_PAGE_WORDS 16
#define ATTINY_PAGES 32
#define ATTINY_RESET_CLOCK_HZ 9600
#define ATTINY_SPI_SPEED_HZ 150000
#define ATTINY_ENABLE_ATTEMPTS 5
#define ATTINY_READY_TIMEOUT_MS 1000

enum attiny_result {
    ATTINY_OK = 0,
    ATTINY_FAILED = -1,
    ATTINY_READ_FAILED = -3,
    ATTINY_ENABLE_FAILED = -4,
    ATTINY_WRITE_FAILED = -5,
    ATTINY_POLL_FAILED = -6,
};

struct attiny_ctx {
    const char *spi_path;
    int spi_fd;     // -1 while not open
    int reset_gpio; // -1 when unknown
    int clock_hz;
    int verbose;
};

extern "C" {
// Opens the SPI device and the GPIO driver and makes the reset line an output.
int attiny_open(struct attiny_ctx *ctx);
// Pulses reset and sends Programming Enable until the part echoes it, at most 5 times.
int attiny_enable_programming(struct attiny_ctx *ctx);
// Closes the SPI device and releases reset: the part runs its program again.
void attiny_close(struct attiny_ctx *ctx);
int attiny_chip_erase(struct attiny_ctx *ctx);
// Loads count words from (page, word) on, writing each page once it is complete or the data
// ends; with same_word every load takes words[0].
int attiny_program(struct attiny_ctx *ctx, int page, int word, const uint16_t *words, int count,
                   int same_word);
int attiny_read(struct attiny_ctx *ctx, int page, int word, uint16_t *words, int count);
// The signature byte (0 to 2); 0 after a failed transfer.
uint8_t attiny_signature(struct attiny_ctx *ctx, int index);
}
