/*
 * Plays an I2C bus device inside the test process. Plain reads and writes go to the slave address
 * that the file selected by ioctl, while the messages of an I2C_RDWR request carry their own
 * addresses. Both paths ask State whether the address answers, call the chip there and record the
 * outcome, all under the one bus lock. Open files share ownership of the State, so they can still
 * be called after the bus object is gone.
 */
#include "fake_i2c.h"

#include "ozl/ozl_dev.h"

#include <linux/i2c-dev.h>
#include <linux/i2c.h>

#include <cerrno>
#include <chrono>
#include <condition_variable>
#include <cstring>
#include <map>
#include <mutex>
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
    // An override gets the address before the increment. The 8-bit pointer wraps: writing {0xFE,
    // 1, 2, 3} fills 0xFE, 0xFF and 0x00 and leaves the pointer at 0x01. A write of one byte only
    // moves the pointer, which is how a register read is usually prepared.
    for (size_t i = 1; i < len; ++i)
        write_register(pointer++, data[i]);
    return 0;
}

int I2cRegisterChip::read(uint8_t *data, size_t len)
{
    // The pointer moves on before read_register runs, so a 3-byte read from 0x10 asks for 0x10,
    // 0x11 and 0x12. An override for a FIFO port can set pointer back to its own address to be
    // asked again for the next byte.
    for (size_t i = 0; i < len; ++i)
        data[i] = read_register(pointer++);
    return 0;
}

struct FakeI2cBus::State {
    mutable std::mutex lock;
    mutable std::condition_variable recorded;
    std::map<uint16_t, std::shared_ptr<I2cChip>> chips;
    std::vector<Transfer> transfers;
    int error = 0;
    int opens = 0;
    bool gone = false;

    // The pointer is borrowed from the map and is good only while the lock is held, since attach()
    // may replace the chip.
    I2cChip *chip_at(uint16_t address)
    {
        auto it = chips.find(address);
        return it == chips.end() ? nullptr : it->second.get();
    }
    // 0, or the negative errno value that fails a message to address.
    int refusal(uint16_t address)
    {
        // A bus that is gone wins over a forced error, and both win over an address without a
        // chip.
        if (gone)
            return -ENODEV;
        if (error != 0)
            return -error;
        return chip_at(address) == nullptr ? -EREMOTEIO : 0;
    }
    bool recording = true;

    // Called with the lock held. With recording off nothing is stored, so the count that
    // wait_transfers watches does not grow.
    void record(Transfer transfer)
    {
        if (recording)
            transfers.push_back(std::move(transfer));
        recorded.notify_all();
    }
    int rdwr(const i2c_rdwr_ioctl_data *request);
};

// One open of the bus. The slave selection belongs to the file, so two opens can talk to different
// chips.
struct FakeI2cBus::File {
    std::shared_ptr<State> state;
    uint16_t slave = 0;
    bool selected = false;
};

FakeI2cBus::FakeI2cBus(std::string path) : path_(std::move(path)), state_(std::make_shared<State>())
{
    if (ozl_dev_register(path_.c_str(), ops(), this) != 0)
        throw std::runtime_error("cannot register the fake I2C bus " + path_);
}

FakeI2cBus::~FakeI2cBus()
{
    ozl_dev_unregister(path_.c_str());
    std::lock_guard<std::mutex> guard(state_->lock);
    state_->gone = true;
}

I2cRegisterChip &FakeI2cBus::registers(uint16_t address)
{
    std::lock_guard<std::mutex> guard(state_->lock);
    auto &slot = state_->chips[address];
    // A chip derived from I2cRegisterChip passes the cast and is kept; any other kind is replaced
    // by a fresh register chip. The reference returned is valid as long as the chip stays
    // attached.
    auto chip = std::dynamic_pointer_cast<I2cRegisterChip>(slot);
    if (!chip) {
        chip = std::make_shared<I2cRegisterChip>();
        slot = chip;
    }
    return *chip;
}

