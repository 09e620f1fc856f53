/* One trace frame under construction in the transmit buffer, built under the transmit lock and
 * logged, when it goes out of scope, as a binary record of its tag while the tag's level is
 * above warning. Bytes past the buffer's 200 are dropped. */
#pragma once

#include <stdint.h>

#include "azurn_log.h"
#include "uart_rt.h"

namespace uart_rt
{

struct Tag {
    const int32_t *level;
    const char *name;
};
#define UART_RT_TAG(tag) (uart_rt::Tag{&ozl_log_dyn_level_##tag, #tag})

class Frame
{
  public:
    Frame(Tag tag, uint8_t type);
    ~Frame();
    Frame(const Frame &) = delete;
    Frame &operator=(const Frame &) = delete;

    Frame &u8(uint8_t value);
    Frame &u16(uint16_t value); /* little-endian */
    Frame &be16(uint16_t value);
    Frame &bytes(const uint8_t *data, uint32_t count);
    /* Six bytes, or nothing for a null address. */
    Frame &address(const uint8_t *address);
    uint32_t size() const { return size_; }

  private:
    Tag tag_;
    uint32_t size_ = 0;
};

} // namespace uart_rt
