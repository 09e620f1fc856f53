// Keeps the user manager out of the lower layers' own tests: in each case what is posted to
// module BPUM ends in its recorder (and among the layer calls as "BPUM 0x<message>"), so that a
// controller's report starts nothing above HCI.
#include "azurn_init.h"
#include "module_recorder.h"

namespace
{

const bool registered = (azurn_testing::record_module_in_each_case(
                             BPUM, azurn_testing::ModuleRecorder::Then::Keep, "BPUM 0x%x"),
                         true);

} // namespace
