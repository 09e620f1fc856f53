// The behaviour's mailbox as the media features' tests read it: a project and a behaviour
// context whose thread never runs, so each message posted stays there for the test to take.
#pragma once

#include <cstdint>
#include <optional>
#include <vector>

#include "behaviour.h"
#include "project.h"

namespace media_test
{

struct Posted {
    int32_t sender;
    int32_t id;
    std::vector<uint8_t> data;
};

class BehaviourInbox
{
  public:
    BehaviourInbox();
    ~BehaviourInbox();
    BehaviourInbox(const BehaviourInbox &) = delete;
    BehaviourInbox &operator=(const BehaviourInbox &) = delete;

    BEHAVIOUR_context_t *context() { return context_; }
    project_t &project() { return project_; }
    // The next message, waiting at most timeout_ms.
    std::optional<Posted> next(int timeout_ms = 5000);
    // Messages already there.
    int pending();

  private:
    project_t project_{};
    BEHAVIOUR_context_t *context_ = nullptr;
};

} // namespace media_test
