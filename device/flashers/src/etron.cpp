/*
 * Talks to a video device through small extension-unit ioctls to reach its registers, the sensors
 * on its I2C bus and its EEPROM. A public call fills a zeroed control block, xu_request sends it,
 * and the answer comes back in the same bytes. EEPROM transfers are cut into chunks and run
 * between a setup that changes the clock divider and GPIO pins and a teardown that undoes it. The
 * handle from etron_open carries the EEPROM type, chip version and saved divider these steps
 * share, so it must be opened first. Errors travel up as negative errno values.
 */
#include "etron/etron.h"

#include <algorithm>
#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>

#include "ozl/ozl_dev.h"
#include "qlog/qlog.h"

QLOG_COOKIE_DEFINE(libetron);

// The cookie name here must match the one given to QLOG_COOKIE_DEFINE above, so rename both
// together.
#define ETRON_LOG(prio, ...) qlog_log((prio), &__qlog_cookie_libetron, __VA_ARGS__)

namespace
{

// The values are the syslog severities, where a lower number is more severe.
enum { log_err = 3, log_warn = 4, log_debug = 7 };

// One row of the EEPROM table; a type number is simply an index into it.
struct EepromType {
    size_t size;
    // Bytes in a write page. chunk_at divides by it, so it must not be zero.
    uint32_t page;
    // True when the offset takes two bytes in the request header, which also leaves one byte less
    // for data in a write.
    bool addr16;
    // Level driven on the GPIO pins for the length of a transfer: true sets them high, false low.
    bool write_protect;
};

// The order of the rows is the type numbering, so a new type goes at the end together with a
// larger ETRON_EEPROM_TYPE_MAX. A row left out would be filled with zeros, and its page of 0 would
// make chunk_at divide by zero.
constexpr EepromType eeprom_types[ETRON_EEPROM_TYPE_MAX + 1] = {
    {8192, 32, true, true},   {8192, 32, true, false},  {8192, 32, true, false},
    {16384, 32, true, false}, {256, 8, false, false},   {512, 16, false, false},
    {1024, 16, false, false}, {2048, 16, false, false}, {4096, 32, true, false},
    {32768, 32, true, false},
};

// Data bytes an EEPROM answer carries after its status and count.
constexpr size_t eeprom_chunk_max = 62;

} // namespace

struct etron_dev {
    int fd;
    // Index into eeprom_types. etron_open sets the default and etron_set refuses values out of
    // range, so other code uses it without a check.
    int eeprom_type;
    uint8_t major;
    // Read once in etron_open; gpio_mask picks the pins from it.
    uint8_t chip_version;
    // Divider found before the EEPROM clock was set; it means something only while eeclk_enabled
    // is true.
    uint8_t saved_divider;
    bool eeclk_enabled;
};

