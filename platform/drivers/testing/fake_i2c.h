// A fake I2C bus for tests: serves a bus device path ("/dev/i2c-N") through the device seam,
// with one chip per slave address. A chip is a map of 256 byte registers with an
// auto-incrementing register pointer (a write sets the pointer from its first byte and stores
// the rest; a read returns registers from the pointer on), or any object of the caller's own
// for chips with FIFOs or command semantics. Every transfer is recorded.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>
#include <sys/types.h>
#include <vector>

struct ozl_dev_ops;

namespace testing_drivers
{

// A slave device on the fake bus. Calls come with the bus lock held, one at a time; a chip
// must not call back into the bus. Results: 0, or a negative errno value that fails the whole
// transfer (the Linux adapters report a missing acknowledge as -EREMOTEIO).
class I2cChip
{
  public:
    virtual ~I2cChip() = default;
    virtual int write(const uint8_t *data, size_t len) = 0;
    virtual int read(uint8_t *data, size_t len) = 0;
};

// The common chip: 256 registers behind a register pointer. Override read_register or
// write_register for registers with side effects (a FIFO port, a command register).
class I2cRegisterChip : public I2cChip
{
  public:
    int write(const uint8_t *data, size_t len) override;
    int read(uint8_t *data, size_t len) override;

    virtual uint8_t read_register(uint8_t reg) { return regs[reg]; }
    virtual void write_register(uint8_t reg, uint8_t value) { regs[reg] = value; }

    std::array<uint8_t, 256> regs{};
    uint8_t pointer = 0;
};

class FakeI2cBus
{
  public:
    struct Message {
        uint16_t addr;
        uint16_t flags;
        // The bytes written, or for a read (I2C_M_RD) the bytes the chip returned.
        std::vector<uint8_t> data;
    };
    struct Transfer {
        bool combined; // one I2C_RDWR request; false for a plain read() or write()
        int result;    // 0 or the negative errno value the caller got
        std::vector<Message> messages;
    };

    explicit FakeI2cBus(std::string path = "/dev/i2c-0");
    ~FakeI2cBus();
    FakeI2cBus(const FakeI2cBus &) = delete;
    FakeI2cBus &operator=(const FakeI2cBus &) = delete;

    const std::string &path() const { return path_; }

    // The register chip at address, created on first use.
    I2cRegisterChip &registers(uint16_t address);
    // Puts a chip of the caller's own at address (replacing any chip there); null removes it.
    void attach(uint16_t address, std::shared_ptr<I2cChip> chip);

    // Register access under the bus lock, safe while a driver thread uses the bus.
    void set_register(uint16_t address, uint8_t reg, uint8_t value);
    void set_registers(uint16_t address, uint8_t first, const std::vector<uint8_t> &values);
    uint8_t reg(uint16_t address, uint8_t reg) const;

    // Makes every later transfer fail with -err (0 to stop).
    void fail_with(int err);

    std::vector<Transfer> transfers() const;
    // Only the combined (I2C_RDWR) transfers.
    std::vector<Transfer> combined_transfers() const;
    void clear_transfers();
    // Whether transfers are recorded (on by default); a long run turns it off.
    void record_transfers(bool on);
    // Waits until at least n transfers have been recorded; false on time-out.
    bool wait_transfers(size_t n, int timeout_ms) const;
    // Opens of the bus device so far.
    int opens() const;

  private:
    // Shared with every open file, so a file the driver never closed outlives the fake safely
    // (its calls then fail with -ENODEV).
    struct State;
    struct File;
    static const ozl_dev_ops *ops();
    static int op_open(void *ctx, const char *path, int flags, void **file);
    static void op_close(void *ctx, void *file);
    static ssize_t op_read(void *ctx, void *file, void *buf, size_t len);
    static ssize_t op_write(void *ctx, void *file, const void *buf, size_t len);
    static int op_ioctl(void *ctx, void *file, unsigned long request, void *arg);

    std::string path_;
    std::shared_ptr<State> state_;
};

} // namespace testing_drivers
