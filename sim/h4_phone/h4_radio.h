// sim-h4-phone as a child process: the phone's radio for a relay on an H4 line of its own. Its
// first line is the controller's "unix:<path>" line; a CSR part then says "restarted" after the
// stack's warm reset; "address " and the relay's address with its kind follow once the relay
// advertises; "ready" comes once the phone is connected, has discovered the command
// services and has subscribed to them.
#pragma once

#include <sys/types.h>

#include <string>

namespace sim_h4
{

struct RadioOptions {
    std::string program;    // sim-h4-phone
    std::string dir;        // the controller's socket folder
    int listen_port = 5000; // the phone application's datagrams, to the relay
    int app_port = 5001;    // the relay's notifications, to the phone application
    bool csr = false;       // a CSR part; else a manufacturer no driver claims
    std::string capture;    // the line's btsnoop capture (a host path); none when empty
};

class H4Radio
{
  public:
    explicit H4Radio(const RadioOptions &options);
    // SIGTERM, then waits for it.
    ~H4Radio();
    H4Radio(const H4Radio &) = delete;
    H4Radio &operator=(const H4Radio &) = delete;

    bool started() const { return pid_ > 0; }
    // The next line printed, without its newline; what came when the program ended or printed
    // nothing more for timeout_ms.
    std::string line(int timeout_ms = 120000);

  private:
    pid_t pid_ = -1;
    int lines_ = -1;
};

} // namespace sim_h4