namespace
{

// Expects 3, 4 or 5 bytes; any other count is printed as five. Callers log before sending, because
// the answer overwrites the header.
void log_header(const uint8_t *data, size_t n)
{
    switch (n) {
    case 3:
        ETRON_LOG(log_debug, "Request header: %.2x %.2x %.2x", data[0], data[1], data[2]);
        break;
    case 4:
        ETRON_LOG(log_debug, "Request header: %.2x %.2x %.2x %.2x", data[0], data[1], data[2],
                  data[3]);
        break;
    default:
        ETRON_LOG(log_debug, "Request header: %.2x %.2x %.2x %.2x %.2x", data[0], data[1], data[2],
                  data[3], data[4]);
        break;
    }
}

// One extension-unit request; the answer replaces ctl->data.
int xu_request(etron_dev *dev, bool set, etron_xu_control *ctl)
{
    ctl->unit = ETRON_XU_UNIT;
    ctl->reserved = 0;
    if (ozl_dev_ioctl(dev->fd, set ? VIDIOC_XU_S_CTRL : VIDIOC_XU_G_CTRL, ctl) < 0) {
        // errno is copied first, since the logging call may change it before the value is
        // returned.
        int err = errno;
        ETRON_LOG(log_err,
                  set ? "ioctl(VIDIOC_XU_S_CTRL) failed: %s\n"
                      : "ioctl(VIDIOC_XU_G_CTRL) failed: %s\n",
                  strerror(err));
        return -err;
    }
    return 0;
}

// The value-initialised block leaves every data byte zero, so callers fill in only the bytes they
// need.
etron_xu_control make_request(uint32_t selector, uint32_t size)
{
    etron_xu_control ctl{};
    ctl.selector = selector;
    ctl.size = size;
    return ctl;
}

// Bits of GPIO port 1 used around an EEPROM transfer. 0x18 is bits 3 and 4, 0x28 is bits 3 and 5,
// and every other chip version uses bit 3 alone.
uint8_t gpio_mask(const etron_dev *dev)
{
    switch (dev->chip_version) {
    case 0xDC:
        return 0x18;
    case 0xD8:
        return 0x28;
    default:
        return 0x08;
    }
}

int enable_eeclk(etron_dev *dev)
{
    // Without this check a second call would read back the EEPROM divider and save it as the
    // original, and the real one would be lost.
    if (dev->eeclk_enabled)
        return 0;
    uint8_t prev = 0;
    int ret = etron_read_asic(dev, ETRON_HW_EECLK, &prev, 0);
    if (ret < 0) {
        ETRON_LOG(log_err, "Failed to read EECLK: %s", strerror(-ret));
        return ret;
    }
    ETRON_LOG(log_debug, "etron_enable_eeclk: prev_div=0x%x new_div=0x%x", prev,
              ETRON_EEPROM_CLOCK_DIVIDER);
    ret = etron_write_asic(dev, ETRON_HW_EECLK, ETRON_EEPROM_CLOCK_DIVIDER, 0);
    if (ret < 0) {
        ETRON_LOG(log_err, "Failed to write EECLK: %s", strerror(-ret));
        return ret;
    }
    // Saved only after the write succeeded, so the flag and the divider always describe a change
    // that was really made.
    dev->saved_divider = prev;
    dev->eeclk_enabled = true;
    return 0;
}

int disable_eeclk(etron_dev *dev)
{
    ETRON_LOG(log_debug, "etron_disable_eeclk: new_div=0x%x", dev->saved_divider);
    int ret = etron_write_asic(dev, ETRON_HW_EECLK, dev->saved_divider, 0);
    if (ret < 0)
        return ret;
    // The flag stays set when the write fails, so etron_close tries the restore once more.
    dev->eeclk_enabled = false;
    return 0;
}

int enable_eeprom_pins(etron_dev *dev)
{
    const EepromType &type = eeprom_types[dev->eeprom_type];
    ETRON_LOG(log_debug, "etron_enable_eeprom_pins: eetype=%i has_wp=%i", dev->eeprom_type,
              type.write_protect ? 1 : 0);
    // Both registers are read before either is written, so a failed read leaves the port as it
    // was, and the bits outside the mask keep their values.
    uint8_t control = 0, data = 0;
    int ret = etron_read_asic(dev, ETRON_HW_GPIO1_CONTROL, &control, 0);
    if (ret < 0) {
        ETRON_LOG(log_err, "Failed to read GPIO port 1 control register: %s", strerror(-ret));
        return ret;
    }
    ret = etron_read_asic(dev, ETRON_HW_GPIO1_DATA, &data, 0);
    if (ret < 0) {
        ETRON_LOG(log_err, "Failed to read GPIO port 1 data register: %s", strerror(-ret));
        return ret;
    }
    uint8_t mask = gpio_mask(dev);
    ret = etron_write_asic(dev, ETRON_HW_GPIO1_CONTROL, control | mask, 0);
    if (ret < 0) {
        ETRON_LOG(log_err, "Failed to write GPIO port 1 control register: %s", strerror(-ret));
        return ret;
    }
    // Only the masked pins change. With mask 0x08 and data 0x41, a write_protect type writes 0x49
    // and the others write 0x41.
    data = type.write_protect ? (data | mask) : (data & ~mask);
    ret = etron_write_asic(dev, ETRON_HW_GPIO1_DATA, data, 0);
    if (ret < 0) {
        ETRON_LOG(log_err, "Failed to write GPIO port 1 data register: %s", strerror(-ret));
        return ret;
    }
    return 0;
}

int disable_eeprom_pins(etron_dev *dev)
{
    ETRON_LOG(log_debug, "etron_disable_eeprom_pins: eetype=%i has_wp=%i", dev->eeprom_type,
              eeprom_types[dev->eeprom_type].write_protect ? 1 : 0);
    uint8_t control = 0;
    int ret = etron_read_asic(dev, ETRON_HW_GPIO1_CONTROL, &control, 0);
    if (ret < 0)
        return ret;
    // Clears only the bits that enable_eeprom_pins set in the control register; the data register
    // keeps its last value.
    return etron_write_asic(dev, ETRON_HW_GPIO1_CONTROL, control & ~gpio_mask(dev), 0);
}

// The clock comes before the pins. end_eeprom undoes the two in the opposite order.
int begin_eeprom(etron_dev *dev)
{
    int ret = enable_eeclk(dev);
    if (ret < 0) {
        ETRON_LOG(log_err, "Failed to enable EECLK: %s", strerror(-ret));
        return ret;
    }
    ret = enable_eeprom_pins(dev);
    if (ret < 0)
        ETRON_LOG(log_err, "Failed to enable EEPROM pins: %s", strerror(-ret));
    return ret;
}

int end_eeprom(etron_dev *dev)
{
    int ret = disable_eeprom_pins(dev);
    if (ret < 0) {
        ETRON_LOG(log_err, "Failed to disable EEPROM pins: %s", strerror(-ret));
        return ret;
    }
    ret = disable_eeclk(dev);
    if (ret < 0)
        ETRON_LOG(log_err, "Failed to disable EECLK: %s", strerror(-ret));
    return ret;
}

// The request header of an EEPROM chunk (direction bit, address, offset, count): its length.
size_t eeprom_header(const etron_dev *dev, bool read, uint32_t offset, size_t count, uint8_t *data)
{
    bool addr16 = eeprom_types[dev->eeprom_type].addr16;
    size_t n = 0;
    data[n++] = static_cast<uint8_t>((read ? 0x80 : 0x00) + (addr16 ? 2 : 0));
    data[n++] = static_cast<uint8_t>(ETRON_EEPROM_I2C_ADDR * 2 + (read ? 1 : 0));
    if (addr16)
        data[n++] = static_cast<uint8_t>(offset >> 8);
    data[n++] = static_cast<uint8_t>(offset);
    data[n++] = static_cast<uint8_t>(count);
    return n;
}

// Checks an EEPROM answer: 0, -16 busy or -71 for a count other than asked.
int eeprom_answer(const etron_xu_control &ctl, size_t count)
{
    // The status byte is tested first; the count in the next byte is compared only when the device
    // is not busy.
    if ((ctl.data[0] & ETRON_STATUS_BUSY) != 0) {
        ETRON_LOG(log_err, "BUSY bit set in device response.");
        return -EBUSY;
    }
    if (ctl.data[1] != count) {
        ETRON_LOG(log_err, "Device returned size 0x%x while 0x%x was expected.", ctl.data[1],
                  static_cast<unsigned>(count));
        return -EPROTO;
    }
    return 0;
}

int read_single_eeprom(etron_dev *dev, uint32_t offset, size_t count, uint8_t *buffer)
{
    ETRON_LOG(log_debug, "single read eeprom: addr=0x%x size=0x%x", offset,
              static_cast<unsigned>(count));
    etron_xu_control ctl = make_request(ETRON_XU_EEPROM, ETRON_XU_DATA_MAX);
    size_t header = eeprom_header(dev, true, offset, count, ctl.data);
    log_header(ctl.data, header);
    int ret = xu_request(dev, false, &ctl);
    if (ret < 0)
        return ret;
    ETRON_LOG(log_debug, "Response header: status = 0x%.2x size_read = 0x%.2x", ctl.data[0],
              ctl.data[1]);
    ret = eeprom_answer(ctl, count);
    if (ret < 0)
        return ret;
    // Data follows the status and count bytes. The caller's count is at most eeprom_chunk_max, so
    // 2 + 62 bytes stay within the 64 of the answer.
    memcpy(buffer, ctl.data + 2, count);
    return 0;
}

int write_single_eeprom(etron_dev *dev, uint32_t offset, size_t count, const uint8_t *data)
{
    ETRON_LOG(log_debug, "single write eeprom: addr=0x%x size=0x%x", offset,
              static_cast<unsigned>(count));
    etron_xu_control ctl = make_request(ETRON_XU_EEPROM, ETRON_XU_DATA_MAX);
    size_t header = eeprom_header(dev, false, offset, count, ctl.data);
    log_header(ctl.data, header);
    // The data starts right after the header, which is why write_room takes the header length off
    // the chunk size.
    memcpy(ctl.data + header, data, count);
    int ret = xu_request(dev, true, &ctl);
    if (ret < 0)
        return ret;
    ETRON_LOG(log_debug, "Response header: status = 0x%.2x size_written = 0x%.2x", ctl.data[0],
              ctl.data[1]);
    return eeprom_answer(ctl, count);
}

// The next chunk at offset: at most the rest, the answer's room, and never across a page.
size_t chunk_at(const etron_dev *dev, uint32_t offset, size_t remaining, size_t room)
{
    uint32_t page = eeprom_types[dev->eeprom_type].page;
    // With 32-byte pages, offset 6 leaves 32 - 6 = 26 bytes, so a long write starting there sends
    // 26 bytes first and then whole pages of 32. An offset on a page boundary gives the full page,
    // never 0, so the loop in eeprom_transfer always moves on.
    size_t to_page_end = page - offset % page;
    return std::min({remaining, room, to_page_end});
}

// Write requests carry their header in the same 64 bytes as the data.
constexpr size_t write_room(bool addr16)
{
    // 64 - 5 = 59 bytes with a 16-bit address and 64 - 4 = 60 with an 8-bit one, both under the 62
    // of a read answer.
    return std::min(eeprom_chunk_max, ETRON_XU_DATA_MAX - (addr16 ? size_t(5) : size_t(4)));
}

} // namespace

