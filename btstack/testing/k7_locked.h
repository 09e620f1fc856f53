// f() under the K7 mutex that the stack's tasks and timers hold while they run: how a test
// reads or changes what they share. Taken only if the calling thread does not hold it already.
#pragma once

#include "azurn_k7_scope.h"

namespace azurn_testing
{

template <typename F> auto k7_locked(F f)
{
    AzurnK7Scope k7;
    return f();
}

} // namespace azurn_testing
