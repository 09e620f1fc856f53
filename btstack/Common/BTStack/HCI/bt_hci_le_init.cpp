/*
 * Brings the LE half of the controller up one HCI command at a time. Each call of
 * BtH_LE_SpecificInit runs the step kept in the static step, sends one command and notes which
 * step takes its answer; the answer's return parameters come in with the next call. Three steps in
 * the middle draw random numbers to load or create the 16-byte key in irk and to derive a random
 * address from it. Both statics outlive a call, so the calls must follow the command completions
 * one by one.
 */
#include "bt_hci_opcodes.h"
#include "bt_hci_vendors.h"

#include "azurn_assert.h"
#include "azurn_log.h"
#include "blm_file.h"
#include "blm_fmgt.h"
#include "bt_hci_bytes.h"
#include "bt_hci_cmd.h"
#include "bt_hci_host.h"
#include "bt_hci_le_cmd.h"
#include "bt_hci_le_events.h"
#include "bt_hci_le_security_events.h"
#include "bt_hci_link_cmds.h"
#include "azurn_fs.h"

#include <string.h>
#include <unistd.h>

namespace
{

constexpr uint32_t kIrkSize = 16;
constexpr uint32_t kRandSize = 8;
constexpr uint32_t kFileSource = 0;
constexpr char kIrkFile[] = "irk.cfg";
constexpr uint32_t kKindPublicOnly = 4;
// Nothing moves step on from here, so once it is reached each later call ends in this state.
constexpr uint32_t kLastStep = 9;

// Once per process: a later controller restart only hands the public address again.
uint32_t step;
// Filled whole by read_irk, or in two halves by steps 5 and 6; it must be complete before step 7
// hands it to the Security Manager.
uint8_t irk[kIrkSize];

const uint8_t *returns(BLM_BUF *params, uint32_t n)
{
    // Callers read through a plain pointer, so the n bytes must lie in the first node: a buffer
    // split earlier is refused like a missing one.
    if (params != nullptr && static_cast<uint32_t>(BLM_Buf_DataLenInCurrentNode(params)) >= n)
        return params->b_datap;
    return nullptr;
}

// The start-up's own random numbers: their completions come back here, not to a requester.
uint32_t send_rand(uint32_t next)
{
    BtH_Tx_Cmd(&BtHHost, BTH_OC_LE_RAND, nullptr);
    // Names the step that takes this command's answer: 5 and 6 collect key halves, 7 makes the
    // address.
    step = next;
    return BTH_LE_INIT_RUNNING;
}

uint32_t stop(const char *condition)
{
    // step stays as it was, so a further call would enter the failed step again.
    AZURN_CHECK(false, condition);
    return BTH_LE_INIT_STOPPED;
}

// Taking the array by reference keeps its real size for sizeof; a plain pointer would give 4 or 8.
bool irk_folder(char (&folder)[AZURN_MAX_PATH_SIZE])
{
    if (BLM_FMGT_makeModulePath(folder, sizeof folder, BLM_FMGT_MODULE_IRK, "%s", "") == nullptr)
        return false;
    // The error log in second_half prints folder and file name with nothing between them, so the
    // folder must end in a slash.
    BLM_FMGT_AppendSlash(folder, sizeof folder);
    return true;
}

bool read_irk(const char *folder)
{
    const int32_t slot =
        BLM_FILE_FileOpen(kFileSource, kIrkFile, folder, "rb", BLM_FILE_CHECK_NONE);
    if (slot < 0)
        return false;
    uint32_t count = 0;
    const uint32_t failed = BLM_FILE_FileRead(slot, irk, kIrkSize, &count);
    BLM_FILE_FileClose(slot, nullptr);
    // A short read, say 10 of 16 bytes, counts as failure although irk is partly overwritten by
    // then; first_half stops the start-up in that case.
    return failed == 0 && count == kIrkSize;
}

// The device's identity key: created for the owner only, before a byte is written.
int32_t create_irk_file(const char *folder)
{
    char path[AZURN_MAX_PATH_SIZE] = "";
    if (BLM_FMGT_ConcatPath(path, folder, kIrkFile, sizeof path) == nullptr)
        return -1;
    // Removing an old file first keeps its permissions from passing to the new key. The result is
    // not looked at, since on a first start there is nothing to remove.
    azurn_fs_unlink(path);
    const int fd = BLM_FMGT_CreateFile(path);
    if (fd < 0)
        return -1;
    close(fd);
    // The descriptor served only to create the file; reopening it by name gives the slot the
    // writer needs and leaves the permissions as created.
    return BLM_FILE_FileOpen(kFileSource, kIrkFile, folder, "wb", BLM_FILE_CHECK_NONE);
}

uint32_t first_half(BLM_BUF *params)
{
    const uint8_t *r = returns(params, kRandSize);
    if (r == nullptr)
        return stop("params");
    char folder[AZURN_MAX_PATH_SIZE];
    if (!irk_folder(folder))
        return stop("path");
    // A missing file, or one of a size other than 16 bytes, leads to a new key whose bytes 0 to 7
    // are the random number just received. With a file of the right size that number is dropped.
    if (BLM_FILE_FileExists(kIrkFile, folder) == 0 ||
        BLM_FILE_FileGetSize(kFileSource, kIrkFile, folder) != static_cast<int32_t>(kIrkSize)) {
        memcpy(irk, r, kRandSize);
        return send_rand(6);
    }
    // A file of the right size that cannot be read stops the start-up instead of being replaced by
    // a new key.
    if (!read_irk(folder))
        return stop("irk read");
    return send_rand(7);
}

uint32_t second_half(BLM_BUF *params)
{
    const uint8_t *r = returns(params, kRandSize);
    if (r == nullptr)
        return stop("params");
    memcpy(irk + kRandSize, r, kRandSize);
    char folder[AZURN_MAX_PATH_SIZE];
    if (!irk_folder(folder))
        return stop("path");
    const int32_t slot = create_irk_file(folder);
    if (slot < 0) {
        AZURN_LOG_AT(BT_HCI_4_0, SUP_LOG_ERR, "IRK file invalid path : %sirk.cfg", folder);
        return stop("fd");
    }
    const uint32_t written = BLM_FILE_FileWrite(slot, irk, kIrkSize);
    // The close stands first in the condition so that it also runs after a failed write; its own
    // failure counts too, as buffered bytes may reach the file only then.
    if (BLM_FILE_FileClose(slot, nullptr) != 0 || written != 0) {
        AZURN_LOG_AT(BT_HCI_4_0, SUP_LOG_ERR, "Unable to write the IRK on Flash");
        return stop("written");
    }
    return send_rand(7);
}

uint32_t random_address(BLM_BUF *params)
{
    const uint8_t *r = returns(params, kRandSize);
    if (r == nullptr)
        return stop("params");
    // A copy, because computeRpa changes the top bits in the array it is given. 3 of the 8 random
    // bytes are enough.
    uint8_t prand[3] = {r[0], r[1], r[2]};
    // The test covers all 24 bits before the top two are forced: FF FF FF is refused here, FF FF
    // FE passes. A refusal asks for another number and comes back to this step.
    if ((prand[0] == 0 && prand[1] == 0 && prand[2] == 0) ||
        (prand[0] == 0xFF && prand[1] == 0xFF && prand[2] == 0xFF)) {
        OZL_LOG(BT_HCI_4_0, SUP_LOG_INFO, "Set random address, wrong prand format => try again");
        return send_rand(7);
    }
    BLE_GAP_ADDRESS address{};
    if (const BTH_LE_SECURITY_EVENTS *sm = BtH_LESecurityEvents(); sm != nullptr) {
        // The key goes first, since the address is computed from it.
        sm->setIrk(irk);
        sm->computeRpa(&address, prand);
    }
    if (const BTH_LE_EVENTS *le = BtH_LEEvents(); le != nullptr)
        le->setRandomAddress(address);
    BtH_LE_SetRandomAddress(address.addr);
    step = 8;
    return BTH_LE_INIT_RUNNING;
}

} // namespace

