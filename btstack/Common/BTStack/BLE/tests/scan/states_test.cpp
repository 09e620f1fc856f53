/*
 * Steps LE GAP's scan state machine by hand and checks its states, the HCI commands it sends and
 * its log. LE Set Scan Enable isn't completed by the fake controller, so a case plays that part by
 * calling BLE_GAP_ScanModeChangedCb with a status, and a waiting state holds until then. Plain
 * scanning uses states 16 to 19, 23 and 24. A connection that must first find its peer by IRK goes
 * through 20 to 22 instead, or leaves by 23 when it is given up.
 */
#include "scan_bench.h"

#include "BLE_GAP_Context.h"
#include "azurn_locked.h"

namespace
{

using States = std::vector<std::string>;

class ScanStates : public scan_bench::ScanBench
{
  protected:
    // One step: 's' start, 'x' stop, 'c' controller confirms, 'r' controller refuses.
    static void step(char s)
    {
        switch (s) {
        case 's':
            BLE_GAP_StartScanning();
            break;
        case 'x':
            BLE_GAP_StopScanning();
            break;
        case 'c':
            BLE_GAP_ScanModeChangedCb(0);
            break;
        default:
            // 0x0C is HCI's Command Disallowed status.
            BLE_GAP_ScanModeChangedCb(0x0C);
            break;
        }
    }
};

TEST_F(ScanStates, TransitionsAsATable)
{
    struct Case {
        const char *steps;
        std::vector<uint32_t> states; // after each step
        States sent;
    };
    // 16 is idle, 17 enabling, 19 scanning and 23 disabling. A request made while a command is
    // pending is held as a state: 18 is a stop waiting for the enable, 24 a start waiting for the
    // disable. In sxs the second start turns 18 back into 17 and sends nothing; in scxsc the
    // confirmed disable turns 24 into a new enable. A refusal returns to the state before the
    // command, 16 or 19.
    const std::vector<Case> cases{
        {"sc", {17, 19}, {"enable 1 0"}},
        {"sr", {17, 16}, {"enable 1 0"}},
        {"sxc", {17, 18, 23}, {"enable 1 0", "enable 0 0"}},
        {"sxcc", {17, 18, 23, 16}, {"enable 1 0", "enable 0 0"}},
        {"sxs", {17, 18, 17}, {"enable 1 0"}},
        {"scxc", {17, 19, 23, 16}, {"enable 1 0", "enable 0 0"}},
        {"scxr", {17, 19, 23, 19}, {"enable 1 0", "enable 0 0"}},
        {"scxsc", {17, 19, 23, 24, 17}, {"enable 1 0", "enable 0 0", "enable 1 0"}},
        {"scxsxc", {17, 19, 23, 24, 23, 16}, {"enable 1 0", "enable 0 0"}},
        {"c", {16}, {}},
        {"x", {16}, {}},
        {"scc", {17, 19, 19}, {"enable 1 0"}},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.steps);
        // Cases end in different states, sxc in 23 for one, so idle is forced here.
        BleGapContext.scanState = 16;
        clear_commands();
        std::vector<uint32_t> states;
        for (const char *s = c.steps; *s != 0; ++s) {
            step(*s);
            states.push_back(BleGapContext.scanState);
        }
        EXPECT_EQ(states, c.states);
        EXPECT_EQ(commands(), c.sent);
    }
    EXPECT_TRUE(logged("Unexpected scanning mode changed"));
}

TEST_F(ScanStates, StopWhileEnablingDisablesOnceConfirmedWithTheTable)
{
    ASSERT_EQ(BLE_GAP_StartScanning(), 0u);
    BLE_GAP_ScanModeChangedCb(0);
    deliver({scan_bench::report(
        1, scan_bench::cat(scan_bench::flags(), azurn_testing::ad_structure(0x09, {'R', 'C'})))});
    // A start empties the list, so the record is made in a confirmed scan first and the state then
    // set back to 17. The stop now has to wait for the confirmation, with one device to log.
    BleGapContext.scanState = 17;
    BLE_GAP_StopScanning();
    BLE_GAP_ScanModeChangedCb(0);
    EXPECT_EQ(BleGapContext.scanState, 23u);
    EXPECT_TRUE(logged("Disable scanning -- found devices: 1"));
    EXPECT_TRUE(logged("[255] | RC"));
    BLE_GAP_ScanModeChangedCb(0);
    EXPECT_EQ(BleGapContext.scanState, 16u);
    EXPECT_EQ(BleGapContext.foundCount, 1) << "the list survives the stop";
    ASSERT_EQ(BLE_GAP_StartScanning(), 0u);
    EXPECT_EQ(BleGapContext.foundCount, 0) << "a new scan starts empty";
}

