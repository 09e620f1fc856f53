// A board tree on which the daemon's real loop runs in-process: stand-in commands, the property
// daemon, the init stand-in's record, an LED service recording patterns, loop devices and
// LUN control files served through the device seam.
#pragma once

#include <gtest/gtest.h>
#include <signal.h>
#include <spawn.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <sys/wait.h>

#include <atomic>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "context.h"
#include "eventually.h"
#include "flyer/led.h"
#include "flyer/storage.h"
#include "kutils/init_standin.h"
#include "kutils/sys_prop.h"
#include "ozl/ozl_board.h"
#include "ozl/ozl_dev.h"
#include "qlog/qlog.h"
#include "shell_board.h"

namespace mireld_testing
{

// One request as the LED server received it, with a null pattern kept as an empty string.
struct Pattern {
    uint64_t cookie;
    std::string pattern;
    int priority;
    int timeout;
};

// A LUN control file: holds what was last written; locked, it keeps the image on eject.
struct Lun {
    std::string content;
    bool locked = false;
};

// The daemon advances only when a test turns it, on the test's own thread, while a second thread
// serves the LED clients and fills patterns_ under its lock. A test calls start(), changes the
// board's files, properties or devices, then waits with turn_until(). It ends with finish() when
// it needs the final action, otherwise TearDown finishes the daemon.
class DaemonBoard : public flyer_testing::ShellBoard
{
  protected:
    void SetUp() override
    {
        ShellBoard::SetUp();
        // A skip or fatal failure in the base returns only from the base's function, so it is
        // tested here before building on a board that may be incomplete.
        if (IsSkipped() || HasFatalFailure())
            return;
        mireld_durations_scale(1, 100);
        // Commands run by the shell under sanitizers need their real time.
        mireld_durations.modprobe_ms = 20000;
        for (const char *tool : {"sync", "touch", "cp"})
            link_tool(tool);
        for (const char *ok : {"rmmod", "fsck.vfat", "mkfs.vfat", "lsof", "kill", "gprop"})
            stand_in(ok, "exit 0");
        stand_in("blkid-ng", "echo vfat");
        // The exit status comes from a file in the tree, read at each run: a test that writes 1
        // there makes module loading fail, and with no file it succeeds.
        stand_in("modprobe",
                 "exit $(cat \"$BOARD_ROOT/data/modprobe.status\" 2>/dev/null || echo 0)");
        tree_->mkdir("/sbin");
        ASSERT_EQ(symlink("../bin/modprobe", tree_->path("/sbin/modprobe").c_str()), 0);
        ASSERT_EQ(symlink("../bin/rmmod", tree_->path("/sbin/rmmod").c_str()), 0);
        for (const char *f : {"nexa.txt", "mac_address.txt", "serial.txt", "style.txt"})
            tree_->write(std::string("/factory/") + f, "x\n");
        // All lines start at 0, which for VBUS_DETECT reads as unplugged.
        for (const char *gpio : {"VBUS_DETECT", "BUTTON", "HRESET_CAM", "USB_MUX_CMD"}) {
            tree_->write(std::string(DRONE_GPIO_ROOT_DIR) + gpio + "/value", "0\n");
            tree_->write(std::string(DRONE_GPIO_ROOT_DIR) + gpio + "/edge", "none\n");
        }
        for (const char *dir : {"/update", "/data/ftp/internal_000", "/data/ftp/internal_debug",
                                "/data/update", "/tmp"})
            tree_->mkdir(dir);
        tree_->write(INIT_STANDIN_RECORD, "");
        tree_->write("/dev/loop0", "");
        tree_->write("/dev/loop1", "");
        // The property daemon has to be up before the first set() below, which asserts that its
        // write succeeded.
        start_propd();
        set("ro.hardware", "mirelnexavkm4board");
        set("ro.nexatype", "aquilo");
        set("ro.version", "1.2.3");
        // Mounting and unmounting report success without touching the host, so no privileges are
        // needed.
        drone_set_mount_hooks(
            [](const char *, const char *, const char *, unsigned long, const char *) { return 0; },
            [](const char *, int) { return 0; });
        register_devices();
        led_ = drone_led_server_create(
            [](uint64_t cookie, const char *pattern, int priority, int timeout, void *self) {
                auto *board = static_cast<DaemonBoard *>(self);
                // This runs on the pump thread while tests read the list from theirs.
                std::lock_guard<std::mutex> lock(board->patterns_lock_);
                board->patterns_.push_back(
                    {cookie, pattern != nullptr ? pattern : "", priority, timeout});
            },
            this);
        ASSERT_NE(led_, nullptr);
        // The LED service answers all the time: the button thread's client waits for it.
        led_pump_ = std::thread([this] {
            while (!stop_pump_) {
                pollfd p{drone_led_get_fd(led_), POLLIN, 0};
                if (poll(&p, 1, 10) == 1)
                    drone_led_process_fd(led_);
            }
        });
        // Drops what the set-up logged, so that the counts cover only what the test causes.
        qlog_record_clear();
    }