// The first byte carries the direction in bit 7 and the firmware space in bit 5, so 0xA0 reads a
// firmware register and 0x80 a hardware one. *value is left untouched when the request fails.
extern "C" int etron_read_asic(struct etron_dev *dev, uint8_t reg, uint8_t *value, int firmware)
{
    ETRON_LOG(log_debug, "etron_read_asic: addr=0x%x fw=0x%x", reg, firmware);
    etron_xu_control ctl = make_request(ETRON_XU_REGISTER, 3);
    ctl.data[0] = firmware ? 0xA0 : 0x80;
    ctl.data[1] = reg;
    ctl.data[2] = 0;
    log_header(ctl.data, 3);
    int ret = xu_request(dev, false, &ctl);
    if (ret < 0)
        return ret;
    ETRON_LOG(log_debug, "Response header: %.2x", ctl.data[0]);
    *value = ctl.data[1];
    return 0;
}

// Same first byte as in etron_read_asic without the read bit: 0x20 for firmware, 0x00 for
// hardware. The value travels in the third byte.
extern "C" int etron_write_asic(struct etron_dev *dev, uint8_t reg, uint8_t value, int firmware)
{
    ETRON_LOG(log_debug, "etron_write_asic: addr=0x%x val=0x%x fw=0x%x", reg, value, firmware);
    etron_xu_control ctl = make_request(ETRON_XU_REGISTER, 3);
    ctl.data[0] = firmware ? 0x20 : 0x00;
    ctl.data[1] = reg;
    ctl.data[2] = value;
    log_header(ctl.data, 3);
    int ret = xu_request(dev, true, &ctl);
    if (ret < 0)
        return ret;
    ETRON_LOG(log_debug, "Response header: %.2x", ctl.data[0]);
    return 0;
}

