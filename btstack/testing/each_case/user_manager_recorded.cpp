// Records, in each case, what reaches the user manager before it handles it.
#include "azurn_init.h"
#include "module_recorder.h"

namespace
{

const bool registered =
    (azurn_testing::record_module_in_each_case(BPUM, azurn_testing::ModuleRecorder::Then::Forward),
     true);

} // namespace
