// Names of codes and states, and the slot dump.
#include "bto_debug.h"
#include "obex_bench.h"

namespace
{

using namespace obex_bench;

class Names : public Bench
{
};

TEST_F(Names, CodesAndStatesHaveTheirNames)
{
    // 0x20 and 0xA0 share a name because they differ just in the final bit 0x80. The state numbers
    // have gaps, so a number below a known one, such as 8 for the server or 10 for the client,
    // still has to give a printable string.
    struct Case {
        // The function is part of the row, so one table serves the four lookups.
        const char *(*name)(uint32_t);
        uint32_t value;
        const char *expected;
    } cases[] = {
        {BtO_DEBUG_GetCodeString, 0x20, "BTO_RC_OK"},
        {BtO_DEBUG_GetCodeString, 0xA0, "BTO_RC_OK"},
        {BtO_DEBUG_GetCodeString, 0xFF, "BTO_OC_ABORT"},
        {BtO_DEBUG_GetCodeString, 0x04, "BTO_RC_INVALID"},
        {BtO_DEBUG_GetCodeString, 0x82, "BTO_OC_PUT"},
        {BtO_DEBUG_GetCodeString, 0xE1, "BTO_RC_DBASELOCKED"},
        {BtO_DEBUG_GetServerStateString, 8, "UNKNOWN"},
        {BtO_DEBUG_GetServerStateString, 10, "BTO_SVST_OP_ABORT"},
        {BtO_DEBUG_GetServerStateString, 1, "UNKNOWN"},
        {BtO_DEBUG_GetClientMainStateString, 10, "UNKNOWN"},
        {BtO_DEBUG_GetClientMainStateString, 12, "BTO_CLMAINST_OP_ABORT"},
        {BtO_DEBUG_GetClientSubStateString, 1, "BTO_CLSUBST_AUTH"},
        {BtO_DEBUG_GetClientSubStateString, 2, "UNKNOWN"},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.expected);
        EXPECT_STREQ(c.name(c.value), c.expected);
    }
}

TEST_F(Names, TheSlotDumpShowsEachSlotByItsLowerLayerAndRole)
{
    BTO_CONN &c = open(0, BTO_ROLE_CLIENT);
    // The address is stored with its lowest byte first, so the dump prints it from the last byte
    // back to the first, as 01:02:03:04:05:06.
    const uint8_t address[6] = {0x06, 0x05, 0x04, 0x03, 0x02, 0x01};
    memcpy(c.bdAddr, address, 6);
    c.remoteScn = 9;
    c.service = 16;
    BTO_CONN &s = open(1, BTO_ROLE_SERVER, BTO_LL_L2CAP);
    s.serverState = BTO_SVST_OP_GET;
    s.bindingIndex = 2;
    BtO_DEBUG_ConnectionSlots();
    const auto lines = testing_drivers::logged("BT_OBEX");
    // The values 65535 and 255 are what the dump shows for fields this test leaves alone.
    const std::vector<std::string> wanted = {
        "UserHandle=0  Address= 01:02:03:04:05:06",
        "LowerLayer=RFCOMM  remoteSCN=9  localSCN=65535  Credits=0  RFCOMM_UlId=65535",
        "Role=CLIENT  State(Main)=BTO_CLMAINST_IDLE  State(Sub)=BTO_CLSUBST_IDLE",
        "AzurnService=16",
        "LowerLayer=L2CAP  remotePSM=65535  localPSM=65535  idx=1  type=255",
        "Role=SERVER  State=BTO_SVST_OP_GET  UlId=2",
    };
    // The lines are looked for anywhere in the log, so their order is not checked.
    for (const std::string &w : wanted)
        EXPECT_NE(std::find(lines.begin(), lines.end(), w), lines.end()) << w;
    EXPECT_EQ(BtO_DEBUG_DumpHdrEx(), BTO_NONE);
}

} // namespace