void FakeI2cBus::attach(uint16_t address, std::shared_ptr<I2cChip> chip)
{
    std::lock_guard<std::mutex> guard(state_->lock);
    if (chip)
        state_->chips[address] = std::move(chip);
    else
        state_->chips.erase(address);
}

void FakeI2cBus::set_register(uint16_t address, uint8_t reg, uint8_t value)
{
    set_registers(address, reg, {value});
}

void FakeI2cBus::set_registers(uint16_t address, uint8_t first, const std::vector<uint8_t> &values)
{
    // Must come before the guard, because registers() takes the same non-recursive lock.
    I2cRegisterChip &chip = registers(address);
    std::lock_guard<std::mutex> guard(state_->lock);
    // Stores into regs directly, so neither write_register nor the chip's pointer is involved.
    // Addresses wrap: three values from 0xFF land in 0xFF, 0x00 and 0x01.
    for (size_t i = 0; i < values.size(); ++i)
        chip.regs[static_cast<uint8_t>(first + i)] = values[i];
}

uint8_t FakeI2cBus::reg(uint16_t address, uint8_t reg) const
{
    std::lock_guard<std::mutex> guard(state_->lock);
    auto it = state_->chips.find(address);
    // Gives 0 both for an empty address and for a chip without registers, and creates nothing.
    auto chip =
        it == state_->chips.end() ? nullptr : dynamic_cast<I2cRegisterChip *>(it->second.get());
    return chip != nullptr ? chip->regs[reg] : 0;
}

void FakeI2cBus::fail_with(int err)
{
    std::lock_guard<std::mutex> guard(state_->lock);
    state_->error = err;
}

std::vector<FakeI2cBus::Transfer> FakeI2cBus::transfers() const
{
    std::lock_guard<std::mutex> guard(state_->lock);
    return state_->transfers;
}

std::vector<FakeI2cBus::Transfer> FakeI2cBus::combined_transfers() const
{
    std::vector<Transfer> combined;
    // Filters a copy, so the bus lock is not held during the loop.
    for (auto &t : transfers()) {
        if (t.combined)
            combined.push_back(t);
    }
    return combined;
}

void FakeI2cBus::clear_transfers()
{
    std::lock_guard<std::mutex> guard(state_->lock);
    state_->transfers.clear();
}

void FakeI2cBus::record_transfers(bool on)
{
    std::lock_guard<std::mutex> guard(state_->lock);
    state_->recording = on;
}

bool FakeI2cBus::wait_transfers(size_t n, int timeout_ms) const
{
    std::unique_lock<std::mutex> guard(state_->lock);
    // Counts what is stored since the last clear_transfers(), failed transfers included, and
    // returns at once if there are enough already.
    return state_->recorded.wait_for(guard, std::chrono::milliseconds(timeout_ms),
                                     [&] { return state_->transfers.size() >= n; });
}

int FakeI2cBus::opens() const
{
    std::lock_guard<std::mutex> guard(state_->lock);
    return state_->opens;
}

int FakeI2cBus::op_open(void *ctx, const char *, int, void **file)
{
    auto &state = static_cast<FakeI2cBus *>(ctx)->state_;
    std::lock_guard<std::mutex> guard(state->lock);
    ++state->opens;
    *file = new File{state};
    return 0;
}

void FakeI2cBus::op_close(void *, void *file)
{
    delete static_cast<File *>(file);
}

ssize_t FakeI2cBus::op_read(void *, void *file, void *buf, size_t len)
{
    auto *f = static_cast<File *>(file);
    State &s = *f->state;
    std::lock_guard<std::mutex> guard(s.lock);
    // Without a selected slave the call is refused before anything is recorded.
    if (!f->selected)
        return -EINVAL;
    Message m{f->slave, I2C_M_RD, {}};
    int err = s.refusal(f->slave);
    if (err == 0)
        err = s.chip_at(f->slave)->read(static_cast<uint8_t *>(buf), len);
    // The chip fills the caller's buffer directly; a failed read is recorded with no data.
    if (err == 0)
        m.data.assign(static_cast<uint8_t *>(buf), static_cast<uint8_t *>(buf) + len);
    s.record(Transfer{false, err, {std::move(m)}});
    return err < 0 ? err : static_cast<ssize_t>(len);
}