extern "C" int etron_open(const char *device, struct etron_dev **handle)
{
    *handle = nullptr;
    // calloc clears eeclk_enabled, so closing a handle that never touched the EEPROM writes no
    // divider.
    auto *dev = static_cast<etron_dev *>(calloc(1, sizeof(etron_dev)));
    if (dev == nullptr)
        return -ENOMEM;
    dev->fd = ozl_dev_open(device, O_RDONLY);
    if (dev->fd < 0) {
        int err = errno;
        ETRON_LOG(log_err, "Failed to open %s: %s\n", device, strerror(err));
        free(dev);
        return -err;
    }
    dev->eeprom_type = ETRON_EEPROM_TYPE_DEFAULT;
    // Both reads double as a test that the device answers these requests at all.
    int ret = etron_read_asic(dev, ETRON_FW_MAJOR, &dev->major, 1);
    if (ret < 0) {
        ETRON_LOG(log_err, "Failed to read major version FW register: %s", strerror(-ret));
    } else {
        ret = etron_read_asic(dev, ETRON_FW_CHIP_VERSION, &dev->chip_version, 1);
        if (ret < 0)
            ETRON_LOG(log_err, "Failed to read chip version FW register: %s", strerror(-ret));
    }
    if (ret < 0) {
        ETRON_LOG(log_err, "Failed to read version. Assuming device to be incompatible.");
        ozl_dev_close(dev->fd);
        free(dev);
        // Replaces the errno of the failed read, so callers can tell an unsuitable device from one
        // that could not be opened.
        return -EOPNOTSUPP;
    }
    *handle = dev;
    return 0;
}

