#include "fake_i2c.h"

#include "ozl/ozl_dev.h"

#include <linux/i2c-dev.h>
#include <linux/i2c.h>

#include <cerrno>
#include <chrono>
#include <cstring>
#include <stdexcept>

namespace testing_drivers
{

namespace
{
// The kernel's own limit on the messages of one I2C_RDWR request.
constexpr uint32_t kernel_max_messages = 42;
} // namespace

int I2cRegisterChip::write(const uint8_t *data, size_t len)
{
    if (len == 0)
        return 0;
    pointer = data[0];
    for (size_t i = 1; i < len; ++i)
        write_register(pointer++, data[i]);
    return 0;
}

int I2cRegisterChip::read(uint8_t *data, size_t len)
{
    for (size_t i = 0; i < len; ++i)
        data[i] = read_register(pointer++);
    return 0;
}

struct FakeI2cBus::File {
    uint16_t slave = 0;
    bool selected = false;
};

FakeI2cBus::FakeI2cBus(std::string path) : path_(std::move(path))
{
    if (ozl_dev_register(path_.c_str(), ops(), this) != 0)
        throw std::runtime_error("cannot register the fake I2C bus " + path_);
}

FakeI2cBus::~FakeI2cBus()
{
    ozl_dev_unregister(path_.c_str());
}

I2cRegisterChip &FakeI2cBus::registers(uint16_t address)
{
    std::lock_guard<std::mutex> guard(lock_);
    auto &slot = chips_[address];
    auto chip = std::dynamic_pointer_cast<I2cRegisterChip>(slot);
    if (!chip) {
        chip = std::make_shared<I2cRegisterChip>();
        slot = chip;
    }
    return *chip;
}

void FakeI2cBus::attach(uint16_t address, std::shared_ptr<I2cChip> chip)
{
    std::lock_guard<std::mutex> guard(lock_);
    if (chip)
        chips_[address] = std::move(chip);
    else
        chips_.erase(address);
}

void FakeI2cBus::set_register(uint16_t address, uint8_t reg, uint8_t value)
{
    set_registers(address, reg, {value});
}

void FakeI2cBus::set_registers(uint16_t address, uint8_t first, const std::vector<uint8_t> &values)
{
    I2cRegisterChip &chip = registers(address);
    std::lock_guard<std::mutex> guard(lock_);
    for (size_t i = 0; i < values.size(); ++i)
        chip.regs[static_cast<uint8_t>(first + i)] = values[i];
}

uint8_t FakeI2cBus::reg(uint16_t address, uint8_t reg) const
{
    std::lock_guard<std::mutex> guard(lock_);
    auto it = chips_.find(address);
    auto chip = it == chips_.end() ? nullptr : dynamic_cast<I2cRegisterChip *>(it->second.get());
    return chip != nullptr ? chip->regs[reg] : 0;
}

void FakeI2cBus::fail_with(int err)
{
    std::lock_guard<std::mutex> guard(lock_);
    error_ = err;
}

std::vector<FakeI2cBus::Transfer> FakeI2cBus::transfers() const
{
    std::lock_guard<std::mutex> guard(lock_);
    return transfers_;
}

std::vector<FakeI2cBus::Transfer> FakeI2cBus::combined_transfers() const
{
    std::vector<Transfer> combined;
    for (auto &t : transfers()) {
        if (t.combined)
            combined.push_back(t);
    }
    return combined;
}

void FakeI2cBus::clear_transfers()
{
    std::lock_guard<std::mutex> guard(lock_);
    transfers_.clear();
}

bool FakeI2cBus::wait_transfers(size_t n, int timeout_ms) const
{
    std::unique_lock<std::mutex> guard(lock_);
    return recorded_.wait_for(guard, std::chrono::milliseconds(timeout_ms),
                              [&] { return transfers_.size() >= n; });
}

int FakeI2cBus::opens() const
{
    std::lock_guard<std::mutex> guard(lock_);
    return opens_;
}

I2cChip *FakeI2cBus::chip_at(uint16_t address)
{
    auto it = chips_.find(address);
    return it == chips_.end() ? nullptr : it->second.get();
}

void FakeI2cBus::record(Transfer transfer)
{
    transfers_.push_back(std::move(transfer));
    recorded_.notify_all();
}

int FakeI2cBus::op_open(void *ctx, const char *, int, void **file)
{
    auto *bus = static_cast<FakeI2cBus *>(ctx);
    std::lock_guard<std::mutex> guard(bus->lock_);
    ++bus->opens_;
    *file = new File;
    return 0;
}

void FakeI2cBus::op_close(void *, void *file)
{
    delete static_cast<File *>(file);
}

ssize_t FakeI2cBus::op_read(void *ctx, void *file, void *buf, size_t len)
{
    auto *bus = static_cast<FakeI2cBus *>(ctx);
    auto *f = static_cast<File *>(file);
    std::lock_guard<std::mutex> guard(bus->lock_);
    if (!f->selected)
        return -EINVAL;
    Message m{f->slave, I2C_M_RD, {}};
    I2cChip *chip = bus->chip_at(f->slave);
    int err = bus->error_ != 0 ? -bus->error_ : chip == nullptr ? -EREMOTEIO : 0;
    if (err == 0)
        err = chip->read(static_cast<uint8_t *>(buf), len);
    if (err == 0)
        m.data.assign(static_cast<uint8_t *>(buf), static_cast<uint8_t *>(buf) + len);
    bus->record(Transfer{false, err, {std::move(m)}});
    return err < 0 ? err : static_cast<ssize_t>(len);
}

ssize_t FakeI2cBus::op_write(void *ctx, void *file, const void *buf, size_t len)
{
    auto *bus = static_cast<FakeI2cBus *>(ctx);
    auto *f = static_cast<File *>(file);
    std::lock_guard<std::mutex> guard(bus->lock_);
    if (!f->selected)
        return -EINVAL;
    const auto *bytes = static_cast<const uint8_t *>(buf);
    Message m{f->slave, 0, std::vector<uint8_t>(bytes, bytes + len)};
    I2cChip *chip = bus->chip_at(f->slave);
    int err = bus->error_ != 0 ? -bus->error_ : chip == nullptr ? -EREMOTEIO : 0;
    if (err == 0)
        err = chip->write(bytes, len);
    bus->record(Transfer{false, err, {std::move(m)}});
    return err < 0 ? err : static_cast<ssize_t>(len);
}

int FakeI2cBus::rdwr(void *arg)
{
    const auto *request = static_cast<const i2c_rdwr_ioctl_data *>(arg);
    if (request == nullptr || request->msgs == nullptr)
        return -EFAULT;
    if (request->nmsgs > kernel_max_messages)
        return -EINVAL;
    std::lock_guard<std::mutex> guard(lock_);
    Transfer t{true, 0, {}};
    for (uint32_t i = 0; i < request->nmsgs; ++i) {
        const i2c_msg &msg = request->msgs[i];
        Message m{msg.addr, msg.flags, {}};
        if (t.result == 0) {
            I2cChip *chip = chip_at(msg.addr);
            t.result = error_ != 0 ? -error_ : chip == nullptr ? -EREMOTEIO : 0;
            if (t.result == 0 && (msg.flags & I2C_M_RD) != 0) {
                t.result = chip->read(msg.buf, msg.len);
                if (t.result == 0)
                    m.data.assign(msg.buf, msg.buf + msg.len);
            } else if (t.result == 0) {
                m.data.assign(msg.buf, msg.buf + msg.len);
                t.result = chip->write(msg.buf, msg.len);
            }
        } else if ((msg.flags & I2C_M_RD) == 0) {
            m.data.assign(msg.buf, msg.buf + msg.len);
        }
        t.messages.push_back(std::move(m));
    }
    const int result = t.result;
    record(std::move(t));
    // The kernel answers a successful request with the number of messages.
    return result < 0 ? result : static_cast<int>(request->nmsgs);
}

int FakeI2cBus::op_ioctl(void *ctx, void *file, unsigned long request, void *arg)
{
    auto *bus = static_cast<FakeI2cBus *>(ctx);
    auto *f = static_cast<File *>(file);
    switch (request) {
    case I2C_SLAVE:
    case I2C_SLAVE_FORCE: {
        auto address = reinterpret_cast<uintptr_t>(arg);
        if (address > 0x7F)
            return -EINVAL;
        std::lock_guard<std::mutex> guard(bus->lock_);
        f->slave = static_cast<uint16_t>(address);
        f->selected = true;
        return 0;
    }
    case I2C_RDWR:
        return bus->rdwr(arg);
    default:
        return -ENOTTY;
    }
}

const ozl_dev_ops *FakeI2cBus::ops()
{
    static const ozl_dev_ops table = {op_open,  op_close, op_read, op_write,
                                      op_ioctl, nullptr,  nullptr, nullptr};
    return &table;
}

} // namespace testing_drivers
