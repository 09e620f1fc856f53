#pragma once

#include "libfsm_core_state.h"

namespace Libfsm
{

// A state that knows the machine it was added to.
template <typename FSM> class GenericState : public CoreState
{
  public:
    FSM *fsm = nullptr;
};

} // namespace Libfsm