extern "C" void etron_close(struct etron_dev **handle)
{
    // Accepts a null pointer or an empty handle, so callers may close after a failed etron_open.
    if (handle == nullptr || *handle == nullptr)
        return;
    etron_dev *dev = *handle;
    // A transfer that stopped early leaves the clock divider changed; it is put back here while
    // the descriptor is still open.
    if (dev->eeclk_enabled)
        disable_eeclk(dev);
    ozl_dev_close(dev->fd);
    free(dev);
    *handle = nullptr;
}

// Affects the following transfers only and sends nothing to the device. A refused type leaves the
// old one in place.
extern "C" int etron_set(struct etron_dev *dev, int eeprom_type)
{
    if (eeprom_type < 0 || eeprom_type > ETRON_EEPROM_TYPE_MAX)
        return -EINVAL;
    dev->eeprom_type = eeprom_type;
    return 0;
}

// Works without an open device; 0 marks an unknown type.
extern "C" size_t etron_eeprom_size(int eeprom_type)
{
    if (eeprom_type < 0 || eeprom_type > ETRON_EEPROM_TYPE_MAX) {
        ETRON_LOG(log_warn, "Invalid EEPROM type: %i", eeprom_type);
        return 0;
    }
    return eeprom_types[eeprom_type].size;
}

extern "C" int etron_read_i2c(struct etron_dev *dev, uint8_t i2c_addr, int flags, uint16_t reg,
                              uint16_t *value)
{
    ETRON_LOG(log_debug, "etron_read_i2c: i2c_addr=0x%x flags=0x%x addr=0x%x", i2c_addr, flags,
              reg);
    bool addr16 = (flags & ETRON_I2C_ADDR16) != 0;
    // The size covers the header or the answer, whichever is longer: three bytes also hold a
    // status and a 16-bit value.
    etron_xu_control ctl = make_request(ETRON_XU_SENSOR, addr16 ? 4 : 3);
    size_t n = 0;
    // The two low flag bits move up by one beside the read bits: flags 0 gives 0x81 and flags 3
    // gives 0x87.
    ctl.data[n++] = static_cast<uint8_t>(0x81 + 2 * (flags & 3));
    ctl.data[n++] = i2c_addr;
    if (addr16)
        ctl.data[n++] = static_cast<uint8_t>(reg >> 8);
    ctl.data[n++] = static_cast<uint8_t>(reg);
    log_header(ctl.data, n);
    int ret = xu_request(dev, false, &ctl);
    if (ret < 0)
        return ret;
    ETRON_LOG(log_debug, "Response header: %.2x", ctl.data[0]);
    // A sensor that does not acknowledge is reported through the status byte, not by the ioctl, so
    // a request that succeeded can still end here with *value unset.
    if ((ctl.data[0] & ETRON_STATUS_BUSY) != 0) {
        ETRON_LOG(log_err, "BUSY flag set (NAK).");
        return -ENXIO;
    }
    *value = (flags & ETRON_I2C_VALUE16) != 0
                 ? static_cast<uint16_t>(ctl.data[1] << 8 | ctl.data[2])
                 : ctl.data[1];
    ETRON_LOG(log_debug, "Read value is 0x%x", *value);
    return 0;
}