TEST_F(ScanStates, ParametersAreCheckedAndSent)
{
    struct Case {
        BLE_GAP_SCAN_PARAMS params;
        uint32_t result;
    };
    // Type, interval, window, filter policy. The accepted sets sit on the limits: window equal to
    // interval, interval 16384, window 4. The others break one rule each: type 2, window above
    // interval, window 3, interval 16385, policy 2.
    const std::vector<Case> cases{
        {{0, 16, 16, 0}, 0}, {{1, 16384, 4, 1}, 0}, {{2, 16, 8, 0}, 1}, {{1, 8, 16, 0}, 1},
        {{1, 16, 3, 0}, 1},  {{1, 16385, 8, 0}, 1}, {{1, 16, 8, 2}, 1},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.params.interval);
        EXPECT_EQ(BLE_GAP_ConfigureScanning(&c.params), c.result);
    }
    EXPECT_EQ(BLE_GAP_ConfigureScanning(nullptr), 1u);
    // Refused sets send nothing and leave the last accepted one stored, hence the 16384 below. The
    // fourth number, own address type 1, is added by the module.
    EXPECT_EQ(commands(), (States{"params 0 16 16 1 0", "params 1 16384 4 1 1"}));
    BLE_GAP_SCAN_PARAMS got{};
    ASSERT_EQ(BLE_GAP_GetScanningParameters(&got), 0u);
    EXPECT_EQ(got.interval, 16384);
    EXPECT_EQ(BLE_GAP_GetScanningParameters(nullptr), 1u);
    enabled();
    EXPECT_EQ(BLE_GAP_IsScanning(), 1u);
    EXPECT_EQ(BLE_GAP_ConfigureScanning(&got), 4u);
}

TEST_F(ScanStates, DefaultsAreActive10MsEvery5Ms)
{
    BLE_GAP_SCAN_PARAMS got{};
    ASSERT_EQ(BLE_GAP_GetScanningParameters(&got), 0u);
    EXPECT_EQ(got.scanType, 1u);
    EXPECT_EQ(got.interval, 16);
    // Both count units of 0.625 ms: a window of 8 is 5 ms, an interval of 16 is 10 ms.
    EXPECT_EQ(got.window, 8);
    EXPECT_EQ(got.filterPolicy, 0u);
    EXPECT_EQ(BLE_GAP_ConfigureScanningDefault(), 0u);
    EXPECT_EQ(commands(), States{"params 1 16 8 1 0"});
}

TEST_F(ScanStates, AScanStartDuringAConnectionAttemptReturns4)
{
    BLE_GAP_ADDRESS remote{{1, 2, 3, 4, 5, 6}, 0};
    ASSERT_EQ(BLE_GAP_Connect(remote, nullptr, 0xFFFF), 0u);
    EXPECT_EQ(BLE_GAP_StartScanning(), 4u);
    EXPECT_EQ(BleGapContext.scanState, 16u);
    EXPECT_TRUE(logged("can't start scanning during a connection attempt"));
    // The controller's status for the connection comes on the receiving thread: the case ends
    // once it was taken (created), before the fixture ends LE GAP.
    EXPECT_TRUE(testing_board::eventually([] {
        // connState changes on the receiving thread, so it is read under the module's lock.
        AzurnLocked held(BleGapContext.lock);
        return BleGapContext.connState == 34u;
    }));
}

// A bonded peer behind a resolvable private address, found by its IRK.
class IrkSeeking : public scan_bench::ScanBench
{
  protected:
    // 0x46 has 01 as its top two bits, so the address is resolvable. The peer is sought by irk_,
    // not by these bytes, and may turn up at another address.
    const BLE_GAP_ADDRESS rpa_{{1, 2, 3, 4, 5, 0x46}, 1};
    const uint8_t irk_[16] = {1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12, 13, 14, 15, 16};
};

