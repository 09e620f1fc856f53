// The power microcontroller's programming interface on the board's SPI bus: four-byte serial
// programming instructions (enable, chip erase, ready poll, page loads and writes, memory and
// signature reads) over 512 words of flash in pages of 16. As on the part, a page write only
// clears bits (an erase sets them all), and the page buffer returns to all ones after each
// write. The part can refuse to echo the enable, and stays busy for a few polls after each
// erase or write. Every instruction is recorded.
#pragma once

#include <array>
#include <cstdint>
#include <mutex>
#include <string>
#include <vector>

namespace sim_devices
{

class FakeAttiny
{
  public:
    using Instruction = std::array<uint8_t, 4>;
    static constexpr int flash_words = 512;
    static constexpr int page_words = 16;

    explicit FakeAttiny(std::string path = "/dev/spidev2.0");
    ~FakeAttiny();
    FakeAttiny(const FakeAttiny &) = delete;
    FakeAttiny &operator=(const FakeAttiny &) = delete;

    void set_flash(const std::vector<uint16_t> &words, int first = 0);
    std::vector<uint16_t> flash() const;
    void set_signature(std::array<uint8_t, 3> signature);
    // Whether Programming Enable is echoed (on by default).
    void echo_enable(bool on);
    // Polls answered busy after each erase or page write.
    void busy_polls(int n);

    std::vector<Instruction> instructions() const;
    // The instructions whose first byte is opcode.
    std::vector<Instruction> instructions(uint8_t opcode) const;
    void clear();

  private:
    static int op_ioctl(void *ctx, void *file, unsigned long request, void *arg);
    void execute(uint8_t *bytes);

    std::string path_;
    mutable std::mutex lock_;
    std::vector<uint16_t> flash_;
    std::array<uint16_t, page_words> buffer_;
    std::array<uint8_t, 3> signature_ = {0x1E, 0x91, 0x0B};
    bool echo_ = true;
    int busy_after_ = 1;
    int busy_ = 0;
    std::vector<Instruction> instructions_;
};

} // namespace sim_devices
