// motor-probe: drives the four motors from the keyboard, one key per acquisition. Started
// through the platform's standard entry point.
#include <signal.h>
#include <termios.h>
#include <unistd.h>

#include <atomic>
#include <cstdio>
#include <cstring>
#include <deque>
#include <mutex>

#include "Sources/Motors/hal_pwm_mirel.h"
#include "brdq.h"
#include "hal_command.h"
#include "hal_context.h"
#include "hal_cycle.h"
#include "ozl/sup_system.h"
#include "ozl/sup_thread.h"
#include "ozl/sup_time.h"

namespace
{

constexpr uint16_t motor_order[4] = {0, 1, 2, 3};
constexpr int speed_step = 10;
constexpr int max_speed = 511;
constexpr uint32_t stack_size = 400000;

sup_thread getc_thread, main_thread;
sup_thread_handle getc_handle, main_handle;
// Guards keys, which the key thread fills and the main thread empties.
std::mutex keys_lock;
std::deque<int> keys;
std::atomic<bool> interrupted{false};
std::atomic<bool> keys_ended{false}; // the key thread has left its loop
termios saved_terminal;
bool terminal_changed = false;
HAL_context_t hal;

void on_sigint(int)
{
    interrupted = true;
}

// The next typed key, or 0.
int next_key()
{
    // Does not wait for a key, so the motor loop keeps its pace when nothing is typed.
    std::lock_guard<std::mutex> guard(keys_lock);
    if (keys.empty())
        return 0;
    int key = keys.front();
    keys.pop_front();
    return key;
}

// Reads keys until the input ends or 's' is typed. 'q' ends only the motor loop, so this thread is
// then still waiting in getchar.
void getc_entry(void *)
{
    sup_printf("Entering thread getc\n");
    termios t{};
    if (tcgetattr(STDIN_FILENO, &t) == 0) {
        saved_terminal = t;
        // Without ICANON a key arrives without Enter, and without ECHO it does not disturb the
        // printed speeds.
        t.c_lflag &= ~static_cast<tcflag_t>(ICANON | ECHO);
        terminal_changed = tcsetattr(STDIN_FILENO, TCSANOW, &t) == 0;
    }
    for (int c; (c = getchar()) != EOF;) {
        // The lock is taken only after getchar has returned and is released at the end of each
        // pass. Held while waiting for a key, it would block the motor loop in next_key.
        std::lock_guard<std::mutex> guard(keys_lock);
        keys.push_back(c);
        if (c == 's')
            break;
    }
    keys_ended = true;
}

// Sends one command with all four speeds. The motor loop keeps them within 0..511, so the
// narrowing to 16 bits loses nothing.
void send(int32_t type, const int speeds[4])
{
    hal.HAL_command.command.type = type;
    for (int i = 0; i < 4; i++)
        hal.HAL_command.command.speeds[i] = static_cast<uint16_t>(speeds[i]);
    HAL_send(&hal);
}

[[noreturn]] void stop_and_exit()
{
    sup_printf("[4] Stop motors\n");
    const int zeros[4] = {};
    send(HAL_MOTOR_STOP, zeros);
    // The main thread can take the 's' from the queue before the key thread has set keys_ended;
    // the flag is read only after this delay.
    sup_thread_delay(2000);
    // A key thread still waiting for a key dies with the process; one that ended is joined.
    if (keys_ended)
        sup_thread_delete(getc_handle);
    // Terminal settings outlive the process, so the shell would be left without echo.
    if (terminal_changed)
        tcsetattr(STDIN_FILENO, TCSANOW, &saved_terminal);
    // _exit does not flush stdio, so pending output has to be written first.
    fflush(stdout);
    _exit(0);
}

// Thirty ticks of 100 ms make the 3 s; "2s" follows the tenth dot and "1s" the twentieth. The
// flush is needed because the line has no newline until the end.
void countdown()
{
    sup_printf("[2] Start motors in 3s");
    for (int tick = 1; tick <= 30; tick++) {
        sup_thread_delay(100);
        sup_printf(".");
        if (tick == 10)
            sup_printf("2s");
        else if (tick == 20)
            sup_printf("1s");
        fflush(stdout);
    }
    sup_printf("go !\n");
}

void main_entry(void *)
{
    sup_printf("Entering thread main\n");
    signal(SIGINT, on_sigint);
    int fault_gpio = -1;
    int ret = brdq_read_int("gpio_MOTOR_FAULT", &fault_gpio);
    if (ret < 0) {
        sup_printf("read_brdq_int(%s): %s(%d)", BRDQ_ROOT "gpio_MOTOR_FAULT", strerror(-ret), -ret);
        // Put back to -1, whatever the failed read left in it; the start goes on without the
        // number.
        fault_gpio = -1;
    }
    HAL_struct_init(&hal, 200);
    if (HAL_PWM_mirel_init(&hal, "/dev/pwm", 0, motor_order, fault_gpio) != 0) {
        sup_printf("error HAL_PWM_mirel_init error\n");
        fflush(stdout);
        _exit(1);
    }
    countdown();
    int speeds[4] = {}, next = 0;
    send(HAL_MOTOR_START, speeds);
    sup_printf(
        "> + and - to increase or decrease the speed you want to apply | 0 to put speed at 0 "
        "(or MIN_SPEED if >0) | \"s\" to stop.\n");
    sup_printf("> choose a motor to apply the speed with [FL=1 FR=2 BR=3 BL=4 *=all]\n");
    sup_printf("=====================================\n");
    while (!interrupted) {
        // Sets the pace of the loop: one wait, at most one key and one command per pass. The
        // speeds are sent again even when no key came.
        HAL_wait_drdy(&hal);
        sup_printf("actual speeds = %d %d %d %d, speed for next time = %d\n", speeds[0], speeds[1],
                   speeds[2], speeds[3], next);
        int key = next_key();
        if (key == 'q' || key == 's')
            break;
        switch (key) {
        case '+':
            // + and - change only the speed held ready, in steps of 10 within 0..511: 510 goes up
            // to 511, and from there down to 501.
            next = next + speed_step > max_speed ? max_speed : next + speed_step;
            break;
        case '-':
            next = next - speed_step < 0 ? 0 : next - speed_step;
            break;
        case '0':
            next = 0;
            break;
        case 'm':
            next = max_speed;
            break;
        case '1':
        case '2':
        case '3':
        case '4':
            // Keys 1 to 4 map to indexes 0 to 3. Typing +, +, + and then 2 gives the speeds 0 30 0
            // 0.
            speeds[key - '1'] = next;
            break;
        case '*':
            for (int &s : speeds)
                s = next;
            break;
        case 'k':
            // Sets all four motors to 0 but keeps next, so * brings the chosen speed back.
            for (int &s : speeds)
                s = 0;
            break;
        default:
            break;
        }
        send(HAL_MOTOR_RUN, speeds);
    }
    stop_and_exit();
}

} // namespace

extern "C" void sup_system_startup(void)
{
    if (posix_argc > 1) {
        fprintf(stderr, "usage: %s\n", posix_argv[0]);
        fflush(stderr);
        _exit(1);
    }
    // Both threads are created before either is resumed, so a failure here ends the program
    // without a motor command.
    if (sup_thread_create(&getc_handle, &getc_thread, 15, getc_entry, nullptr, stack_size,
                          "thread_getc") != 0) {
        sup_printf("Error creating thread getc\n");
        _exit(1);
    }
    if (sup_thread_create(&main_handle, &main_thread, 5, main_entry, nullptr, stack_size,
                          "thread_main") != 0) {
        sup_printf("Error creating thread main\n");
        _exit(1);
    }
    sup_thread_resume(getc_handle);
    sup_thread_resume(main_handle);
}