    // Also runs after a set-up that stopped halfway, hence the checks on the daemon, the thread
    // and the process. The daemon ends first, while its LED and property services still answer.
    // The pump must be joined before led_ is destroyed, because it uses that pointer until it
    // stops.
    void TearDown() override
    {
        if (ctx_ != nullptr)
            mireld_finish(ctx_);
        stop_pump_ = true;
        if (led_pump_.joinable())
            led_pump_.join();
        drone_led_destroy(led_);
        for (const char *path : {"/dev/loop0", "/dev/loop1", lun0, lun1})
            ozl_dev_unregister(path);
        drone_set_mount_hooks(nullptr, nullptr);
        // The process id stays 0 until the spawn, and kill() with 0 would signal the test's whole
        // process group.
        if (propd_ > 0) {
            kill(propd_, SIGTERM);
            waitpid(propd_, nullptr, 0);
        }
        ShellBoard::TearDown();
        // Durations are global to the process, so the scale is put back for the tests that follow.
        mireld_durations_scale(1, 1);
    }

    static void set(const char *name, const char *value)
    {
        ASSERT_EQ(sys_prop_set(name, value), 0);
    }
    // An unset property and an empty one both give an empty string.
    static std::string prop(const char *name)
    {
        char value[SYS_PROP_VALUE_MAX];
        sys_prop_get(name, value, "");
        return value;
    }
    std::string record() const { return tree_->read(INIT_STANDIN_RECORD); }
    // The match is tied to the end of a line but not to its start, so the tail of a longer line is
    // found too.
    bool recorded(const std::string &line) const
    {
        return record().find(line + "\n") != std::string::npos;
    }

    void start() { ASSERT_EQ(mireld_start(&ctx_), MIRELD_STARTED); }
    // Turns the loop (and the LED service) until done holds; false when the loop ended first
    // or it never held.
    template <typename Done> bool turn_until(Done done, int timeout_ms = 5000)
    {
        bool running = true;
        bool held = testing_board::eventually(
            [&] {
                // Once a turn returns anything but 1, the flag stays false and the loop is not
                // turned again.
                running = running && mireld_turn(ctx_, 10) == 1;
                return done() || !running;
            },
            timeout_ms);
        // The wait also stops when the loop ends, so the condition is asked once more to tell the
        // two apart. It must therefore bear being called again after it held.
        return held && done();
    }
    // Turns until the loop ends; the final action.
    const char *finish()
    {
        // The result is not used: a loop that never ends is still finished below, after the wait
        // runs out.
        testing_board::eventually([&] { return mireld_turn(ctx_, 10) == 0; });
        const char *action = mireld_finish(ctx_);
        ctx_ = nullptr;
        return action;
    }
    bool state_is(mireld_state state) { return mireld_get_state(ctx_) == state; }
    // Patterns arrive on the other thread, hence the wait of up to a second. The list is never
    // emptied here, so one shown earlier in the test counts as well.
    bool showed(const std::string &pattern, int priority)
    {
        return testing_board::eventually(
            [&] {
                std::lock_guard<std::mutex> lock(patterns_lock_);
                for (const Pattern &p : patterns_)
                    if (p.pattern == pattern && p.priority == priority)
                        return true;
                return false;
            },
            1000);
    }
    // Returns a copy, which can be walked while the pump thread goes on adding.
    std::vector<Pattern> patterns()
    {
        std::lock_guard<std::mutex> lock(patterns_lock_);
        return patterns_;
    }
    static int count_logged(const char *text)
    {
        int n = 0;
        qlog_record r;
        // The whole text must be equal, including a final newline where the message has one.
        for (size_t i = 0; qlog_record_get(i, &r) == 0; i++)
            n += std::string(r.text) == text;
        return n;
    }
    // The state lines logged, in order.
    static std::vector<std::string> states_logged()
    {
        std::vector<std::string> out;
        qlog_record r;
        for (size_t i = 0; qlog_record_get(i, &r) == 0; i++) {
            std::string text = r.text;
            if (text.rfind("==> ", 0) == 0)
                out.push_back(text.substr(4, text.find(' ', 4) - 4));
        }
        return out;
    }
    void reach_working()
    {
        start();
        ASSERT_TRUE(turn_until([&] { return state_is(MIRELD_WORKING); }));
    }

