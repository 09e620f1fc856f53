/*
 * Command-line tool that checks, compares, dumps, erases or flashes an EEPROM image, or reads,
 * writes or toggles one register of the bridge, its firmware or a sensor. parse fills one Options
 * record and lets through a single command. A file mode goes straight to its function, while a
 * register command first passes register_target, which picks the target and checks its parts
 * before the device is opened. Functions that open the device also close it, and what they return
 * becomes the result of etron_burner_main.
 */
#include "etron_burner.h"

#include <fcntl.h>
#include <getopt.h>
#include <unistd.h>

#include <cstdio>
#include <cstring>
#include <vector>

#include "etron/etron.h"
#include "flasher_number.h"
#include "ozl/ozl_board.h"
#include "ozl/sup_system.h"

namespace
{

constexpr const char *default_device = "/dev/video0";
// Largest image file accepted, in bytes.
constexpr size_t image_max = 8192;
// End of the version record: offset 56 plus its 4 bytes. A file must be longer than this.
constexpr size_t image_min = 60;
constexpr size_t version_offset = 56;
// Leading bytes that flash writes in a separate, last step.
constexpr size_t header_size = 6;
// Status of a register command that failed on the device or was given a wrong size. Missing parts
// give 1 instead.
constexpr int register_failure = 255;

enum class FileMode { none, check_file, compare, dump, erase, flash };
enum class Target { hardware, firmware, sensor };

// Everything the command line can say. The has_ flags tell a number given as 0 from one not given,
// which the number alone could not show.
struct Options {
    const char *device = default_device;
    FileMode file_mode = FileMode::none;
    const char *file = nullptr;
    // Counts the file options seen, since file_mode keeps only the last one; parse refuses more
    // than one.
    int file_modes = 0;
    bool read = false, write = false, toggle = false;
    bool has_port = false, has_fw = false, has_sensor = false, has_reg = false;
    bool has_addr_size = false, has_value_size = false, has_value = false, has_bit = false;
    int port = 0, fw_reg = 0, sensor = 0, reg = 0, addr_size = 0, value_size = 0, value = 0,
        bit = 0;
};

void usage()
{
    fprintf(
        stderr,
        "Usage: etron-burner [-d <device>] [-C|-c|-D|-f|] <binary file>\n"
        "                     [-d <device>] -e\n"
        "                     [-d <device>] [-r|-w|-s] -p <RegAddr> [-v <Value>|-b <BitNumber>]\n"
        "                     [-d <device>] [-r|-w|-s] -S <SensorAddr> -a <RegAddr> -A <AddrSize> "
        "[-v <Value>|-b <BitNumber>] -V <ValueSize>\n"
        "                     [-d <device>] [-r|-w|-s] -m <RegAddr> [-v <Value>|-b <BitNumber>]\n"
        "  Modes :\n"
        "   -r : Read register flag: read full register of sensor (-S) or gpio (-p)\n"
        "   -w : Write register flag: write full register of sensor (-S) or gpio (-p)\n"
        "   -s : Switch bit flag: switch a writable bit to its complement in the specified "
        "register\n"
        "\n"
        "   -c : Check the binary file. Print its version number.\n"
        "   -C : Check the EEPROM with the binary file. Print EEPROM current version number.\n"
        "   -D : Dump the EEPROM to a binary file.\n"
        "   -e : Erase the contents of the EEPROM.\n"
        "   -f : Flash with the binary file\n"
        "\n"
        "  Common options :\n"
        "   -h : print this help\n"
        "   -d : Device to use (default: %s)\n"
        "   -v : (New) Value. Only with '-w' flag\n"
        "   -b : Bit number. LSB is bit 0.Only with '-s' flag\n"
        "\n"
        "  Hardware options :\n"
        "   -p : Register address. Only for hardware registers\n"
        "\n"
        "  Firmware options :\n"
        "   -m : Register address. Only for firmware registers\n"
        "\n"
        "  Sensor options :\n"
        "   -a : Sensor register address. Only for sensors\n"
        "   -A : Sensor register address size in bytes. 1 or 2. Only for sensors\n"
        "   -S : Sensor address on I2C. Only for sensors\n"
        "   -V : Value size in bytes. 1 or 2. Only for sensors\n"
        "\n",
        default_device);
}

// format must take four unsigned numbers, and v must point to four readable bytes.
void print_version(const char *format, const uint8_t *v)
{
    sup_printf(format, v[0], v[1], v[2], v[3]);
}

// The image file into image (at most image_max bytes): its length, or -1 (printed).
int read_image(const char *path, std::vector<uint8_t> &image)
{
    std::string resolved = ozl::board_path(path);
    int fd = open(resolved.c_str(), O_RDONLY);
    if (fd < 0) {
        sup_printf("Failed to open %s\n", path);
        return -1;
    }
    // The one byte beyond the limit exposes a file that is too long: 8192 bytes leave n at 8192
    // and pass, while a longer file fills the buffer to 8193 and is refused.
    image.assign(image_max + 1, 0);
    size_t n = 0;
    // read may return fewer bytes than asked, so it is repeated until the buffer is full or
    // nothing more comes.
    while (n < image.size()) {
        ssize_t got = read(fd, image.data() + n, image.size() - n);
        if (got <= 0)
            break;
        n += static_cast<size_t>(got);
    }
    close(fd);
    if (n > image_max) {
        sup_printf("Buffer too small\n");
        return -1;
    }
    // Guards every later use of image[version_offset]: a file of 60 bytes is refused, one of 61
    // passes.
    if (n <= image_min) {
        sup_printf("Binary too small. Cannot read the version number.\n");
        return -1;
    }
    // Cut to the real length, because callers size their EEPROM reads and comparisons by
    // image.size().
    image.resize(n);
    return static_cast<int>(n);
}

// failure is a format with one %s for the error text.
bool set_default_type(etron_dev *dev, const char *failure)
{
    int ret = etron_set(dev, ETRON_EEPROM_TYPE_DEFAULT);
    if (ret < 0)
        sup_printf(failure, strerror(-ret));
    return ret == 0;
}

// Prints the step's result: true when ret is not an error.
bool step_result(int ret)
{
    // The EEPROM calls return the number of bytes moved, so a positive value counts as success
    // too.
    if (ret < 0) {
        sup_printf("Failed: %s\n", strerror(-ret));
        return false;
    }
    sup_printf("Ok\n");
    return true;
}

int erase_all(etron_dev *dev)
{
    // Erasing is an ordinary write of 0xFF over the whole size of the default type.
    std::vector<uint8_t> blank(etron_eeprom_size(ETRON_EEPROM_TYPE_DEFAULT), 0xFF);
    // No newline here: step_result ends the line with Ok or Failed.
    sup_printf("Erasing EEPROM... ");
    return etron_write_eeprom(dev, 0, blank.size(), blank.data());
}

// Needs no device; the length check in read_image is the whole test, and the version is printed
// for the user to judge.
int check_file(const char *path)
{
    std::vector<uint8_t> image;
    if (read_image(path, image) < 0)
        return 1;
    sup_printf("Binary File OK\n");
    print_version("  Version: %.2u.%.2u.%.2u.%.2u\n", &image[version_offset]);
    return 0;
}

// Returns 0 when the EEPROM reads back equal, 1 for a bad file, 2 for a device or EEPROM error and
// 3 for a mismatch.
int flash(const char *device, const char *path)
{
    sup_printf("\n=> Flasher <=\n");
    std::vector<uint8_t> image;
    // The file is read in full before the device is opened, so a missing or badly sized file
    // leaves the EEPROM untouched.
    int n = read_image(path, image);
    if (n < 0) {
        sup_printf("Could not read input EEPROM file (code %d).\n", n);
        return 1;
    }
    print_version("Binary File Version: %.2u.%.2u.%.2u.%.2u\n", &image[version_offset]);
    etron_dev *dev = nullptr;
    int ret = etron_open(device, &dev);
    if (ret < 0) {
        sup_printf("Failed to open device: %s\n", strerror(-ret));
        return 2;
    }
    int status = 2;
    // Declared ahead of the first goto, because C++ does not allow a jump past the initialisation
    // of a variable.
    std::vector<uint8_t> back(image.size());
    // The erase turns the old header into 0xFF before any new content goes in, so the old header
    // never sits in front of new content.
    if (!set_default_type(dev, "Failed to set EEPROM type: %s\n") || !step_result(erase_all(dev)))
        goto done;
    sup_printf("Programming EEPROM content (skip header)... ");
    // For an image of 1000 bytes this writes 994 bytes at offset 6; the 6 bytes at offset 0 follow
    // below.
    if (!step_result(etron_write_eeprom(dev, header_size, image.size() - header_size,
                                        image.data() + header_size)))
        goto done;
    // The header goes last: a bridge interrupted before it keeps no half-written firmware.
    sup_printf("Programming EEPROM header... ");
    if (!step_result(etron_write_eeprom(dev, 0, header_size, image.data())))
        goto done;
    sup_printf("Verifying EEPROM... ");
    // Reads only as many bytes as the image has; the rest of the EEPROM was erased and is not
    // compared.
    ret = etron_read_eeprom(dev, 0, back.size(), back.data());
    if (ret < 0) {
        sup_printf("Failed: %s\n", strerror(-ret));
        goto done;
    }
    if (back != image) {
        sup_printf("Failed: Data mismatch\n");
        status = 3;
        goto done;
    }
    sup_printf("Ok\n");
    status = 0;
done:
    // Every path after a successful open ends here, so the handle is closed once whatever the
    // status.
    etron_close(&dev);
    return status;
}

// The check's verdict from the two version records (product byte first) and the contents.
int compare_verdict(const uint8_t *eeprom, const uint8_t *file, bool same_contents)
{
    if (eeprom[0] != file[0]) {
        // An erased EEPROM reads 0xFF here, which is not below 3, so against a file with another
        // product byte it is reported as never flashed.
        if (eeprom[0] < 3) {
            sup_printf(
                "[etron-burner] Binary file is for an other product than the one in EEPROM !\n");
            return 6;
        }
        sup_printf("[etron-burner] EEPROM seems to have never been flashed\n");
        return 5;
    }
    for (int i = 1; i < 4; i++) {
        if (eeprom[i] == file[i])
            continue;
        if (file[i] > eeprom[i]) {
            sup_printf("[etron-burner] EEPROM is older than binary file\n");
            return 3;
        }
        sup_printf("[etron-burner] EEPROM is newer than binary file\n");
        return 4;
    }
    // Reached only when all four version bytes agree, so 2 means the same version with different
    // contents.
    if (same_contents) {
        sup_printf("[etron-burner] EEPROM OK.\n");
        return 0;
    }
    sup_printf("[etron-burner] EEPROM seems to be different than binary file.\n");
    sup_printf("[etron-burner] Please reflash EEPROM to correct it.\n");
    return 2;
}

// Returns 1 when the file or the EEPROM cannot be read, and otherwise the verdict, 0 or 2 to 6.
int compare(const char *device, const char *path)
{
    std::vector<uint8_t> image;
    if (read_image(path, image) < 0)
        return 1;
    etron_dev *dev = nullptr;
    int ret = etron_open(device, &dev);
    if (ret < 0) {
        sup_printf("[etron-burner] Unable to open device: %s\n", strerror(-ret));
        return 1;
    }
    // Compares only the length of the image; EEPROM bytes beyond it play no part in the verdict.
    std::vector<uint8_t> eeprom(image.size());
    ret = etron_read_eeprom(dev, 0, eeprom.size(), eeprom.data());
    // Closed before ret is checked, so the failing and the good path share one close.
    etron_close(&dev);
    if (ret < 0) {
        sup_printf("[etron-burner] Unable to read EEPROM: %s\n", strerror(-ret));
        return 1;
    }
    print_version("[etron-burner] Current version of EEPROM : %.2u.%.2u.%.2u.%.2u\n",
                  &eeprom[version_offset]);
    int status = compare_verdict(&eeprom[version_offset], &image[version_offset], eeprom == image);
    // With 0 and 2 the file has the version already printed for the EEPROM, so its own line would
    // add nothing.
    if (status != 0 && status != 2)
        print_version("[etron-burner] Binary file version : %.2u.%.2u.%.2u.%.2u\n",
                      &image[version_offset]);
    return status;
}

int dump(const char *device, const char *path)
{
    std::string resolved = ozl::board_path(path);
    // The output is opened first, so a path that cannot be written is reported before the device
    // is touched. An existing file is emptied at this point, even if the read fails later.
    int out = open(resolved.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
    if (out < 0) {
        sup_printf("Unable to open output file %s: %s\n", path, strerror(errno));
        return 1;
    }
    etron_dev *dev = nullptr;
    int status = 1;
    // The dump covers the whole default type, not the length of an image that was flashed.
    std::vector<uint8_t> eeprom(etron_eeprom_size(ETRON_EEPROM_TYPE_DEFAULT));
    int ret = etron_open(device, &dev);
    if (ret < 0) {
        sup_printf("Unable to open device: %s\n", strerror(-ret));
    } else if (set_default_type(dev, "Setting EEPROM type failed: %s.\n")) {
        ret = etron_read_eeprom(dev, 0, eeprom.size(), eeprom.data());
        if (ret < 0)
            sup_printf("Reading EEPROM failed: %s\n", strerror(-ret));
        else if (write(out, eeprom.data(), eeprom.size()) != static_cast<ssize_t>(eeprom.size()))
            sup_printf("Writing to output file failed.\n");
        else {
            sup_printf("%i bytes dumped to %s.\n", static_cast<int>(eeprom.size()), path);
            status = 0;
        }
    }
    // Also reached when the open failed; etron_open has then left dev null and the close does
    // nothing.
    etron_close(&dev);
    close(out);
    return status;
}

int erase(const char *device)
{
    etron_dev *dev = nullptr;
    int ret = etron_open(device, &dev);
    if (ret < 0) {
        sup_printf("Unable to open device: %s\n", strerror(-ret));
        return 1;
    }
    // The erase runs only if the type could be set, because && stops at the first failure.
    int status =
        set_default_type(dev, "Setting EEPROM type failed: %s.\n") && step_result(erase_all(dev))
            ? 0
            : 1;
    etron_close(&dev);
    return status;
}

// The value written by -w, or the register with the bit of -s switched.
int new_value(const Options &o, int current)
{
    // Bit 0 is the lowest: 0x05 with bit 1 becomes 0x07, and with bit 0 becomes 0x04. current is
    // ignored for a write.
    return o.write ? o.value : current ^ (1 << o.bit);
}

// Handles hardware and firmware registers alike; only the address option and the last argument of
// the calls differ.
int bridge_register(etron_dev *dev, const Options &o, bool firmware)
{
    uint8_t reg = static_cast<uint8_t>(firmware ? o.fw_reg : o.port);
    uint8_t value = 0;
    // A plain write needs no old value, so the register is not read first. A toggle does need it
    // and goes on to the write below.
    if (!o.write) {
        int ret = etron_read_asic(dev, reg, &value, firmware ? 1 : 0);
        if (ret < 0) {
            sup_printf("Failed to read register (0x%.2X) (value=0x%.2X): %s\n", reg, value,
                       strerror(-ret));
            return register_failure;
        }
        if (o.read) {
            sup_printf("Register (0x%.2X) = 0x%.2X\n", reg, value);
            // The value read is also the return value, so a script can take it from the exit
            // status.
            return value;
        }
    }
    // The cast keeps the low eight bits: a value of 0x123 is written, and printed, as 0x23.
    uint8_t written = static_cast<uint8_t>(new_value(o, value));
    int ret = etron_write_asic(dev, reg, written, firmware ? 1 : 0);
    if (ret < 0) {
        sup_printf("Failed to write register (0x%.2X): %s\n", reg, strerror(-ret));
        return register_failure;
    }
    sup_printf("Wrote register (0x%.2X) <= 0x%.2X\n", reg, written);
    return 0;
}

int sensor_register(etron_dev *dev, const Options &o)
{
    // A size of 2 sets the matching flag and 1 leaves it clear; register_target has already
    // refused other sizes.
    int flags =
        (o.addr_size == 2 ? ETRON_I2C_ADDR16 : 0) | (o.value_size == 2 ? ETRON_I2C_VALUE16 : 0);
    bool wide = o.value_size == 2;
    uint8_t sensor = static_cast<uint8_t>(o.sensor);
    uint16_t reg = static_cast<uint16_t>(o.reg);
    uint16_t value = 0;
    if (!o.write) {
        int ret = etron_read_i2c(dev, sensor, flags, reg, &value);
        if (ret < 0) {
            sup_printf("Failed to read register (0x%.4X, 0x%.4X) (value=0x%.4X): %s)\n", sensor,
                       reg, value, strerror(-ret));
            return register_failure;
        }
        if (o.read) {
            sup_printf(wide ? "Register (0x%.4X, 0x%.4X) = 0x%.4X\n"
                            : "Register (0x%.4X, 0x%.4X) = 0x%.2X\n",
                       sensor, reg, value);
            return value;
        }
    }
    // Cut to the register's width before the write, so the printed value is the one sent: 0x1234
    // with a value size of 1 becomes 0x34.
    uint16_t written = static_cast<uint16_t>(new_value(o, value) & (wide ? 0xFFFF : 0xFF));
    int ret = etron_write_i2c(dev, sensor, flags, reg, written);
    if (ret < 0) {
        sup_printf("Failed to write register (0x%.4X, 0x%.4X): %s\n", sensor, reg, strerror(-ret));
        return register_failure;
    }
    sup_printf(wide ? "Wrote register (0x%.4X, 0x%.4X) <= 0x%.4X\n"
                    : "Wrote register (0x%.4X, 0x%.4X) <= 0x%.2X\n",
               sensor, reg, written);
    return 0;
}

// Expects options that register_target accepted, and holds the device open for this one command.
int registers(const Options &o, Target target)
{
    etron_dev *dev = nullptr;
    int ret = etron_open(o.device, &dev);
    if (ret < 0) {
        sup_printf("Failed to open USB device: %s\n", strerror(-ret));
        return register_failure;
    }
    int status = target == Target::sensor ? sensor_register(dev, o)
                                          : bridge_register(dev, o, target == Target::firmware);
    etron_close(&dev);
    return status;
}

// A missing part of a register command: its message printed, then the usage; false.
bool require(bool present, const char *message)
{
    if (!present) {
        sup_printf("%s\n", message);
        usage();
    }
    return present;
}

// format needs one %d, which receives the refused size.
bool check_size(int size, const char *format)
{
    if (size == 1 || size == 2)
        return true;
    sup_printf(format, size);
    return false;
}

// The register command's target once every part it needs is there: 0, 1 after the usage for
// a missing part, the failure status for a wrong size.
int register_target(const Options &o, Target &target)
{
    // A single sensor option is enough to choose the sensor, even beside -m or -p, and the others
    // are then required. Without any of them -m wins over -p.
    if (o.has_sensor || o.has_reg || o.has_addr_size || o.has_value_size) {
        target = Target::sensor;
        if (!require(o.has_sensor, "Sensor ID is missing") ||
            !require(o.has_reg, "Register address is missing") ||
            !require(o.has_addr_size, "Address size is missing") ||
            !require(o.has_value_size, "Register size is missing"))
            return 1;
        // Checked after the presence tests, since a size not given is 0 and would otherwise be
        // reported as a wrong size.
        if (!check_size(o.addr_size, "Adress size shall be 1 or 2 (size=%d)\n") ||
            !check_size(o.value_size, "Value size shall be 1 or 2 (size=%d)\n"))
            return register_failure;
    } else if (o.has_fw) {
        target = Target::firmware;
    } else {
        target = Target::hardware;
        if (!require(o.has_port, "Port number is missing."))
            return 1;
    }
    // A read needs nothing further. The short-circuit prints the message and usage only for the
    // mode that was chosen.
    bool complete = (!o.write || require(o.has_value, "Value is missing")) &&
                    (!o.toggle || require(o.has_bit, "Bit number is missing"));
    return complete ? 0 : 1;
}

// Prints the reason and the usage itself, so the caller has only to stop.
bool number(const char *text, int *value)
{
    if (flasher_parse_int(text, value))
        return true;
    sup_printf("Failed to convert '%s' to int\n", text);
    usage();
    return false;
}

void file_mode(Options &o, FileMode mode, const char *file)
{
    o.file_mode = mode;
    o.file = file;
    o.file_modes++;
}

// 0 when the command line holds a command, else the exit status.
int parse(int argc, char **argv, Options &o)
{
    // Ties an option letter to the number it fills and the flag it raises, through pointers to
    // members of Options.
    struct Number {
        int option;
        int Options::*value;
        bool Options::*given;
    };
    // A letter added here must also be in the getopt string, followed by a colon so that optarg is
    // set.
    static const Number numbers[] = {
        {'a', &Options::reg, &Options::has_reg},
        {'A', &Options::addr_size, &Options::has_addr_size},
        {'b', &Options::bit, &Options::has_bit},
        {'m', &Options::fw_reg, &Options::has_fw},
        {'p', &Options::port, &Options::has_port},
        {'S', &Options::sensor, &Options::has_sensor},
        {'v', &Options::value, &Options::has_value},
        {'V', &Options::value_size, &Options::has_value_size},
    };
    for (int c; (c = getopt(argc, argv, "a:A:b:c:C:D:ef:m:p:rsS:v:V:wd:")) != -1;) {
        const Number *n = nullptr;
        // candidate is a reference into the static table, so the address kept in n stays valid
        // after the loop; a copy would not.
        for (const Number &candidate : numbers)
            if (candidate.option == c)
                n = &candidate;
        if (n != nullptr) {
            if (!number(optarg, &(o.*(n->value))))
                return 1;
            // Raised only after the number was parsed, so a set flag always comes with a usable
            // value.
            o.*(n->given) = true;
            continue;
        }
        switch (c) {
        case 'd':
            o.device = optarg;
            sup_printf("Accessing device <%s>\n", o.device);
            break;
        case 'c':
            file_mode(o, FileMode::check_file, optarg);
            break;
        case 'C':
            file_mode(o, FileMode::compare, optarg);
            break;
        case 'D':
            file_mode(o, FileMode::dump, optarg);
            break;
        case 'e':
            file_mode(o, FileMode::erase, nullptr);
            break;
        case 'f':
            file_mode(o, FileMode::flash, optarg);
            break;
        case 'r':
            o.read = true;
            break;
        case 'w':
            o.write = true;
            break;
        case 's':
            o.toggle = true;
            break;
        // getopt returns '?' for an unknown option or a missing argument, and both end here.
        default:
            usage();
            return 1;
        }
    }
    // These are flags, so -r given twice counts once, while a repeated file option counts twice
    // and is refused below.
    int register_modes = int(o.read) + int(o.write) + int(o.toggle);
    // optind below argc means words were left over that belong to no option.
    if (optind < argc || register_modes > 1 || o.file_modes > 1 ||
        (register_modes > 0 && o.file_modes > 0)) {
        usage();
        return 1;
    }
    if (register_modes == 0 && o.file_modes == 0) {
        sup_printf("Command unspecified !\n");
        usage();
        return 1;
    }
    return 0;
}

} // namespace

extern "C" int etron_burner_main(int argc, char **argv)
{
    Options o;
    int status = parse(argc, argv, o);
    if (status != 0)
        return status;
    // Exactly one command is set by now; none means that it is a register command.
    switch (o.file_mode) {
    case FileMode::check_file:
        return check_file(o.file);
    case FileMode::compare:
        return compare(o.device, o.file);
    case FileMode::dump:
        return dump(o.device, o.file);
    case FileMode::erase:
        return erase(o.device);
    case FileMode::flash:
        return flash(o.device, o.file);
    case FileMode::none:
        break;
    }
    Target target = Target::hardware;
    status = register_target(o, target);
    // Both 1 and register_failure from the check are passed on as they are, and the device is
    // opened only for 0.
    return status != 0 ? status : registers(o, target);
}
