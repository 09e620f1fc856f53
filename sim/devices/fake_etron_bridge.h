// The camera bridge's extension unit: its hardware and firmware registers, the image sensor's
// I2C bus behind it and the paged firmware EEPROM, reached by the UVC driver's extension-unit
// get and set requests. The EEPROM answers only while its clock divider is set; a write that
// runs past a page wraps inside the page, as the part does. Busy and short answers can be
// injected, and every request is recorded as sent.
#pragma once

#include <cstdint>
#include <map>
#include <mutex>
#include <string>
#include <vector>

namespace sim_devices
{

class FakeEtronBridge
{
  public:
    struct Request {
        bool set;
        uint32_t selector;
        std::vector<uint8_t> data; // the bytes sent, as many as the request's length
    };
    static constexpr uint8_t default_major = 3;
    static constexpr uint8_t default_chip_version = 0xD8;
    static constexpr uint8_t default_divider = 0x10;

    // Serves path through the device seam; an empty path serves nothing (another device
    // passes the requests on, see handles()).
    explicit FakeEtronBridge(std::string path = "/dev/video0");
    ~FakeEtronBridge();
    FakeEtronBridge(const FakeEtronBridge &) = delete;
    FakeEtronBridge &operator=(const FakeEtronBridge &) = delete;

    // Whether a device request is one of the extension unit's.
    static bool handles(unsigned long request);
    // One extension-unit request: 0 or a negative errno value.
    int ioctl(unsigned long request, void *arg);

    void set_register(uint8_t reg, uint8_t value, bool firmware);
    uint8_t reg(uint8_t reg, bool firmware) const;
    // A part of size bytes with pages of page bytes, erased (0xFF).
    void set_eeprom_geometry(size_t size, uint32_t page);
    void set_eeprom(const std::vector<uint8_t> &content, size_t offset = 0);
    std::vector<uint8_t> eeprom() const;
    // A sensor at the I2C address, with its registers (absent addresses do not acknowledge).
    void set_sensor_register(uint8_t i2c_addr, uint16_t reg, uint16_t value);
    uint16_t sensor_register(uint8_t i2c_addr, uint16_t reg) const;

    // The next n EEPROM or sensor requests answer busy.
    void busy_answers(int n);
    // The next n EEPROM requests answer one byte fewer than asked.
    void short_answers(int n);
    // Every later request fails with -err (0 to stop).
    void fail_with(int err);

    std::vector<Request> requests() const;
    void clear();

  private:
    static int op_ioctl(void *ctx, void *file, unsigned long request, void *arg);
    void register_request(bool set, uint8_t *data);
    void sensor_request(bool set, uint8_t *data);
    void eeprom_request(bool set, uint8_t *data);
    bool take_busy();

    std::string path_;
    mutable std::mutex lock_;
    uint8_t hardware_[256]{};
    uint8_t firmware_[256]{};
    std::vector<uint8_t> eeprom_;
    uint32_t page_ = 32;
    std::map<uint8_t, std::map<uint16_t, uint16_t>> sensors_;
    int busy_ = 0;
    int short_ = 0;
    int error_ = 0;
    std::vector<Request> requests_;
};

} // namespace sim_devices