    static constexpr const char *DRONE_GPIO_ROOT_DIR = "/sys/devices/platform/user_gpio/";
    static constexpr const char *lun0 = "/sys/devices/platform/rv9i-ehci.0/gadget/lun0/file";
    static constexpr const char *lun1 = "/sys/devices/platform/rv9i-ehci.0/gadget/lun1/file";

    mireld *ctx_ = nullptr;
    drone_led *led_ = nullptr;
    std::mutex patterns_lock_;
    std::vector<Pattern> patterns_;
    std::thread led_pump_;
    // Atomic because the test's thread sets it while the pump thread reads it.
    std::atomic<bool> stop_pump_{false};
    Lun luns_[2];

  private:
    void start_propd()
    {
        char *argv[] = {const_cast<char *>(PROPD_PATH), nullptr};
        ASSERT_EQ(posix_spawn(&propd_, PROPD_PATH, nullptr, nullptr, argv, environ), 0);
        // A successful spawn does not mean the socket is listening yet, so connections are tried
        // until one is accepted, each on a fresh socket.
        ASSERT_TRUE(testing_board::eventually([] {
            int fd = socket(AF_UNIX, SOCK_SEQPACKET | SOCK_CLOEXEC, 0);
            sockaddr_un address{};
            address.sun_family = AF_UNIX;
            snprintf(address.sun_path, sizeof address.sun_path, "%s",
                     ozl::board_path(SYS_PROP_DAEMON_SOCKET).c_str());
            bool ok = connect(fd, reinterpret_cast<sockaddr *>(&address), sizeof address) == 0;
            close(fd);
            return ok;
        }));
    }

    void register_devices()
    {
        // Static, so that the tables outlive this function, as the registrations do until
        // TearDown.
        static const ozl_dev_ops loop_ops = {
            [](void *, const char *, int, void **) { return 0; },    nullptr, nullptr, nullptr,
            [](void *, void *, unsigned long, void *) { return 0; }, nullptr, nullptr, nullptr};
        static const ozl_dev_ops lun_ops = {
            [](void *ctx, const char *path, int, void **file) {
                *file = &static_cast<Lun *>(ctx)[std::string(path) == lun1 ? 1 : 0];
                return 0;
            },
            nullptr,
            [](void *, void *file, void *buf, size_t len) -> ssize_t {
                // There is no file position: each read starts at the beginning and is cut to the
                // buffer's size.
                const std::string &c = static_cast<Lun *>(file)->content;
                size_t n = c.size() < len ? c.size() : len;
                memcpy(buf, c.data(), n);
                return static_cast<ssize_t>(n);
            },
            [](void *, void *file, const void *buf, size_t len) -> ssize_t {
                auto *lun = static_cast<Lun *>(file);
                std::string text(static_cast<const char *>(buf), len);
                // A lone newline ejects the image and empties the content. A locked LUN ignores it
                // but still reports the full length as written, so only reading back shows that
                // the image stayed.
                if (!(lun->locked && text == "\n"))
                    lun->content = text == "\n" ? "" : text;
                return static_cast<ssize_t>(len);
            },
            nullptr,
            nullptr,
            nullptr,
            nullptr};
        ASSERT_EQ(ozl_dev_register("/dev/loop0", &loop_ops, nullptr), 0);
        ASSERT_EQ(ozl_dev_register("/dev/loop1", &loop_ops, nullptr), 0);
        ASSERT_EQ(ozl_dev_register(lun0, &lun_ops, luns_), 0);
        ASSERT_EQ(ozl_dev_register(lun1, &lun_ops, luns_), 0);
    }

    pid_t propd_ = 0;
};

} // namespace mireld_testing
