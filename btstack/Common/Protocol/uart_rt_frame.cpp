/*
 * Keeps the one transmit buffer that all trace frames share, and the mutex a Frame holds from its
 * constructor to its destructor, so a thread must finish one frame before it starts another.
 */
#include "uart_rt_frame.h"

#include <mutex>

extern "C" {
uint8_t rt_tx_heap_azurn[RT_TX_HEAP_SIZE];
sup_mutex UARTRT_Tx_Mutex;
sup_mutex *pUARTRT_Tx_Mutex;
}

namespace uart_rt
{

namespace
{

void lock()
{
    static std::once_flag created;
    // The mutex is created with the first frame, and once only even if several threads arrive
    // together.
    std::call_once(created, [] {
        sup_mutex_init(&UARTRT_Tx_Mutex, 0);
        pUARTRT_Tx_Mutex = &UARTRT_Tx_Mutex;
    });
    sup_mutex_lock(pUARTRT_Tx_Mutex);
}

} // namespace

Frame::Frame(Tag tag, uint8_t type) : tag_(tag)
{
    lock();
    u8(type);
}

Frame::~Frame()
{
    if (*tag_.level > SUP_LOG_WARN)
        sup_log_binmsg_nocolor_raw(tag_.name, SUP_LOG_INFO, 0, rt_tx_heap_azurn, size_);
    sup_mutex_unlock(pUARTRT_Tx_Mutex);
}

Frame &Frame::u8(uint8_t value)
{
    // The other appending methods all end here, so this check bounds the whole frame.
    if (size_ < RT_TX_HEAP_SIZE)
        rt_tx_heap_azurn[size_++] = value;
    return *this;
}

Frame &Frame::u16(uint16_t value)
{
    return u8(static_cast<uint8_t>(value)).u8(static_cast<uint8_t>(value >> 8));
}

Frame &Frame::be16(uint16_t value)
{
    return u8(static_cast<uint8_t>(value >> 8)).u8(static_cast<uint8_t>(value));
}

Frame &Frame::bytes(const uint8_t *data, uint32_t count)
{
    for (uint32_t i = 0; i < count; ++i)
        u8(data[i]);
    return *this;
}

Frame &Frame::address(const uint8_t *address)
{
    return address != nullptr ? bytes(address, 6) : *this;
}

} // namespace uart_rt
