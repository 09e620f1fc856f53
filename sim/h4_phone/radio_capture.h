// The radio's HCI traffic, both directions, in a btsnoop file as the stack writes its own
// captures (the stack's capture writer does the writing): what a protocol analyser reads of the
// relay's side of the line.
#pragma once

#include "fake_controller.h"

#include <string>

namespace sim_h4
{

class RadioCapture
{
  public:
    // Records every packet of the fake's line from now on into path (a host path); nothing
    // when the file cannot be made (see open()).
    RadioCapture(azurn_testing::FakeController &fake, const std::string &path);
    // Ends the capture and closes the file.
    ~RadioCapture();
    RadioCapture(const RadioCapture &) = delete;
    RadioCapture &operator=(const RadioCapture &) = delete;

    bool open() const { return open_; }

  private:
    azurn_testing::FakeController &fake_;
    bool open_ = false;
};

} // namespace sim_h4
