/*
 * Answers four-byte SPI transfers as a flash microcontroller in serial programming mode. op_ioctl
 * checks the transfer, copies the sent bytes out, lets execute() replace them with the reply, and
 * copies that back. Words reach flash in two steps: loads fill buffer_ one byte at a time, then a
 * page write merges the buffer into flash_. The setters and getters share lock_ with execute(), so
 * they can be called while another thread is programming.
 */
#include "fake_attiny.h"

#include <linux/spi/spidev.h>

#include <cerrno>
#include <cstring>

#include "ozl/ozl_dev.h"

namespace sim_devices
{

FakeAttiny::FakeAttiny(std::string path) : path_(std::move(path)), flash_(flash_words, 0xFFFF)
{
    buffer_.fill(0xFFFF);
    static const ozl_dev_ops ops = {nullptr,  nullptr, nullptr, nullptr,
                                    op_ioctl, nullptr, nullptr, nullptr};
    ozl_dev_register(path_.c_str(), &ops, this);
}

FakeAttiny::~FakeAttiny()
{
    ozl_dev_unregister(path_.c_str());
}

int FakeAttiny::op_ioctl(void *ctx, void *, unsigned long request, void *arg)
{
    if (request != SPI_IOC_MESSAGE(1))
        return -ENOTTY;
    auto *xfer = static_cast<spi_ioc_transfer *>(arg);
    if (xfer->len != 4 || xfer->bits_per_word != 8 || xfer->tx_buf == 0 || xfer->rx_buf == 0)
        return -EINVAL;
    uint8_t bytes[4];
    memcpy(bytes, reinterpret_cast<const void *>(static_cast<uintptr_t>(xfer->tx_buf)), 4);
    static_cast<FakeAttiny *>(ctx)->execute(bytes);
    memcpy(reinterpret_cast<void *>(static_cast<uintptr_t>(xfer->rx_buf)), bytes, 4);
    return 0;
}

void FakeAttiny::execute(uint8_t *bytes)
{
    std::lock_guard<std::mutex> guard(lock_);
    // Recorded before bytes is cleared for the reply; sent keeps the instruction for the decoding
    // below.
    instructions_.push_back({bytes[0], bytes[1], bytes[2], bytes[3]});
    const Instruction sent = instructions_.back();
    // Nine-bit word address: sent[1] = 0x01 and sent[2] = 0x23 give 0x123, word 291, and in_page
    // is its low four bits, 3.
    int address = (sent[1] & 0x01) << 8 | sent[2];
    int in_page = sent[2] & (page_words - 1);
    memset(bytes, 0, 4);
    switch (sent[0]) {
    case 0xAC:
        if (sent[1] == 0x53) {
            bytes[2] = echo_ ? 0x53 : 0x00;
        } else if (sent[1] == 0x80) {
            flash_.assign(flash_words, 0xFFFF);
            busy_ = busy_after_;
        }
        break;
    case 0xF0:
        // Only polls count busy_ down: with busy_after_ at 2, two polls answer 1 and the third
        // answers 0.
        bytes[3] = busy_ > 0 ? 0x01 : 0x00;
        if (busy_ > 0)
            busy_--;
        break;
    case 0x40:
        buffer_[in_page] = static_cast<uint16_t>((buffer_[in_page] & 0xFF00) | sent[3]);
        break;
    case 0x48:
        buffer_[in_page] = static_cast<uint16_t>((buffer_[in_page] & 0x00FF) | sent[3] << 8);
        break;
    case 0x4C: {
        // The page number is the word address without its low four bits: 0x01 and 0x20 give page
        // 18, so first is 288.
        int first = (((sent[1] & 0x01) << 4) | sent[2] >> 4) * page_words;
        // The AND can only clear bits: 0xFF0F with 0x0FFF leaves 0x0F0F, so a bit returns to 1
        // only through an erase or set_flash().
        for (int i = 0; i < page_words; i++)
            flash_[first + i] &= buffer_[i];
        buffer_.fill(0xFFFF);
        busy_ = busy_after_;
        break;
    }
    case 0x20:
        bytes[3] = static_cast<uint8_t>(flash_[address]);
        break;
    case 0x28:
        bytes[3] = static_cast<uint8_t>(flash_[address] >> 8);
        break;
    case 0x30:
        bytes[3] = sent[2] < 3 ? signature_[sent[2]] : 0;
        break;
    default:
        break;
    }
}

void FakeAttiny::set_flash(const std::vector<uint16_t> &words, int first)
{
    std::lock_guard<std::mutex> guard(lock_);
    // Words past the end of flash are dropped; the others replace the old contents outright,
    // without the AND of a page write.
    for (size_t i = 0; i < words.size() && first + i < flash_.size(); i++)
        flash_[first + i] = words[i];
}

std::vector<uint16_t> FakeAttiny::flash() const
{
    std::lock_guard<std::mutex> guard(lock_);
    return flash_;
}

void FakeAttiny::set_signature(std::array<uint8_t, 3> signature)
{
    std::lock_guard<std::mutex> guard(lock_);
    signature_ = signature;
}

void FakeAttiny::echo_enable(bool on)
{
    std::lock_guard<std::mutex> guard(lock_);
    echo_ = on;
}

void FakeAttiny::busy_polls(int n)
{
    std::lock_guard<std::mutex> guard(lock_);
    busy_after_ = n;
}

std::vector<FakeAttiny::Instruction> FakeAttiny::instructions() const
{
    std::lock_guard<std::mutex> guard(lock_);
    return instructions_;
}

std::vector<FakeAttiny::Instruction> FakeAttiny::instructions(uint8_t opcode) const
{
    std::lock_guard<std::mutex> guard(lock_);
    std::vector<Instruction> out;
    for (const Instruction &i : instructions_)
        if (i[0] == opcode)
            out.push_back(i);
    return out;
}

void FakeAttiny::clear()
{
    std::lock_guard<std::mutex> guard(lock_);
    instructions_.clear();
}

} // namespace sim_devices