TEST_F(IrkSeeking, AMatchGoesThroughTheStatesToTheConnection)
{
    scan_bench::bonded_user(41, irk_);
    ASSERT_EQ(BLE_GAP_Connect(rpa_, irk_, 41), 0u);
    std::vector<uint32_t> states{BleGapContext.scanState};
    BLE_GAP_ScanModeChangedCb(0);
    states.push_back(BleGapContext.scanState);
    EXPECT_EQ(BLE_GAP_StartScanning(), 4u);
    // Another device first: not the one sought.
    auto r = scan_bench::report(0x33, scan_bench::flags());
    // 0x5A makes this address look resolvable too, so only the key can tell it from the peer.
    r.address[5] = 0x5A;
    r.addressType = 1;
    deliver({r});
    EXPECT_EQ(BleGapContext.scanState, 21u);
    const BLE_GAP_ADDRESS sought = scan_bench::resolvable_address(irk_, 0x5A, 0, 0);
    memcpy(r.address, sought.addr, 6);
    deliver({r});
    states.push_back(BleGapContext.scanState);
    EXPECT_TRUE(logged("matching with IRK"));
    // The connection waits for the disable to be confirmed and goes to the address just found, not
    // to rpa_.
    BLE_GAP_ScanModeChangedCb(0);
    states.push_back(BleGapContext.scanState);
    EXPECT_EQ(states, (std::vector<uint32_t>{20, 21, 22, 16}));
    char connect[20];
    snprintf(connect, sizeof connect, "connect %02x 5a 1", sought.addr[0]);
    EXPECT_EQ(commands(), (States{"enable 1 0", "enable 0 0", connect}));
    // The connection was being created (33) when the controller's status 0 came: created.
    EXPECT_TRUE(testing_board::eventually([] {
        AzurnLocked held(BleGapContext.lock);
        return BleGapContext.connState == 34u;
    }));
    EXPECT_FALSE(logged("Unexpected create connection"));
    EXPECT_TRUE(scan_bench::found().empty()) << "the application hears nothing of it";
    EXPECT_TRUE(azurn_testing::le_module_messages().empty());
}

TEST_F(IrkSeeking, ItsTimeOutStopsScanningAndPostsTheFailure)
{
    ASSERT_EQ(BLE_GAP_Connect(rpa_, irk_, 41), 0u);
    BLE_GAP_ScanModeChangedCb(0);
    // Called directly in place of the timer; the 41 comes back in the posted message. It leaves
    // through 23, not through 22 as a match does.
    BleGapConnectScanningTO(0, 41);
    EXPECT_EQ(BleGapContext.scanState, 23u);
    EXPECT_TRUE(logged("Unable to find the device to connect"));
    EXPECT_TRUE(testing_board::eventually([] {
        const auto posts = azurn_testing::le_module_messages();
        return posts.size() == 1 &&
               posts[0] == std::make_pair(static_cast<uint32_t>(MBLE_CONNECTION_FAILED), 41u);
    }));
    BLE_GAP_ScanModeChangedCb(0);
    EXPECT_EQ(BleGapContext.scanState, 16u);
}

TEST_F(IrkSeeking, RefusalsWhileSeeking)
{
    ASSERT_EQ(BLE_GAP_Connect(rpa_, irk_, 41), 0u);
    EXPECT_EQ(BLE_GAP_StartScanning(), 4u);
    EXPECT_TRUE(logged("already enabling scanning for IRK seeking"));
    BLE_GAP_ScanModeChangedCb(0);
    // States 20 and 21 both refuse with 4 but log different texts, so each is tried before the
    // abort.
    EXPECT_EQ(BLE_GAP_StartScanning(), 4u);
    EXPECT_TRUE(logged("already scanning for IRK seeking"));
    EXPECT_EQ(BLE_GAP_Connect_Abort(), 0u);
    EXPECT_EQ(BleGapContext.scanState, 23u);
}

} // namespace
