// The engine and its parts live in process-wide records and singletons built on first use, as
// one start of the program leaves them. Each case of the engine's tests ends by taking down what
// it built (engine_takedown.cpp registers that with GoogleTest), so that the next case in the
// process builds its own set.
#pragma once

#include "mirel_data_impl.h"

namespace engineTakedown
{

// Deletes the engine, its configuration, data store and blackbox registry, rebuilds the
// singletons in place, forgets every shared variable and puts the trace stubs back.
void takeDownEngine();

// The engine's data record, its variables over the data manager made last, as the first start
// of a process binds them (the takedown rebuilds the record before the case makes its manager).
Mirel::DataImpl *engineData();

} // namespace engineTakedown
