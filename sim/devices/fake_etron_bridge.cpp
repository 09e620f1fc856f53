/*
 * Simulates a camera bridge whose requests carry a small byte buffer that serves as both command
 * and reply. ioctl() is the single entry, reached through the registered path or called directly;
 * it takes lock_, applies any injected error, records the request and passes the buffer to a
 * handler chosen by selector. The three handlers and take_busy() rely on that lock being held and
 * do not take it themselves. Sensor and EEPROM refusals are reported inside the buffer while
 * ioctl() still returns 0, so a caller has to look at data[0] as well.
 */
#include "fake_etron_bridge.h"

#include <cerrno>
#include <cstring>

#include "etron/etron.h"
#include "ozl/ozl_dev.h"

namespace sim_devices
{

namespace
{
constexpr uint8_t eeprom_room = 62;
constexpr size_t default_eeprom_size = 8192;
} // namespace

FakeEtronBridge::FakeEtronBridge(std::string path)
    : path_(std::move(path)), eeprom_(default_eeprom_size, 0xFF)
{
    firmware_[ETRON_FW_MAJOR] = default_major;
    firmware_[ETRON_FW_CHIP_VERSION] = default_chip_version;
    hardware_[ETRON_HW_EECLK] = default_divider;
    // Nothing is registered in this case, so requests arrive only through direct calls to ioctl().
    if (path_.empty())
        return;
    static const ozl_dev_ops ops = {nullptr,  nullptr, nullptr, nullptr,
                                    op_ioctl, nullptr, nullptr, nullptr};
    ozl_dev_register(path_.c_str(), &ops, this);
}

FakeEtronBridge::~FakeEtronBridge()
{
    if (!path_.empty())
        ozl_dev_unregister(path_.c_str());
}

bool FakeEtronBridge::handles(unsigned long request)
{
    return request == VIDIOC_XU_S_CTRL || request == VIDIOC_XU_G_CTRL;
}

int FakeEtronBridge::op_ioctl(void *ctx, void *, unsigned long request, void *arg)
{
    return static_cast<FakeEtronBridge *>(ctx)->ioctl(request, arg);
}

int FakeEtronBridge::ioctl(unsigned long request, void *arg)
{
    if (!handles(request))
        return -ENOTTY;
    auto *ctl = static_cast<etron_xu_control *>(arg);
    std::lock_guard<std::mutex> guard(lock_);
    // Injected failures return before the request is recorded, so requests() does not list them.
    if (error_ != 0)
        return -error_;
    if (ctl->unit != ETRON_XU_UNIT || ctl->size > ETRON_XU_DATA_MAX)
        return -EINVAL;
    bool set = request == VIDIOC_XU_S_CTRL;
    // Copied now because the handlers below write their reply over the same bytes.
    requests_.push_back(
        {set, ctl->selector, std::vector<uint8_t>(ctl->data, ctl->data + ctl->size)});
    switch (ctl->selector) {
    case ETRON_XU_REGISTER:
        if (ctl->size != 3)
            return -EINVAL;
        register_request(set, ctl->data);
        return 0;
    case ETRON_XU_SENSOR:
        sensor_request(set, ctl->data);
        return 0;
    case ETRON_XU_EEPROM:
        if (ctl->size != ETRON_XU_DATA_MAX)
            return -EINVAL;
        eeprom_request(set, ctl->data);
        return 0;
    default:
        return -EINVAL;
    }
}

void FakeEtronBridge::register_request(bool set, uint8_t *data)
{
    // Bit 5 of the first byte picks the bank. A read takes the register number from data[1] and
    // puts the value in that same byte.
    bool firmware = (data[0] & 0x20) != 0;
    uint8_t *regs = firmware ? firmware_ : hardware_;
    if (set)
        regs[data[1]] = data[2];
    else
        data[1] = regs[data[1]];
    data[0] = 0;
}

bool FakeEtronBridge::take_busy()
{
    if (busy_ == 0)
        return false;
    busy_--;
    return true;
}

void FakeEtronBridge::sensor_request(bool set, uint8_t *data)
{
    // Bits 1 and 2 select the widths of the register address and the value. Two-byte numbers
    // travel high byte first, so 0x30, 0x0A is register 0x300A.
    int flags = (data[0] >> 1) & 3;
    bool addr16 = (flags & ETRON_I2C_ADDR16) != 0, value16 = (flags & ETRON_I2C_VALUE16) != 0;
    auto sensor = sensors_.find(data[1]);
    size_t n = 2;
    uint16_t reg = addr16 ? static_cast<uint16_t>(data[n] << 8 | data[n + 1]) : data[n];
    n += addr16 ? 2 : 1;
    // take_busy() stands first so that an injected busy answer is used up even when the sensor is
    // absent.
    if (take_busy() || sensor == sensors_.end()) {
        data[0] = ETRON_STATUS_BUSY;
        return;
    }
    if (set) {
        sensor->second[reg] = value16 ? static_cast<uint16_t>(data[n] << 8 | data[n + 1]) : data[n];
        data[0] = 0;
        return;
    }
    // Reading a register that was never set creates it with the value 0.
    uint16_t value = sensor->second[reg];
    data[0] = 0;
    if (value16) {
        data[1] = static_cast<uint8_t>(value >> 8);
        data[2] = static_cast<uint8_t>(value);
    } else {
        data[1] = static_cast<uint8_t>(value);
    }
}

void FakeEtronBridge::eeprom_request(bool set, uint8_t *data)
{
    bool addr16 = (data[0] & 0x02) != 0;
    // The lowest bit of the address byte is shifted out, so the comparison is made on the 7-bit
    // I2C address.
    bool addressed = (data[1] >> 1) == ETRON_EEPROM_I2C_ADDR;
    size_t n = 2;
    uint32_t offset = addr16 ? uint32_t(data[n] << 8 | data[n + 1]) : data[n];
    n += addr16 ? 2 : 1;
    uint8_t count = data[n++];
    bool clocked = hardware_[ETRON_HW_EECLK] == ETRON_EEPROM_CLOCK_DIVIDER;
    // A refused request leaves the memory unchanged and reports a count of 0. With a 16-bit offset
    // the data starts at byte 5, so a write must also keep 5 + count within the buffer.
    if (take_busy() || !addressed || !clocked || count > eeprom_room ||
        (set && n + count > ETRON_XU_DATA_MAX)) {
        data[0] = ETRON_STATUS_BUSY;
        data[1] = 0;
        return;
    }
    uint8_t done = count;
    if (short_ > 0) {
        short_--;
        // The last byte is neither stored nor returned, and data[1] reports the lower count. A
        // count of 0 stays 0 instead of wrapping to 255.
        done = count > 0 ? count - 1 : 0;
    }
    if (set) {
        uint32_t page_start = offset - offset % page_;
        for (uint8_t i = 0; i < done; i++) {
            // With page_ 32, offset 30 and i 3, page_start is 0 and (30 + 3) % 32 is 1, so the
            // fourth byte lands at address 1, not 33.
            uint32_t at = page_start + (offset % page_ + i) % page_;
            eeprom_[at % eeprom_.size()] = data[n + i];
        }
    } else {
        // Reads cross page boundaries and wrap only at the end of the memory.
        for (uint8_t i = 0; i < done; i++)
            data[2 + i] = eeprom_[(offset + i) % eeprom_.size()];
    }
    data[0] = 0;
    data[1] = done;
}

void FakeEtronBridge::set_register(uint8_t reg, uint8_t value, bool firmware)
{
    std::lock_guard<std::mutex> guard(lock_);
    (firmware ? firmware_ : hardware_)[reg] = value;
}

uint8_t FakeEtronBridge::reg(uint8_t reg, bool firmware) const
{
    std::lock_guard<std::mutex> guard(lock_);
    return (firmware ? firmware_ : hardware_)[reg];
}

void FakeEtronBridge::set_eeprom_geometry(size_t size, uint32_t page)
{
    // Both size and page must be nonzero, since eeprom_request() takes remainders by them. Earlier
    // contents are lost, so set_eeprom() belongs after this call.
    std::lock_guard<std::mutex> guard(lock_);
    eeprom_.assign(size, 0xFF);
    page_ = page;
}

void FakeEtronBridge::set_eeprom(const std::vector<uint8_t> &content, size_t offset)
{
    std::lock_guard<std::mutex> guard(lock_);
    for (size_t i = 0; i < content.size() && offset + i < eeprom_.size(); i++)
        eeprom_[offset + i] = content[i];
}

std::vector<uint8_t> FakeEtronBridge::eeprom() const
{
    std::lock_guard<std::mutex> guard(lock_);
    return eeprom_;
}

void FakeEtronBridge::set_sensor_register(uint8_t i2c_addr, uint16_t reg, uint16_t value)
{
    std::lock_guard<std::mutex> guard(lock_);
    sensors_[i2c_addr][reg] = value;
}

uint16_t FakeEtronBridge::sensor_register(uint8_t i2c_addr, uint16_t reg) const
{
    std::lock_guard<std::mutex> guard(lock_);
    // Looked up with find() because creating an entry here would make an absent sensor start to
    // answer.
    auto sensor = sensors_.find(i2c_addr);
    if (sensor == sensors_.end())
        return 0;
    auto value = sensor->second.find(reg);
    return value == sensor->second.end() ? 0 : value->second;
}

void FakeEtronBridge::busy_answers(int n)
{
    std::lock_guard<std::mutex> guard(lock_);
    busy_ = n;
}

void FakeEtronBridge::short_answers(int n)
{
    std::lock_guard<std::mutex> guard(lock_);
    short_ = n;
}

void FakeEtronBridge::fail_with(int err)
{
    std::lock_guard<std::mutex> guard(lock_);
    error_ = err;
}

std::vector<FakeEtronBridge::Request> FakeEtronBridge::requests() const
{
    std::lock_guard<std::mutex> guard(lock_);
    return requests_;
}

void FakeEtronBridge::clear()
{
    std::lock_guard<std::mutex> guard(lock_);
    requests_.clear();
}

} // namespace sim_devices
