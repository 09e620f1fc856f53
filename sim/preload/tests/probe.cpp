// Reads a few devices through the device seam as the drivers do, and prints what it found:
// run with the simulated board preloaded, it sees the board's devices. With the argument
// "processors" it pins itself to each of the board's two processors as the program does, and
// prints where each way of pinning put it.
#include <fcntl.h>
#include <linux/i2c-dev.h>
#include <linux/i2c.h>
#include <pthread.h>
#include <sched.h>
#include <stdint.h>
#include <stdio.h>
#include <string.h>
#include <sys/ioctl.h>

#include "ozl/ozl_dev.h"

namespace
{

int who_am_i()
{
    int fd = ozl_dev_open("/dev/i2c-0", O_RDWR);
    if (fd < 0)
        return -1;
    uint8_t reg = 0x75, id = 0;
    i2c_msg msgs[2] = {{0x68, 0, 1, &reg}, {0x68, I2C_M_RD, 1, &id}};
    i2c_rdwr_ioctl_data data = {msgs, 2};
    int ret = ozl_dev_ioctl(fd, I2C_RDWR, &data);
    ozl_dev_close(fd);
    return ret == 2 ? id : -1;
}

long battery_raw()
{
    int fd = ozl_dev_open("/dev/ultra_snd", O_RDWR);
    if (fd < 0)
        return -1;
    uint32_t raw = 0;
    int ret = ozl_dev_ioctl(fd, _IOR('u', 5, uint32_t), &raw);
    ozl_dev_close(fd);
    return ret < 0 ? -1 : static_cast<long>(raw);
}

// The lowest processor the calling thread may run on; -1 when unknown.
int first_processor()
{
    cpu_set_t now;
    if (sched_getaffinity(0, sizeof now, &now) != 0)
        return -1;
    for (int cpu = 0; cpu < CPU_SETSIZE; ++cpu)
        if (CPU_ISSET(cpu, &now))
            return cpu;
    return -1;
}

void *report_processor(void *where)
{
    *static_cast<int *>(where) = first_processor();
    return nullptr;
}

// "board N: S T A": where the process's, the thread's and a new thread's attribute pinning to
// the board's processor N put the thread.
void print_processors()
{
    for (int board = 0; board < 2; ++board) {
        cpu_set_t one;
        CPU_ZERO(&one);
        CPU_SET(board, &one);
        int by_process = -1, by_thread = -1, by_attribute = -1;
        if (sched_setaffinity(0, sizeof one, &one) == 0)
            by_process = first_processor();
        if (pthread_setaffinity_np(pthread_self(), sizeof one, &one) == 0)
            by_thread = first_processor();
        pthread_attr_t attr;
        pthread_t thread;
        pthread_attr_init(&attr);
        if (pthread_attr_setaffinity_np(&attr, sizeof one, &one) == 0 &&
            pthread_create(&thread, &attr, report_processor, &by_attribute) == 0)
            pthread_join(thread, nullptr);
        pthread_attr_destroy(&attr);
        printf("board %d: %d %d %d\n", board, by_process, by_thread, by_attribute);
    }
}

} // namespace

int main(int argc, char **argv)
{
    if (argc > 1 && strcmp(argv[1], "processors") == 0)
        print_processors();
    else
        printf("who_am_i=%d battery_raw=%ld\n", who_am_i(), battery_raw());
    return 0;
}
