/*
 * Collects I2C writes and reads into a per-bus batch and hands the whole batch to the kernel with
 * one ioctl. After HAL_i2c_msg_open has allocated the tables, the prepare functions check for
 * room, copy outgoing bytes into the transmit buffer and add messages pointing at them.
 * HAL_i2c_msg_send then transfers the messages in queue order and resets both counters for the
 * next batch. Read results reach the caller's buffers only at that point. HAL_i2c_single_read
 * bypasses the batch and needs nothing but a descriptor.
 */
#include "hal_i2c.h"

#include <errno.h>
#include <fcntl.h>
#include <stdlib.h>
#include <string.h>

#include "hal_log.h"
#include "ozl/ozl_dev.h"

namespace
{

i2c_msg *msg_table(HAL_i2c_bus *bus)
{
    return bus->message_i2c.msgs;
}

// Stores the pointer, not the bytes, so buf must stay valid until the batch is sent. There is no
// bounds check here: callers make sure of a free slot first.
void queue(HAL_i2c_bus *bus, uint8_t address, uint16_t flags, uint16_t len, uint8_t *buf)
{
    i2c_msg &m = msg_table(bus)[bus->nb_msgs];
    m.addr = address;
    m.flags = flags;
    m.len = len;
    m.buf = buf;
    bus->nb_msgs = bus->nb_msgs + 1;
}

/* Reserves n transmit bytes and returns where they start. */
uint8_t *take_tx(HAL_i2c_bus *bus, int n)
{
    uint8_t *p = bus->tx_data_send_glob + bus->tx_used;
    bus->tx_used = bus->tx_used + n;
    return p;
}

/* The checks shared by the writes: room for tx bytes then for msgs messages. */
int check_room(const HAL_i2c_bus *bus, int tx, int msgs, const char *op)
{
    // The last byte and the last message slot stay unused: with sizes of 90, a batch holds at most
    // 89 of each. Nothing is reserved here, so a refused write leaves the batch as it was.
    if (bus->tx_used + tx > HAL_I2C_TX_SIZE - 1) {
        OZL_LOG(libHAL, 1, "%s(): HAL_I2C_ERROR_BUFFER_TRANSMIT_OVERFLOW", op);
        return HAL_I2C_ERROR_BUFFER_TRANSMIT_OVERFLOW;
    }
    if (bus->nb_msgs + msgs > HAL_I2C_MAX_MSGS - 1) {
        OZL_LOG(libHAL, 1, "%s(): HAL_I2C_ERROR_BUFFER_MSGS_OVERFLOW", op);
        return HAL_I2C_ERROR_BUFFER_MSGS_OVERFLOW;
    }
    return 0;
}

} // namespace