ssize_t FakeI2cBus::op_write(void *, void *file, const void *buf, size_t len)
{
    auto *f = static_cast<File *>(file);
    State &s = *f->state;
    std::lock_guard<std::mutex> guard(s.lock);
    if (!f->selected)
        return -EINVAL;
    const auto *bytes = static_cast<const uint8_t *>(buf);
    // Copied before the chip is asked, so a refused write still shows the bytes that were sent.
    Message m{f->slave, 0, std::vector<uint8_t>(bytes, bytes + len)};
    int err = s.refusal(f->slave);
    if (err == 0)
        err = s.chip_at(f->slave)->write(bytes, len);
    s.record(Transfer{false, err, {std::move(m)}});
    return err < 0 ? err : static_cast<ssize_t>(len);
}

int FakeI2cBus::State::rdwr(const i2c_rdwr_ioctl_data *request)
{
    // Requests rejected here or by the message limit leave no record.
    if (request == nullptr || request->msgs == nullptr)
        return -EFAULT;
    if (request->nmsgs > kernel_max_messages)
        return -EINVAL;
    std::lock_guard<std::mutex> guard(lock);
    Transfer t{true, 0, {}};
    // Messages run in order under one lock hold, so no other file can come between them. A write
    // of {0x10} followed by a 2-byte read returns registers 0x10 and 0x11 of a register chip.
    for (uint32_t i = 0; i < request->nmsgs; ++i) {
        const i2c_msg &msg = request->msgs[i];
        const bool is_read = (msg.flags & I2C_M_RD) != 0;
        Message m{msg.addr, msg.flags, {}};
        if (!is_read)
            m.data.assign(msg.buf, msg.buf + msg.len);
        // Once a message fails the rest of the transfer is not sent.
        if (t.result == 0) {
            t.result = refusal(msg.addr);
            if (t.result == 0 && is_read) {
                t.result = chip_at(msg.addr)->read(msg.buf, msg.len);
                if (t.result == 0)
                    m.data.assign(msg.buf, msg.buf + msg.len);
            } else if (t.result == 0) {
                t.result = chip_at(msg.addr)->write(msg.buf, msg.len);
            }
        }
        // Messages after a failure are recorded too: if the second of three finds no chip, the
        // result is -EREMOTEIO and the record holds all three, though the third never reached its
        // chip.
        t.messages.push_back(std::move(m));
    }
    // Taken out before the transfer is moved into the record.
    const int result = t.result;
    record(std::move(t));
    // The kernel answers a successful request with the number of messages.
    return result < 0 ? result : static_cast<int>(request->nmsgs);
}

int FakeI2cBus::op_ioctl(void *, void *file, unsigned long request, void *arg)
{
    auto *f = static_cast<File *>(file);
    switch (request) {
    case I2C_SLAVE:
    case I2C_SLAVE_FORCE: {
        auto address = reinterpret_cast<uintptr_t>(arg);
        // The argument is the address itself, not a pointer to it. Only 7-bit addresses pass; 0x80
        // is refused and the earlier selection stays. Whether a chip is there shows only at the
        // first transfer.
        if (address > 0x7F)
            return -EINVAL;
        std::lock_guard<std::mutex> guard(f->state->lock);
        f->slave = static_cast<uint16_t>(address);
        f->selected = true;
        return 0;
    }
    case I2C_RDWR:
        return f->state->rdwr(static_cast<const i2c_rdwr_ioctl_data *>(arg));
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