extern "C" int etron_write_i2c(struct etron_dev *dev, uint8_t i2c_addr, int flags, uint16_t reg,
                               uint16_t value)
{
    ETRON_LOG(log_debug, "etron_write_i2c: i2c_addr=0x%x flags=0x%x addr=0x%x val=0x%x", i2c_addr,
              flags, reg, value);
    bool addr16 = (flags & ETRON_I2C_ADDR16) != 0;
    bool value16 = (flags & ETRON_I2C_VALUE16) != 0;
    // Four bytes are command, sensor address, register and value; each 16-bit part adds one, up to
    // six.
    etron_xu_control ctl = make_request(ETRON_XU_SENSOR, 4 + (addr16 ? 1 : 0) + (value16 ? 1 : 0));
    size_t n = 0;
    ctl.data[n++] = static_cast<uint8_t>(0x01 + 2 * (flags & 3));
    ctl.data[n++] = i2c_addr;
    if (addr16)
        ctl.data[n++] = static_cast<uint8_t>(reg >> 8);
    ctl.data[n++] = static_cast<uint8_t>(reg);
    // Logged before the value is appended, so the count stays at the 3 or 4 bytes that log_header
    // prints.
    log_header(ctl.data, n);
    if (value16)
        ctl.data[n++] = static_cast<uint8_t>(value >> 8);
    ctl.data[n++] = static_cast<uint8_t>(value);
    int ret = xu_request(dev, true, &ctl);
    if (ret < 0)
        return ret;
    ETRON_LOG(log_debug, "Response header: %.2x", ctl.data[0]);
    if ((ctl.data[0] & ETRON_STATUS_BUSY) != 0) {
        ETRON_LOG(log_err, "BUSY flag set (NAK).");
        return -ENXIO;
    }
    return 0;
}

namespace
{

// Runs one EEPROM transfer in chunks of at most room bytes that stay inside a page, between
// the EEPROM's bracket; step moves one chunk. Its length, or a negative errno.
template <typename Step>
int eeprom_transfer(struct etron_dev *dev, uint32_t offset, size_t length, size_t room,
                    const char *progress, Step step)
{
    // A length of zero still runs the setup and teardown, moves no chunk and returns 0.
    int ret = begin_eeprom(dev);
    if (ret < 0)
        return ret;
    size_t done = 0;
    while (done < length) {
        size_t count = chunk_at(dev, offset + done, length - done, room);
        // done is passed along with the device offset because the caller's buffer starts at 0 even
        // when the transfer does not.
        ret = step(offset + done, count, done);
        if (ret < 0) {
            ETRON_LOG(log_err, "etron_read_single_eeprom() failed: %s", strerror(-ret));
            return ret;
        }
        done += count;
        ETRON_LOG(log_debug, "%s progress: read=0x%x offset=0x%x remaining=0x%x", progress,
                  static_cast<unsigned>(done), static_cast<unsigned>(offset + done),
                  static_cast<unsigned>(length - done));
    }
    ret = end_eeprom(dev);
    // A failed teardown is returned as an error even though all the bytes were moved.
    return ret < 0 ? ret : static_cast<int>(length);
}

} // namespace

// buffer must hold length bytes. After an error its first chunks may already be filled.
extern "C" int etron_read_eeprom(struct etron_dev *dev, uint32_t offset, size_t length,
                                 uint8_t *buffer)
{
    return eeprom_transfer(dev, offset, length, eeprom_chunk_max, "eeprom_read",
                           [dev, buffer](uint32_t at, size_t count, size_t done) {
                               return read_single_eeprom(dev, at, count, buffer + done);
                           });
}

extern "C" int etron_write_eeprom(struct etron_dev *dev, uint32_t offset, size_t length,
                                  const uint8_t *data)
{
    // The room depends on the current type's address width, so the type has to be set before the
    // call.
    return eeprom_transfer(dev, offset, length, write_room(eeprom_types[dev->eeprom_type].addr16),
                           "eeprom_write", [dev, data](uint32_t at, size_t count, size_t done) {
                               return write_single_eeprom(dev, at, count, data + done);
                           });
}
