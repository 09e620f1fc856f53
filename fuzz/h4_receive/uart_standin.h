// The UART calls of the H4 transport over one in-memory byte stream.
#pragma once

#include <cstddef>
#include <cstdint>

namespace fuzz_uart
{

// The stream the next UART_Read calls take from.
void feed(const uint8_t *data, size_t size);
// Takes the next byte; false at the end.
bool next(uint8_t *byte);
// The writes taken so far; each one also calls the hook when one is set (null: none).
size_t writes();
void on_write(void (*hook)());

} // namespace fuzz_uart
