// The phone's writes to the file services through the reassembly and the areas' command
// interpreter, with the transfers they start stepped as the slot's worker steps them, inside a
// temporary board tree. Input: the phone's system and MTU bytes, then records {target,
// length, bytes}: target bit 0 the area, bits 1-2 the characteristic (1 to 3). Every name stays
// inside its area: a sentinel outside the areas never changes, and nothing is left open. The
// services' values live in the GATT server's database (no user subscribes: notifications go
// nowhere). The time stands still, so the upload's idle timer is armed and cleared but never
// ends: one input is one moment. The file systems' synchronisation is tapped.
#include <stddef.h>
#include <stdint.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <string>
#include <thread>

#include "../run_folder.h"
#include "app_ftp_area.h"
#include "azurn_locked.h"
#include "blp_gatt_server.h"
#include "bls_ftp_server_context.h"
#include "fake_time_source.h"
#include "kutils/sys_prop.h"
#include "ozl/ozl_board.h"
#include "ozl/sup_alarm.h"
#include "ozl/sup_thread.h"
#include "ozl/sup_timer.h"
#include "ozl/supervis.h"

namespace fs = std::filesystem;

namespace
{

constexpr uint16_t kUser = 40;
const uint16_t kFirst[2] = {272, 288};
std::string root;

void put(const std::string &boardPath, const std::string &content)
{
    std::ofstream(root + boardPath, std::ios::binary) << content;
}

// The areas' tree afresh: files, a folder, a link out to the sentinel.
void lay_tree()
{
    std::error_code ignored;
    for (const char *d : {"/data", "/update", "/tmp"})
        fs::remove_all(root + d, ignored);
    for (const char *d : {"/data/ftp/dir", "/data/sentinel", "/update", "/tmp"})
        fs::create_directories(root + d);
    put("/data/ftp/a", "alpha");
    put("/data/ftp/dir/b", std::string(300, 'b'));
    put("/update/f.kfw", "kfw");
    put("/data/sentinel/s", "S");
    fs::create_directory_symlink(root + "/data/sentinel", root + "/data/ftp/out");
    // The properties live in the tree too.
    sys_prop_set("flying.state", "landed");
}

bool sentinel_intact()
{
    size_t n = 0;
    for (const auto &e : fs::directory_iterator(root + "/data/sentinel"))
        n += e.path().filename() == "s" ? 1 : 100;
    std::ifstream in(root + "/data/sentinel/s");
    std::string content((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    return n == 1 && content == "S" && fs::exists(root + "/data/ftp") &&
           fs::exists(root + "/update");
}

// The area's service in the server's database at its first handle: three values of at most
// BLS_FTP_VALUE_MAX bytes, the first two with a client configuration.
void register_values(const BlsFtpService &s)
{
    static uint8_t initial[BLS_FTP_VALUE_MAX];
    BLP_ATT_UUID uuid{};
    BLP_GATT_API_CreateUUID16(&uuid, 0xFFF0);
    BLP_GATT_API_Server_SetCurrentHandle(s.start);
    if (BLP_GATT_API_Server_RegisterService(nullptr, 1, uuid) != 0)
        abort();
    for (uint16_t c = 0; c < 3; ++c) {
        const BLP_GATT_ATTRIBUTE_VALUE value{nullptr,           nullptr, nullptr, 1,
                                             BLS_FTP_VALUE_MAX, 0,       initial};
        uint16_t handle = 0;
        if (BLP_GATT_API_Server_RegisterCharacteristic(&handle, 0x1E, uuid, nullptr, &value) != 0 ||
            handle != s.value[c])
            abort();
        if (c < 2 && BLP_GATT_API_Server_RegisterCharacteristicClientConfiguration(nullptr, nullptr,
                                                                                   nullptr) != 0)
            abort();
    }
}

void setup()
{
    // In memory: every input rebuilds the areas, and on a busy disk that is most of the run.
    root = fuzz_run_folder("/dev/shm/ftp-fuzz-XXXXXX");
    if (root.empty())
        abort();
    ozl_board_set_root(root.c_str());
    // The alarms on a time that never moves; the timer threads exist but are never started.
    testing_board::FakeTimeSource::instance().install(0);
    if (sup_posix_thread_init() != 0 || sup_posix_alarm_init() != 0)
        abort();
    std::thread([] { sup_timer_thread(); }).detach();
    sup_init();
    if (sup_init_timers(30) != 0)
        abort();
    BLP_GATT_ServerInit();
    BLS_FTP_Server_Init();
    AppFtpArea *areas[2] = {&appFtpData, &appFtpUpdate};
    const BLS_FTP_SERVER_RX_CB rx[2] = {APP_FTP_Server_DataRxCb, APP_FTP_Server_UpdateRxCb};
    const BLS_FTP_SERVER_END_CB end[2] = {APP_FTP_Server_DataEndCb, APP_FTP_Server_UpdateEndCb};
    const char *lists[2] = {"/tmp/list.txt", "/tmp/list_update.txt"};
    for (uint8_t i = 0; i < 2; ++i) {
        BlsFtpService &s = blsFtpServer.services[i];
        s.used = 1;
        s.start = kFirst[i];
        s.end = static_cast<uint16_t>(kFirst[i] + 8);
        for (uint16_t c = 0; c < 3; ++c)
            s.value[c] = static_cast<uint16_t>(kFirst[i] + 2 + 3 * c);
        s.rx = rx[i];
        areas[i]->service = i;
        areas[i]->end = end[i];
        areas[i]->listFile = lists[i];
        BlsFtpSlot &slot = s.slots[0];
        slot.service = i;
        slot.user = kUser;
        slot.interval = 0;
        register_values(s);
    }
}

// The worker's steps until nothing is pending.
void drain()
{
    for (int turn = 0; turn < 20000; ++turn) {
        bool any = false;
        for (BlsFtpService &s : blsFtpServer.services) {
            BlsFtpSlot &slot = s.slots[0];
            const uint32_t pending =
                sup_flag_getvalue(&slot.events) &
                (BLS_FTP_EVT_STRING | BLS_FTP_EVT_FILE | BLS_FTP_EVT_RECEPTION);
            if (pending != 0) {
                BlsFtpServerStep(slot, pending);
                any = true;
            }
        }
        if (!any)
            return;
    }
}

} // namespace

// No file system synchronised after each transfer: the tree is thrown away.
extern "C" void __wrap_sync(void) {}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    static bool ready = (setup(), true);
    (void)ready;
    if (size < 2 || size > 4096)
        return 0;
    lay_tree();
    AzurnLocked guard(blsFtpServer.lock);
    for (BlsFtpService &s : blsFtpServer.services) {
        BlsFtpSlot &slot = s.slots[0];
        slot.system = (data[0] & 1) != 0 ? BLS_FTP_SYSTEM_IOS : BLS_FTP_SYSTEM_ANDROID;
        slot.mtu = static_cast<uint16_t>(23 + data[1]);
        slot.maxPayload = static_cast<uint16_t>(slot.mtu - 4);
        slot.in = BlsFtpIncoming{};
        slot.out = BlsFtpOutgoing{};
        slot.busy = 0;
    }
    size_t at = 2;
    while (at + 2 <= size) {
        const uint8_t target = data[at];
        const size_t length = data[at + 1];
        at += 2;
        if (at + length > size || length > BLS_FTP_VALUE_MAX)
            break;
        // The value in a buffer of its own size, as the GATT server hands it over.
        uint8_t *value = static_cast<uint8_t *>(malloc(length == 0 ? 1 : length));
        memcpy(value, data + at, length);
        at += length;
        const BlsFtpService &s = blsFtpServer.services[target & 1];
        BlsFtpServerNotifyWriteCallBack(kUser, s.value[(target >> 1) % 3], value,
                                        static_cast<uint16_t>(length));
        free(value);
        drain();
    }
    for (uint8_t i = 0; i < 2; ++i) {
        BLS_FTP_Server_AbortSendingFile(i, kUser);
        BLS_FTP_Server_AbortReceivingFile(i, kUser);
        BlsFtpSlot &slot = blsFtpServer.services[i].slots[0];
        sup_flag_clear(&slot.events, 0xFFFFFFFFu);
        if (slot.download.file != nullptr || slot.download.whole != nullptr ||
            slot.download.block != nullptr || slot.upload.file != nullptr ||
            slot.upload.block != nullptr)
            abort();
    }
    appFtpData.current = appFtpUpdate.current = APP_FTP_CMD_NONE;
    if (!sentinel_intact())
        abort();
    return 0;
}
