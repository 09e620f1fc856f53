// Records the OBEX workers' end for the tests of the stack's exit (linked with --wrap), so that
// they read the sequence without running the workers.
#include "fake_layers.h"

extern "C" {

void __wrap_BtO_JOB_ThreadExit(void)
{
    azurn_testing::record_layer_call("BtO_JOB_ThreadExit");
}

void __wrap_BtO_JOB_ThreadDelete(void)
{
    azurn_testing::record_layer_call("BtO_JOB_ThreadDelete");
}

} // extern "C"
