// The host end of the trace link for tests: the device side opens a "tcp:" line on loopback,
// the test connects to it and plays the host tool, writing host frames and reading the
// device's frames.
#pragma once

#include "platform_threads.h"
#include "tqmx/trace_link.h"

#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <mutex>
#include <string>
#include <vector>

namespace tqmx_test
{

using Bytes = std::vector<uint8_t>;
using namespace std::chrono_literals;

// Starts the platform threads and the supervisor once per process.
void start_platform();

// A free loopback TCP port.
int free_port();

// Frames handed to a receive handler, copied as the assembler delimited them.
class FrameLog
{
  public:
    void add(const uint8_t *frame);
    bool wait_for(size_t count, std::chrono::milliseconds timeout = 10s);
    Bytes at(size_t i);
    size_t size();
    void clear();

  private:
    std::mutex lock_;
    std::condition_variable changed_;
    std::vector<Bytes> frames_;
};

// The frames the default handler of the link received.
FrameLog &default_frames();

// A host frame: start pair, h0, h1, len, payload, end pair.
Bytes host_frame(uint8_t h0, uint8_t h1, const Bytes &payload);

class HostLink
{
  public:
    // Opens the line, configures the link on it and connects as the host.
    HostLink();
    // Closes the line, whose id the next link then takes.
    ~HostLink();
    HostLink(const HostLink &) = delete;
    HostLink &operator=(const HostLink &) = delete;

    int uart_id() const { return uart_id_; }
    void send(const Bytes &bytes) const;
    // The device's next frame, start and end pairs included; empty when none came in time.
    Bytes next_frame(std::chrono::milliseconds timeout = 10s);

  private:
    bool fill(std::chrono::milliseconds timeout);
    size_t frame_length() const;

    int uart_id_ = -1;
    int socket_ = -1;
    Bytes pending_;
};

// Waits until a record with that text was logged under the tag.
bool wait_logged(const std::string &tag, const std::string &text,
                 std::chrono::milliseconds timeout = 10s);
using testing_drivers::logged_containing;
using testing_drivers::was_logged;

} // namespace tqmx_test
