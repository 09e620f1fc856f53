/*
 * Command-line tool that erases, programs, compares, updates or dumps the microcontroller's flash
 * through the attiny functions. Options are parsed completely before any hardware is touched, so
 * their order on the command line rarely matters. The main function then looks up the reset GPIO,
 * opens the part, enables programming, runs the one selected command and closes the context, which
 * lets the part run again. File contents travel as 16-bit words, low byte first, and ranges are
 * checked against the flash before they reach the driver. Results are 0 for success, 1 for a
 * difference or wrong usage, and negative for failures.
 */
#include "attiny_burner.h"

#include <fcntl.h>
#include <getopt.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

#include "attiny.h"
#include "brdq.h"
#include "flasher_number.h"
#include "ozl/ozl_board.h"
#include "ozl/sup_system.h"
#include "qlog/qlog.h"

namespace
{

qlog_cookie program_log = {"attiny-burner"};

enum { log_err = 3 };

// The whole flash in bytes, two for each word: 1024.
constexpr size_t file_max = 2 * ATTINY_FLASH_WORDS;

enum class Command { none, erase, flash, full, compare, update, write_word, dump, signature };

// A size of -1 means that -s was not given, and each command then picks its own default. The file
// and spi pointers refer to the argument strings and are not owned.
struct Options {
    Command command = Command::none;
    const char *file = nullptr;
    const char *spi = nullptr;
    int page = 0, word = 0, size = -1, data = 0;
    bool screen = false, verbose = false;
};

void usage()
{
    sup_printf("Usage: attiny-burner [OPTION]... CMD\n"
               "Commands:\n"
               "-D <bin_file>  dump the flash contents into the binary file.\n"
               "  -p <page address>   (default is 0) starting page address,\n"
               "  -a <word address>   (default is 0) starting word address,\n"
               "  -s <size in words>  (default is max) number of words to dump.\n"
               "-d             dump the flash contents to the screen.\n"
               "-f <bin_file>  program the flash with the contents of the binary file.\n"
               "  -p <page address>   (default is 0) starting page address,\n"
               "  -a <word address>   (default is 0) starting word address,\n"
               "  -s <size in words>  (default is size) number of words to program.\n"
               "-F <bin_file>  program the flash with the contents of the binary\n"
               "               file, performing a full erase/program/verify cycle.\n"
               "-c <bin_file>  compare the flash with the contents of the binary file.\n"
               "  -p <page address>   (default is 0) starting page address,\n"
               "  -a <word address>   (default is 0) starting word address,\n"
               "  -s <size in words>  (default is max) number of words to compare.\n"
               "-u <bin_file>  update the MCU firmware with the specified file\n"
               "               if the current flash contents is different than\n"
               "               the specified binary file.\n"
               "-w <data>      write one 16-bit word.\n"
               "  -p <page address>   (default is 0) starting page address,\n"
               "  -a <word address>   (default is 0) starting word address,\n"
               "  -s <size in words>  (default is 1) number of times to write the word.\n"
               "-r             SPI device\n"
               "-e             erase chip\n"
               "-i             read signature bytes\n"
               "-h             print this help\n"
               "-v             verbose; display more info.\n"
               "Note: the binary file must be written little endian, word's low byte first\n"
               "attiny-burner 0.2\n");
}

// The file's words (at most the whole flash): true, or false (printed).
bool read_file(const char *path, std::vector<uint16_t> &words)
{
    // The file is opened under the resolved path, while the message shows the path as the user
    // typed it.
    std::string resolved = ozl::board_path(path);
    int fd = open(resolved.c_str(), O_RDONLY);
    if (fd < 0) {
        sup_printf("Failed to open %s\n", path);
        return false;
    }
    // Filled with 0xFF, the value of erased flash, so a file of odd length gets a defined last
    // high byte: the bytes 11 22 33 become the words 0x2211 and 0xFF33.
    std::vector<uint8_t> bytes(file_max, 0xFF);
    size_t n = 0;
    // One read may return less than was asked for, so the loop goes on from offset n. The space
    // test comes first and ends the loop once the buffer is full.
    for (ssize_t got; n < bytes.size() && (got = read(fd, bytes.data() + n, bytes.size() - n)) > 0;)
        n += static_cast<size_t>(got);
    close(fd);
    // Rounds up so that a trailing single byte still makes a word; the buffer has an even size, so
    // the high byte of that word is inside it.
    words.resize((n + 1) / 2);
    for (size_t i = 0; i < words.size(); i++)
        words[i] = static_cast<uint16_t>(bytes[2 * i] | bytes[2 * i + 1] << 8);
    return true;
}

// Whether size words from (page, word) fit in the flash (printed when not).
bool check_address(const Options &o, int size)
{
    // Meaningful only once page and word have passed their own tests, after which it is at least
    // 1: page 31, word 15 leaves 512 - 496 - 15 = 1.
    int left = ATTINY_FLASH_WORDS - o.page * ATTINY_PAGE_WORDS - o.word;
    if (o.page >= ATTINY_PAGES || o.page < 0) {
        sup_printf("page parameter (-p %d)  is too big; max %d\n", o.page, ATTINY_PAGES - 1);
        return false;
    }
    if (o.word >= ATTINY_PAGE_WORDS || o.word < 0) {
        sup_printf("word address parameter (-a %d)  is too big; max %d\n", o.word,
                   ATTINY_PAGE_WORDS - 1);
        return false;
    }
    // A size of 0 passes. The negative test matters because callers use the size as a vector
    // length after this check.
    if (size > left || size < 0) {
        sup_printf("size requested (-s %d) is above limit; max %d\n", size, left);
        return false;
    }
    if (o.verbose) {
        sup_printf("\npage address:0x%X, word address:0x%02X, ", o.page, o.word);
        sup_printf("words left:%d, words addressed:%d\n\n", left, size);
    }
    return true;
}

// Does not validate anything: a page past the end can give a negative count, so the caller must
// still pass the result through check_address().
int words_left(const Options &o)
{
    return ATTINY_FLASH_WORDS - o.page * ATTINY_PAGE_WORDS - o.word;
}

// Compares the flash from the start address with the file's first words: 0 equal, 1 different,
// or a failure.
int compare_words(attiny_ctx *ctx, const Options &o, const std::vector<uint16_t> &file, int size)
{
    // The caller guarantees that file holds at least size words. Its word 0 is matched with the
    // start address, so with page 2 and word 0 the flash word 32 is compared with file[0].
    std::vector<uint16_t> flash(static_cast<size_t>(size));
    int ret = attiny_read(ctx, o.page, o.word, flash.data(), size);
    if (ret != ATTINY_OK) {
        sup_printf("failed to read from ATtiny: res = %d\n", ret);
        return ATTINY_FAILED;
    }
    for (int i = 0; i < size; i++) {
        if (flash[static_cast<size_t>(i)] != file[static_cast<size_t>(i)]) {
            sup_printf("flash content differs from file content.\n");
            // Positive, so that callers can tell a difference from the driver's negative failure
            // codes.
            return 1;
        }
    }
    sup_printf("flash content matches file content.\n");
    return 0;
}

// The number of words a file command covers: -s, or the file (at most what is left).
int file_size(const Options &o, const std::vector<uint16_t> &file)
{
    // The default is not cut down to the space left: a file of 512 words started at page 1 is
    // refused by check_address(), as only 496 words remain there.
    return o.size >= 0 ? o.size : static_cast<int>(file.size());
}

// Programming takes its words from the file only.
bool within_file(int size, const std::vector<uint16_t> &file)
{
    // check_address() knows only the flash, so this second test is what keeps attiny_program()
    // from reading past the end of the file's words.
    if (size <= static_cast<int>(file.size()))
        return true;
    sup_printf("size requested (-s %d) is above limit; max %d\n", size,
               static_cast<int>(file.size()));
    return false;
}

// Without -s only as many words as the file holds are compared. The flash is read and never
// changed.
int compare(attiny_ctx *ctx, const Options &o)
{
    std::vector<uint16_t> file;
    if (!read_file(o.file, file))
        return ATTINY_FAILED;
    int size = file_size(o, file);
    if (!check_address(o, size))
        return ATTINY_FAILED;
    // Past the end of the file the flash is expected to be erased: with a file of 100 words and -s
    // 512, the last 412 words must read 0xFFFF to match.
    if (size > static_cast<int>(file.size()))
        file.resize(static_cast<size_t>(size), 0xFFFF);
    return compare_words(ctx, o, file, size);
}

// Programs without erasing first and without reading back. File and range are checked before the
// first word is sent, so a refused request leaves the flash as it was.
int program_file(attiny_ctx *ctx, const Options &o)
{
    std::vector<uint16_t> file;
    if (!read_file(o.file, file))
        return ATTINY_FAILED;
    int size = file_size(o, file);
    if (!check_address(o, size) || !within_file(size, file))
        return ATTINY_FAILED;
    return attiny_program(ctx, o.page, o.word, file.data(), size, 0);
}

// The checks come before the erase, so an unreadable file or a bad range does not cost the present
// firmware. The erase clears the whole chip even when the start address or size covers only part
// of it. A final mismatch returns 1, which callers must treat as a failure as well.
int full_cycle(attiny_ctx *ctx, const Options &o)
{
    sup_printf("Reading the binary file\n");
    std::vector<uint16_t> file;
    if (!read_file(o.file, file))
        return ATTINY_FAILED;
    int size = file_size(o, file);
    if (!check_address(o, size) || !within_file(size, file))
        return ATTINY_FAILED;
    int ret = attiny_chip_erase(ctx);
    if (ret == ATTINY_OK)
        ret = attiny_program(ctx, o.page, o.word, file.data(), size, 0);
    if (ret != ATTINY_OK)
        return ret;
    sup_printf("Comparing the flash with the binary file\n");
    return compare_words(ctx, o, file, size);
}

int update(attiny_ctx *ctx, const Options &o)
{
    std::vector<uint16_t> file;
    if (!read_file(o.file, file))
        return ATTINY_FAILED;
    // The start address and size options are overridden: an update puts the whole file at word 0.
    // No range check is needed for the comparison, because read_file() returns at most 512 words.
    Options whole = o;
    whole.page = whole.word = 0;
    whole.size = static_cast<int>(file.size());
    int ret = compare_words(ctx, whole, file, whole.size);
    if (ret == 0) {
        sup_printf("Flash content is identical to firmware file. Nothing to do.\n");
        return 0;
    }
    // Only a proven difference leads on to the erase; when the flash could not be read, the part
    // is left alone.
    if (ret != 1) {
        sup_printf("Error during compare: %i\n", ret);
        return ATTINY_FAILED;
    }
    sup_printf("Firmware file and flash contents are different. Updating...\n");
    // Reads the file a second time and checks it against the size taken above, so a file that has
    // become shorter in between is refused before the erase. Any result but 0 counts, including
    // the 1 of a failed verification.
    if (full_cycle(ctx, whole) != 0) {
        sup_printf("Update failed.\n");
        return ATTINY_FAILED;
    }
    return 0;
}

// Prints one row for each flash page, labelled with the page number in hex. Each word takes five
// columns, as do the headings. A dump from page 1, word 3 therefore starts with the label " 1:"
// and 15 spaces, which puts its first word under heading 3.
void print_table(const Options &o, const std::vector<uint16_t> &words)
{
    sup_printf("   ");
    for (int i = 0; i < ATTINY_PAGE_WORDS; i++)
        sup_printf("    %1X", i);
    int address = o.page * ATTINY_PAGE_WORDS + o.word;
    for (size_t i = 0; i < words.size(); i++, address++) {
        int word = address % ATTINY_PAGE_WORDS;
        if (i == 0 || word == 0) {
            sup_printf("\n%2X:", address / ATTINY_PAGE_WORDS);
            // Only the first row can begin in the middle of a page, so only that row is padded.
            for (int skip = 0; i == 0 && skip < word; skip++)
                sup_printf("     ");
        }
        // Low byte first, the same order as in the binary file: 0x1234 appears as 3412.
        sup_printf(" %.2X", words[i] & 0xFF);
        sup_printf("%.2X", words[i] >> 8);
    }
    sup_printf("\n");
}

int dump(attiny_ctx *ctx, const Options &o)
{
    int size = o.size >= 0 ? o.size : words_left(o);
    // Checked before the output file is opened, because opening truncates it; a bad range then
    // leaves an existing file untouched.
    if (!check_address(o, size))
        return ATTINY_FAILED;
    int out = -1;
    if (o.file != nullptr) {
        std::string resolved = ozl::board_path(o.file);
        out = open(resolved.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
        if (out < 0) {
            qlog_log(log_err, &program_log, "Failed to open %s\n", o.file);
            return ATTINY_READ_FAILED;
        }
    }
    std::vector<uint16_t> words(static_cast<size_t>(size));
    int ret = attiny_read(ctx, o.page, o.word, words.data(), size);
    if (ret != ATTINY_OK) {
        qlog_log(log_err, &program_log, "Failed to read from ATtiny flash; err = %d\n", ret);
        if (out >= 0)
            close(out);
        return ATTINY_ENABLE_FAILED;
    }
    int status = 0;
    if (out >= 0) {
        // The bytes are split by hand so that the file is low byte first on any host: 0x1234
        // becomes 34 12, which read_file() turns back into the same word.
        std::vector<uint8_t> bytes;
        for (uint16_t w : words) {
            bytes.push_back(static_cast<uint8_t>(w));
            bytes.push_back(static_cast<uint8_t>(w >> 8));
        }
        // A short write counts as a failure too. The status is only remembered, so the file is
        // still closed and a verbose table still printed.
        if (write(out, bytes.data(), bytes.size()) != static_cast<ssize_t>(bytes.size())) {
            qlog_log(log_err, &program_log, "Failed to write %d words to %s.\n", size, o.file);
            status = ATTINY_WRITE_FAILED;
        }
        close(out);
    }
    // The table is the only output when no file was named, and an extra when -v was given with
    // one.
    if (out < 0 || o.verbose)
        print_table(o, words);
    return status;
}

int run(attiny_ctx *ctx, const Options &o)
{
    switch (o.command) {
    case Command::erase:
        return attiny_chip_erase(ctx);
    case Command::flash:
        return program_file(ctx, o);
    case Command::full:
        return full_cycle(ctx, o);
    case Command::compare:
        return compare(ctx, o);
    case Command::update:
        return update(ctx, o);
    case Command::write_word: {
        int size = o.size >= 0 ? o.size : 1;
        if (!check_address(o, size))
            return ATTINY_FAILED;
        // Keeps the low 16 bits, so 0x12345 is written as 0x2345.
        uint16_t word = static_cast<uint16_t>(o.data);
        // The last argument makes every load take the first word, so this single variable is
        // enough for any size.
        return attiny_program(ctx, o.page, o.word, &word, size, 1);
    }
    case Command::dump:
        return dump(ctx, o);
    case Command::signature:
        for (int i = 0; i < 3; i++)
            sup_printf("signature %d: 0x%02X\n", i, attiny_signature(ctx, i));
        return 0;
    case Command::none:
        break;
    }
    return ATTINY_FAILED;
}

// Prints the refused text itself, so callers only have to stop parsing.
bool number(const char *text, int *value)
{
    if (flasher_parse_int(text, value))
        return true;
    sup_printf("Failed to convert '%s' to int\n", text);
    return false;
}

void set_command(Options &o, Command command, const char *file)
{
    o.command = command;
    o.file = file;
}

// 0 to run the command, else the exit status (-1 for a number that does not convert).
int parse(int argc, char **argv, Options &o)
{
    // A colon in the option string marks a letter that takes a value, delivered in optarg. An
    // unknown letter or a missing value ends up in the default case.
    for (int c; (c = getopt(argc, argv, "c:f:F:dD:u:p:s:hiw:vea:r:")) != -1;) {
        switch (c) {
        case 'c':
            set_command(o, Command::compare, optarg);
            break;
        case 'f':
            set_command(o, Command::flash, optarg);
            break;
        case 'F':
            set_command(o, Command::full, optarg);
            break;
        case 'u':
            set_command(o, Command::update, optarg);
            break;
        case 'D':
            set_command(o, Command::dump, optarg);
            break;
        case 'd':
            set_command(o, Command::dump, nullptr);
            break;
        case 'e':
            set_command(o, Command::erase, nullptr);
            break;
        case 'i':
            set_command(o, Command::signature, nullptr);
            break;
        case 'w':
            set_command(o, Command::write_word, nullptr);
            if (!number(optarg, &o.data))
                return -1;
            break;
        case 'p':
            if (!number(optarg, &o.page))
                return -1;
            break;
        case 'a':
            if (!number(optarg, &o.word))
                return -1;
            break;
        case 's':
            if (!number(optarg, &o.size))
                return -1;
            break;
        case 'r':
            o.spi = optarg;
            break;
        case 'v':
            o.verbose = true;
            break;
        case 'h':
            usage();
            return 0x100; // help: exit 0 without a command
        default:
            usage();
            return 1;
        }
    }
    // Words left over after the options are refused, so a stray argument does not go unnoticed
    // before flash is changed.
    if (optind < argc || o.command == Command::none) {
        usage();
        return 1;
    }
    // There is no default bus; the device must be named with -r for every command.
    if (o.spi == nullptr) {
        sup_printf("SPI device missing\n");
        return -1;
    }
    return 0;
}

} // namespace

extern "C" int attiny_burner_main(int argc, char **argv)
{
    Options o;
    int status = parse(argc, argv, o);
    // Help has its own value outside the normal statuses, so that it can end the program with 0
    // without running a command.
    if (status == 0x100)
        return 0;
    if (status != 0)
        return status;
    if (o.verbose)
        sup_printf("file selected: %s, SPI device: %s\n", o.file != nullptr ? o.file : "(none)",
                   o.spi);
    // Descriptor and reset line start at -1, which makes transfers fail and attiny_close() skip
    // both until they are set.
    attiny_ctx ctx = {o.spi, -1, -1, ATTINY_RESET_CLOCK_HZ, o.verbose ? 1 : 0};
    std::string gpio_file = std::string(BRDQ_ROOT) + "gpio_MCU_RST";
    int ret = brdq_read_int("gpio_MCU_RST", &ctx.reset_gpio);
    // An -EINVAL result skips this detailed message, but the general one below is still logged.
    if (ret < 0 && ret != -EINVAL)
        qlog_log(log_err, &program_log, "read_brdq_int(%s): %s(%d)\n", gpio_file.c_str(),
                 strerror(-ret), -ret);
    if (ret < 0 || ctx.reset_gpio == -1) {
        qlog_log(log_err, &program_log, "ERROR reading MCU_RST number, GPIO not exported\n");
        ctx.reset_gpio = -1;
    }
    // Without the reset line the command runs on a context that is not open, and fails.
    if (ctx.reset_gpio >= 0) {
        ret = attiny_open(&ctx);
        // Programming is enabled only on an opened context. If either step fails, the close
        // releases whatever was opened and lets reset go, so the part does not stay held in reset.
        if (ret == ATTINY_OK)
            ret = attiny_enable_programming(&ctx);
        if (ret != ATTINY_OK) {
            attiny_close(&ctx);
            return ret;
        }
    }
    status = run(&ctx, o);
    // Runs whatever the command returned, as the part stays in reset until this call; the
    // command's own result is what the caller gets.
    attiny_close(&ctx);
    return status;
}
