#pragma once

#include <cstdint>

namespace Libfsm
{

// A state of an events machine; `id` and `active` are set by the machine that owns the state.
class CoreState
{
  public:
    virtual void onEnter() {}
    virtual void preUpdate() {}
    virtual void update() = 0;
    virtual void onExit() {}
    virtual ~CoreState() = default;

    int32_t id = 0;
    bool active = false;
};

} // namespace Libfsm