extern "C" {

int HAL_i2c_msg_open(HAL_i2c_bus *bus, const char *path)
{
    // The counters are cleared even when the bus turns out to be open already, so such a call
    // drops whatever was queued.
    bus->nb_msgs = 0;
    bus->tx_used = 0;
    if (bus->bus_fd_init == 1) {
        OZL_LOG(HAL, 2, "HAL_i2c_msg_open() : HAL_i2c_bus->bus_fd_init = 1");
        return HAL_I2C_ERROR_ALREADY_OPEN;
    }
    // Descriptor and buffers stay in locals until all three are obtained. Each failure releases
    // what was acquired before it, and the bus is marked open only at the end.
    int fd = ozl_dev_open(path, O_RDWR);
    if (fd < 0) {
        int err = errno;
        OZL_LOG(libHAL, 1, "HAL_i2c_msg_open() : %d, %s", err, strerror(err));
        if (err == ENOENT)
            OZL_LOG(libHAL, 1, "i2c_path %s may not be good", path);
        return HAL_I2C_ERROR_OPEN;
    }
    auto *tx = static_cast<uint8_t *>(malloc(HAL_I2C_TX_SIZE));
    if (tx == nullptr) {
        OZL_LOG(libHAL, 1, "libHAL's HAL_i2c_msg_open() : error malloc tx_data_send_glob");
        ozl_dev_close(fd);
        return HAL_I2C_ERROR_MALLOC;
    }
    auto *msgs = static_cast<i2c_msg *>(calloc(HAL_I2C_MAX_MSGS, sizeof(i2c_msg)));
    if (msgs == nullptr) {
        OZL_LOG(libHAL, 1, "HAL_i2c_msg_open() : error malloc message_i2c.msgs");
        free(tx);
        ozl_dev_close(fd);
        return HAL_I2C_ERROR_MALLOC;
    }
    bus->fd = fd;
    bus->tx_data_send_glob = tx;
    bus->message_i2c.msgs = msgs;
    bus->message_i2c.nmsgs = 0;
    bus->bus_fd_init = 1;
    return 0;
}

void HAL_i2c_msg_close(HAL_i2c_bus *bus)
{
    // A bus that is not open is left alone, so closing twice releases nothing twice.
    if (bus->bus_fd_init != 1)
        return;
    ozl_dev_close(bus->fd);
    bus->fd = -1;
    bus->bus_fd_init = 0;
    free(bus->message_i2c.msgs);
    bus->message_i2c.msgs = nullptr;
    free(bus->tx_data_send_glob);
    bus->tx_data_send_glob = nullptr;
}

int HAL_i2c_msg_prepare_read(HAL_i2c_bus *bus, uint8_t address, uint8_t reg, uint8_t *buffer,
                             uint16_t length)
{
    // Same ceiling as check_room, for one byte and two messages: 88 bytes used still passes and
    // gives 89, and 87 queued messages pass and give 89.
    if (bus->tx_used > HAL_I2C_TX_SIZE - 2) {
        OZL_LOG(libHAL, 1, "HAL_i2c_msg_prepare_read(): HAL_I2C_ERROR_BUFFER_TRANSMIT_OVERFLOW");
        return HAL_I2C_ERROR_BUFFER_TRANSMIT_OVERFLOW;
    }
    uint8_t *reg_byte = take_tx(bus, 1);
    *reg_byte = reg;
    if (bus->nb_msgs > HAL_I2C_MAX_MSGS - 3) {
        OZL_LOG(libHAL, 1, "HAL_i2c_msg_prepare_read(): HAL_I2C_ERROR_BUFFER_MSGS_OVERFLOW");
        return HAL_I2C_ERROR_BUFFER_MSGS_OVERFLOW;
    }
    // The device is first told which register to read by a one-byte write, then the read message
    // follows directly, so these two must stay adjacent and in this order.
    queue(bus, address, 0, 1, reg_byte);
    queue(bus, address, I2C_M_RD, length, buffer);
    return 0;
}

int HAL_i2c_msg_prepare_write(HAL_i2c_bus *bus, uint8_t address, uint8_t reg, const uint8_t *values,
                              uint8_t count)
{
    // Each value costs two transmit bytes and one message, so the bytes run out first: on an empty
    // batch 44 values need 88 bytes and pass, while 45 need 90 and are refused. A count of 0
    // queues nothing.
    int ret = check_room(bus, 2 * count, count, "HAL_i2c_msg_prepare_write");
    if (ret != 0)
        return ret;
    for (int i = 0; i < count; i++) {
        uint8_t *pair = take_tx(bus, 2);
        // The register number wraps at 8 bits: starting at 0xFE, three values go to 0xFE, 0xFF and
        // 0x00.
        pair[0] = static_cast<uint8_t>(reg + i);
        pair[1] = values[i];
        queue(bus, address, 0, 2, pair);
    }
    return 0;
}

int HAL_i2c_msg_prepare_write_no_reg(HAL_i2c_bus *bus, uint8_t address, const uint8_t *bytes,
                                     uint8_t count)
{
    int ret = check_room(bus, count, count, "HAL_i2c_msg_prepare_write_no_reg");
    if (ret != 0)
        return ret;
    for (int i = 0; i < count; i++) {
        uint8_t *byte = take_tx(bus, 1);
        *byte = bytes[i];
        queue(bus, address, 0, 1, byte);
    }
    return 0;
}

int HAL_i2c_write2_msg(HAL_i2c_bus *bus, uint8_t address, const uint8_t *bytes, uint8_t count)
{
    /* The message check counts every byte although one message is queued. */
    int ret = check_room(bus, count, count, "HAL_i2c_write2_msg");
    if (ret != 0)
        return ret;
    // The bytes are copied, so the caller's array may be reused as soon as this returns.
    uint8_t *data = take_tx(bus, count);
    memcpy(data, bytes, count);
    queue(bus, address, 0, count, data);
    return 0;
}

int HAL_i2c_msg_send(HAL_i2c_bus *bus)
{
    int count = bus->nb_msgs;
    // Resetting the counters before the transfer is what empties the batch on failure too. The
    // messages and bytes themselves stay in place for the ioctl, until the next prepare call
    // overwrites them.
    bus->message_i2c.nmsgs = static_cast<uint32_t>(count);
    bus->nb_msgs = 0;
    bus->tx_used = 0;
    if (count == 0)
        return 0;
    i2c_rdwr_ioctl_data request = {bus->message_i2c.msgs, static_cast<uint32_t>(count)};
    int ret = ozl_dev_ioctl(bus->fd, I2C_RDWR, &request);
    // I2C_RDWR returns the number of messages carried out, so anything but the full count is a
    // failure.
    if (ret != count) {
        int err = errno;
        OZL_LOG(libHAL, 1, "HAL_i2c_msg_send() : %d, %s", err, strerror(err));
        if (err == EREMOTEIO)
            OZL_LOG(libHAL, 1, "one or more i2c addresses are not correct");
        else
            OZL_LOG(libHAL, 1, "HAL_I2C_ERROR_MSGS");
        return HAL_I2C_ERROR_MSGS;
    }
    return 0;
}

int HAL_i2c_single_read(int fd, uint8_t address, uint8_t reg, uint8_t *value)
{
    // Both messages travel in one transfer, so the register selection and the read are not split
    // by another transfer. The outgoing byte is the local parameter reg, which lives until the
    // ioctl returns.
    i2c_msg msgs[2] = {
        {address, 0, 1, &reg},
        {address, I2C_M_RD, 1, value},
    };
    i2c_rdwr_ioctl_data request = {msgs, 2};
    int ret = ozl_dev_ioctl(fd, I2C_RDWR, &request);
    if (ret != 2) {
        OZL_LOG(libHAL, 1, "%s: ioctl returned %d (expecting %d)", "HAL_i2c_single_read", ret, 2);
        return HAL_I2C_ERROR_MSGS;
    }
    return 0;
}

} // extern "C"