extern "C" {

// Returns whether to go on: running while an answer is awaited, done, or stopped on a failure.
// params is read in steps 3 to 7 and is not freed here.
uint32_t BtH_LE_SpecificInit(uint32_t kind, uint16_t, uint8_t, BLM_BUF *params)
{
    // This overwrites the static step, so later calls of other kinds also go straight to the last
    // step.
    if (kind == kKindPublicOnly)
        step = kLastStep;
    switch (step) {
    case 0:
        BtH_WriteLESupport(1, 0);
        step = 1;
        return BTH_LE_INIT_RUNNING;
    case 1:
        BtH_LE_SetEventMask();
        step = 2;
        return BTH_LE_INIT_RUNNING;
    case 2:
        BtH_LE_ReadBufferSize();
        step = 3;
        return BTH_LE_INIT_RUNNING;
    case 3:
        // Length in two bytes, low byte first, then the packet count: 1B 00 04 gives 27 and 4.
        // With too few bytes the former values stay and the start-up goes on.
        if (const uint8_t *r = returns(params, 3); AZURN_CHECK(r != nullptr, "params")) {
            BtHHost.BtHHC.lePktLength = BtH_U16(r);
            BtHHost.BtHHC.leTotalPkts = r[2];
        }
        OZL_LOG(rt_post, SUP_LOG_INFO, "%d, %d", BtHHost.BtHHC.lePktLength,
                BtHHost.BtHHC.leTotalPkts);
        BtH_LE_ReadLocalSupportedFeatures();
        step = 4;
        return BTH_LE_INIT_RUNNING;
    case 4:
        if (const uint8_t *r = returns(params, sizeof BtHHost.leFeatures);
            AZURN_CHECK(r != nullptr, "params"))
            memcpy(BtHHost.leFeatures, r, sizeof BtHHost.leFeatures);
        return send_rand(5);
    case 5:
        return first_half(params);
    case 6:
        return second_half(params);
    case 7:
        return random_address(params);
    case 8: {
        // One bit for each of the 37 data channels: four full bytes make 32, and 0x1F adds the
        // last 5.
        const uint8_t all_channels[5] = {0xFF, 0xFF, 0xFF, 0xFF, 0x1F};
        BtH_LE_SetHostChannelClassification(all_channels);
        step = 9;
        return BTH_LE_INIT_RUNNING;
    }
    case kLastStep:
        if (const BTH_LE_EVENTS *le = BtH_LEEvents(); le != nullptr)
            le->setPublicAddress(BtHHost.localAddress);
        return BTH_LE_INIT_DONE;
    default:
        OZL_LOG(BT_HCI_4_0, SUP_LOG_ERR, "%s - wrong state %d", __func__, static_cast<int>(step));
        return stop("FALSE");
    }
}
}
