// The services on the data channels: files pushed by the host ("HOST2TARGET HANDLER") and the
// bridge between a host socket and a client callback ("BRIDGE HANDLER").
#include "rt_data_internal.h"

#include "ozl/ozl_board.h"
#include "ozl/sup_system.h"
#include "ozl/sup_thread.h"
#include "tqmx_log.h"

#include <atomic>
#include <cstdio>
#include <cstring>
#include <string>
#include <unistd.h>
#include <vector>

namespace
{

using tqmx::data::kWordMax;

// Runs two endless services on named data channels. The file service listens for a destination
// path, collects the blocks in a temporary file and renames it into place once the host closes the
// channel. The bridge service pairs an incoming channel, whose blocks go to the installed client
// callback, with an outgoing one that rt_bridge_send writes to. Both sides of the bridge share the
// atomics bridge_client and bridge_out, and whoever swaps bridge_out back to -1 closes that
// channel.
constexpr uint32_t kBlock = 1024;
constexpr char kHostToTarget[] = "host2target";
constexpr char kBridgeIn[] = "socket-to-target";
constexpr char kBridgeOut[] = "target-to-socket";

std::atomic<rt_bridge_client> bridge_client{nullptr};
// The open outgoing bridge channel, -1 when none.
std::atomic<int> bridge_out{-1};
sup_thread bridge_thread;
sup_thread_handle bridge_handle;

// Answers on the channel with the service name and the block size it reads, for example
// "host2target 1024".
void send_ready(int handle, const char *name)
{
    char text[kWordMax];
    std::snprintf(text, sizeof text, "%s %d", name, static_cast<int>(kBlock));
    rt_data_send_ack(1, handle, text);
}

// Receives the file into fd until the host closes the channel; whether it did.
bool receive_file(int handle, int fd)
{
    uint8_t block[kBlock];
    off_t offset = 0;
    for (;;) {
        const int n = rt_data_read(handle, block, sizeof block);
        if (n <= 0)
            return n == 0;
        // The offset moves only after a complete write, so after a short or failed one, answered
        // with "W", the next block lands at the same place.
        if (pwrite(fd, block, static_cast<size_t>(n), offset) != n) {
            rt_data_send_ack(0, handle, "W");
        } else {
            rt_data_send_ack(1, handle, nullptr);
            offset += n;
        }
    }
}

void push_one_file()
{
    char destination[kWordMax + 1];
    const int handle = rt_data_listen(kHostToTarget, destination, sizeof destination);
    if (handle < 0)
        return;
    std::string temporary = ozl::board_path("/tmp/TQMXXXXXXX");
    const int fd = mkstemp(temporary.data());
    if (fd < 0) {
        char text[kWordMax];
        std::snprintf(text, sizeof text, "%s %d", kHostToTarget, static_cast<int>(kBlock));
        rt_data_send_ack(0, handle, text);
        rt_data_close(handle);
        return;
    }
    send_ready(handle, kHostToTarget);
    bool done = receive_file(handle, fd);
    close(fd);
    // The rename comes after the close and only for a complete transfer, so the destination never
    // shows a half-written file; after a failure the temporary is unlinked.
    if (done && rename(temporary.c_str(), ozl::board_path(destination).c_str()) != 0) {
        OZL_LOG(POS, SUP_LOG_ERR, "rename failed\n");
        done = false;
    }
    if (!done)
        unlink(temporary.c_str());
    rt_data_send_ack(done ? 1 : 0, handle, kHostToTarget);
    rt_data_close(handle);
}

void bridge_one_session()
{
    char argument[kWordMax + 1];
    const int in = rt_data_listen(kBridgeIn, argument, sizeof argument);
    if (in < 0)
        return;
    send_ready(in, kBridgeIn);
    const int out = rt_data_open(kBridgeOut, nullptr, RT_DATA_MODE_ACK);
    if (out < 0) {
        rt_data_close(in);
        return;
    }
    bridge_out.store(out);
    uint8_t block[kBlock];
    int n;
    while ((n = rt_data_read(in, block, sizeof block)) > 0) {
        // Loaded anew for each block, so a client installed or replaced during a session counts
        // from the next block on; without one the block is refused and the session continues.
        rt_bridge_client client = bridge_client.load();
        if (client == nullptr) {
            rt_data_send_ack(0, in, "noclient");
            continue;
        }
        rt_data_send_ack(1, in, nullptr);
        // The first byte is the type and the rest the payload: n = 5 gives four payload bytes. The
        // loop admits only n > 0, so n - 1 cannot wrap.
        client(block[0], block + 1, static_cast<uint32_t>(n - 1));
    }
    if (bridge_out.exchange(-1) == out)
        rt_data_close(out);
    rt_data_close(in);
}

} // namespace

namespace tqmx::data
{

void host_to_target_handler(void *)
{
    for (;;)
        push_one_file();
}

void bridge_handler(void *)
{
    for (;;)
        bridge_one_session();
}

} // namespace tqmx::data

extern "C" {

TQMX_API void start_bridge_handler(void)
{
    tqmx::data::start_service(&bridge_handle, &bridge_thread, tqmx::data::bridge_handler,
                              "BRIDGE HANDLER");
}

TQMX_API void rt_bridge_init(rt_bridge_client client)
{
    rt_data_init();
    if (bridge_client.exchange(client) != nullptr)
        sup_printf("A bridge client is already installed. Overwriting it\n");
}

TQMX_API void rt_bridge_send(uint8_t type, const void *data, uint32_t length)
{
    const int out = bridge_out.load();
    if (out < 0)
        return;
    std::vector<uint8_t> message(1 + length);
    message[0] = type;
    if (length != 0)
        std::memcpy(message.data() + 1, data, length);
    if (rt_data_write(out, message.data(), static_cast<uint32_t>(message.size())) == 0) {
        // Closes the channel only if bridge_out still holds this handle; when the session has
        // already swapped in -1, the exchange fails and the channel is not closed twice.
        int expected = out;
        if (bridge_out.compare_exchange_strong(expected, -1))
            rt_data_close(out);
    }
}

} // extern "C"
