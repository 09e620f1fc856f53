// Records, in each case, what reaches the LE host's modules BLE and GATT before they handle it.
#include "azurn_init.h"
#include "module_recorder.h"

namespace
{

const bool registered =
    (azurn_testing::record_module_in_each_case(BLE, azurn_testing::ModuleRecorder::Then::Forward),
     azurn_testing::record_module_in_each_case(GATT, azurn_testing::ModuleRecorder::Then::Forward),
     true);

} // namespace
