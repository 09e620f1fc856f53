// Records the OBEX engine's start and its workers' end for the tests of the user manager's
// start and of the stack's exit (linked with --wrap), so that they read the sequence without
// running the workers. The start still registers OBEX's transports, which the stack's start
// checks.
#include "bto_transport.h"
#include "fake_layers.h"

extern "C" {

void __wrap_BtO_Init(void)
{
    azurn_testing::record_layer_call("BtO_Init");
    BtO_RFCOMM_Init();
    BtO_L2CAP_Init();
}

void __wrap_BtO_JOB_ThreadExit(void)
{
    azurn_testing::record_layer_call("BtO_JOB_ThreadExit");
}

void __wrap_BtO_JOB_ThreadDelete(void)
{
    azurn_testing::record_layer_call("BtO_JOB_ThreadDelete");
}

} // extern "C"
