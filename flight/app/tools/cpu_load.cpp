/*
 * Measures processor load from /proc and logs it as percentages. The caller takes a snapshot of
 * the system counters, and a thread table of another process if wanted, at the start;
 * CPU_Load_Report later reads both again, subtracts and prints. Thread times and system counters
 * are both in clock ticks, which is what lets one be divided by the other.
 */
#include "cpu_load.h"

#include <dirent.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <unistd.h>

#include <algorithm>

#include "app_log.h"

// The functions below work on the tables and counters handed to them and do not touch these
// globals themselves.
CPU_Load_time_t cpu_charge_time_info;
CPU_Load_thread_t cpu_charge_thread_info[CPU_LOAD_MAX_THREADS];
uint8_t thread_count;
sup_flag flag_cpu_charge;

namespace
{

constexpr size_t READ_MAX = 1023;
/* Field 3 of a stat line is the state; the times are fields 14 to 17. */
constexpr int FIRST_FIELD = 3;
// Eleven fields, 3 to 13, are skipped to get here.
constexpr int USER_FIELD = 14;

#define SEPARATOR "/**********************************************\n"

/* At most READ_MAX bytes of a file of the process's own /proc, never through the board root;
 * false when it cannot be opened. */
bool read_text(const char *path, char *text)
{
    FILE *file = fopen(path, "rb");
    if (file == nullptr)
        return false;
    // A longer file is cut, which is enough for /proc/stat, where just the first line is parsed.
    // The caller's buffer needs READ_MAX + 1 bytes for the terminator.
    size_t n = fread(text, 1, READ_MAX, file);
    fclose(file);
    text[n] = '\0';
    return true;
}

/* The thread ids of the task folder, ascending; how many were found, at most capacity. */
size_t task_ids(int32_t pid, int32_t *ids, size_t capacity)
{
    char path[64];
    snprintf(path, sizeof path, "/proc/%d/task", pid);
    DIR *dir = opendir(path);
    // A process that has ended has no task folder and yields no ids.
    if (dir == nullptr)
        return 0;
    size_t count = 0;
    // Ids are collected before the cut to capacity, so the lowest ones are kept whatever order
    // readdir gives: 30, 10, 20 with capacity 2 becomes 10, 20.
    int32_t found[1024];
    while (dirent *entry = readdir(dir)) {
        char *end;
        long id = strtol(entry->d_name, &end, 10);
        // Accepts names that are a number to their last character; this drops "." and "..".
        if (*end == '\0' && end != entry->d_name && count < sizeof found / sizeof found[0])
            found[count++] = static_cast<int32_t>(id);
    }
    closedir(dir);
    std::sort(found, found + count);
    count = std::min(count, capacity);
    std::copy(found, found + count, ids);
    return count;
}

double share(double part, double whole)
{
    // An interval without ticks gives 0 and not a division by zero.
    return whole != 0.0 ? part / whole * 100.0 : 0.0;
}

// Prints the records whose process flag matches. The total spans all cores, so a thread that keeps
// one of four cores busy shows about 25 percent.
void print_records(const CPU_Load_thread_t *table, int count, uint8_t process, double total)
{
    for (int i = 0; i < count; i++)
        if (table[i].process == process)
            APP_LOG(rezodadavo, SUP_LOG_INFO, "%15s\t\t %%_usr : %f,\t %%_ker : %f\t \n",
                    table[i].name, share(static_cast<double>(table[i].user_time), total),
                    share(static_cast<double>(table[i].kernel_time), total));
}

} // namespace

extern "C" {

void CPU_Load_Snapshot(CPU_Load_time_t *times)
{
    char text[READ_MAX + 1];
    // On failure *times keeps its old values; CPU_Load_Report relies on this.
    if (!read_text("/proc/stat", text))
        return;
    APP_LOG(rezodadavo, SUP_LOG_INFO, "line  cpu: %s\n", text);
    char label[10];
    // Eight conversions are the label and seven counters. The first line of /proc/stat sums all
    // cores.
    if (sscanf(text, "%9s %u %u %u %u %u %u %u\n", label, &times->user, &times->nice,
               &times->system, &times->idle, &times->iowait, &times->irq, &times->softirq) != 8)
        APP_LOG(rezodadavo, SUP_LOG_ERR, "Invalid line cpu: %s\n", text);
    // Time waiting for input and output counts as busy here; idle alone makes up the rest of the
    // total.
    times->busy =
        times->user + times->nice + times->system + times->iowait + times->irq + times->softirq;
    times->total = times->busy + times->idle;
}

void CPU_Load_Parse_Stat(CPU_Load_thread_t *thread, const char *text)
{
    const char *open = strrchr(text, '(');
    // Fields are counted from the last ')', so spaces or a ')' inside a thread name do not shift
    // them.
    const char *close = strrchr(text, ')');
    // Text without a usable name leaves the record as it was, so callers clear it first.
    if (open == nullptr || close == nullptr || close < open)
        return;
    size_t length = std::min(static_cast<size_t>(close - open - 1), sizeof thread->name - 1);
    memcpy(thread->name, open + 1, length);
    thread->name[length] = '\0';
    APP_LOG(rezodadavo, SUP_LOG_INFO, "name : %s\n", thread->name);
    const char *p = close + 1;
    // Each turn passes the blanks and one field. For "S 1 2 ... 10 11" the eleven turns pass S and
    // 1 to 10, and p stops at the blank before 11.
    for (int field = FIRST_FIELD; field < USER_FIELD && *p != '\0'; field++) {
        p += strspn(p, " ");
        p += strcspn(p, " ");
    }
    char *end;
    // Each call goes on where the last one stopped, so the four times must be read in this order.
    thread->user_time = strtoull(p, &end, 10);
    thread->kernel_time = strtoull(end, &end, 10);
    thread->children_user_time = strtoll(end, &end, 10);
    thread->children_kernel_time = strtoll(end, &end, 10);
}

// Appends to the table at *count, which the caller must have set: first the threads by ascending
// id, then one record for the process as a whole. Callers that pair two listings by position
// depend on that order.
void CPU_Load_List_Threads(int32_t pid, CPU_Load_thread_t *table, uint8_t *count)
{
    char path[96];
    char text[READ_MAX + 1];
    sync();
    int32_t ids[CPU_LOAD_MAX_THREADS];
    // The min keeps the unsigned subtraction from wrapping if *count is already past the limit.
    size_t room = CPU_LOAD_MAX_THREADS - std::min<size_t>(*count, CPU_LOAD_MAX_THREADS);
    size_t found = task_ids(pid, ids, room);
    for (size_t i = 0; i < found; i++) {
        snprintf(path, sizeof path, "/proc/%d/task/%d/stat", pid, ids[i]);
        // A thread can end between the listing and this read. It is skipped without a hole, as
        // *count moves on only for a filled record.
        if (!read_text(path, text))
            continue;
        APP_LOG(rezodadavo, SUP_LOG_INFO, "line : %s", text);
        CPU_Load_thread_t *record = &table[*count];
        *record = CPU_Load_thread_t{};
        CPU_Load_Parse_Stat(record, text);
        record->id = ids[i];
        (*count)++;
    }
    sync();
    snprintf(path, sizeof path, "/proc/%d/stat", pid);
    // The process line comes last and is dropped when the threads have filled the table.
    if (*count >= CPU_LOAD_MAX_THREADS || !read_text(path, text))
        return;
    APP_LOG(rezodadavo, SUP_LOG_INFO, "line : %15s", text);
    CPU_Load_thread_t *record = &table[*count];
    *record = CPU_Load_thread_t{};
    CPU_Load_Parse_Stat(record, text);
    record->id = pid;
    // The process times already include those of its threads; the flag keeps them in a separate
    // list.
    record->process = 1;
    (*count)++;
}

void CPU_Load_Thread_Copy(CPU_Load_thread_t *out, const CPU_Load_thread_t *in)
{
    *out = *in;
}

void CPU_Load_Thread_Diff(CPU_Load_thread_t *out, const CPU_Load_thread_t *now,
                          const CPU_Load_thread_t *before)
{
    // Brings over id, name and process flag, then the times are overwritten. out must not be the
    // same record as before, or this copy would wipe the older times.
    CPU_Load_Thread_Copy(out, now);
    out->user_time = now->user_time - before->user_time;
    out->kernel_time = now->kernel_time - before->kernel_time;
    out->children_user_time = now->children_user_time - before->children_user_time;
    out->children_kernel_time = now->children_kernel_time - before->children_kernel_time;
}

void CPU_Load_Time_Diff(CPU_Load_time_t *out, const CPU_Load_time_t *now,
                        const CPU_Load_time_t *before)
{
    // Each field depends on its own pair alone, so out may be the same object as either input.
    out->busy = now->busy - before->busy;
    out->total = now->total - before->total;
    out->user = now->user - before->user;
    out->nice = now->nice - before->nice;
    out->system = now->system - before->system;
    out->idle = now->idle - before->idle;
    out->iowait = now->iowait - before->iowait;
    out->irq = now->irq - before->irq;
    out->softirq = now->softirq - before->softirq;
}

void CPU_Load_Print_Threads(const CPU_Load_thread_t *table, int count, const CPU_Load_time_t *diff)
{
    // Both lists are divided by the ticks of the whole interval, not by the busy ticks.
    double total = diff->total;
    APP_LOG(rezodadavo, SUP_LOG_INFO, SEPARATOR);
    APP_LOG(rezodadavo, SUP_LOG_INFO, "List of monitored threads\n\n");
    print_records(table, count, 0, total);
    APP_LOG(rezodadavo, SUP_LOG_INFO, SEPARATOR);
    APP_LOG(rezodadavo, SUP_LOG_INFO, SEPARATOR);
    APP_LOG(rezodadavo, SUP_LOG_INFO, "List of monitored process\n\n");
    print_records(table, count, 1, total);
    APP_LOG(rezodadavo, SUP_LOG_INFO, SEPARATOR);
}

void CPU_Load_Print_Times(const CPU_Load_time_t *diff)
{
    // With 20 user, 10 system and 70 idle ticks, the total charge is 30 and idle 70 percent. The
    // six parts from user to softirq add up to the total charge.
    double total = diff->total;
    APP_LOG(rezodadavo, SUP_LOG_INFO, SEPARATOR);
    APP_LOG(rezodadavo, SUP_LOG_INFO, "cpu_charge\n\n");
    APP_LOG(rezodadavo, SUP_LOG_INFO, "total charge : %f\n", share(diff->busy, total));
    APP_LOG(rezodadavo, SUP_LOG_INFO, "%%_usr        : %f\n", share(diff->user, total));
    APP_LOG(rezodadavo, SUP_LOG_INFO, "%%_nice       : %f\n", share(diff->nice, total));
    APP_LOG(rezodadavo, SUP_LOG_INFO, "%%_sys        : %f\n", share(diff->system, total));
    APP_LOG(rezodadavo, SUP_LOG_INFO, "%%_iowait     : %f\n", share(diff->iowait, total));
    APP_LOG(rezodadavo, SUP_LOG_INFO, "%%_irq        : %f\n", share(diff->irq, total));
    APP_LOG(rezodadavo, SUP_LOG_INFO, "%%_softirq    : %f\n", share(diff->softirq, total));
    APP_LOG(rezodadavo, SUP_LOG_INFO, "\n");
    APP_LOG(rezodadavo, SUP_LOG_INFO, "%%_idle       : %f\n", share(diff->idle, total));
    APP_LOG(rezodadavo, SUP_LOG_INFO, SEPARATOR);
}

void CPU_Load_Report(const CPU_Load_time_t *start, int32_t pid,
                     const CPU_Load_thread_t *start_table)
{
    // Must hold two full listings of CPU_LOAD_MAX_THREADS records, the own process and the named
    // one.
    CPU_Load_thread_t table[CPU_LOAD_REPORT_THREADS];
    uint8_t own = 0;
    CPU_Load_List_Threads(getpid(), table, &own);
    int count = own;
    // A pid of -1 means no second process, and start_table is then not read. Otherwise it must
    // have a record for every position listed now.
    if (pid != -1) {
        CPU_Load_thread_t named[CPU_LOAD_MAX_THREADS];
        uint8_t listed = 0;
        CPU_Load_List_Threads(pid, named, &listed);
        /* By position: the report does not match thread ids. */
        for (int i = 0; i < listed; i++)
            CPU_Load_Thread_Diff(&table[count++], &named[i], &start_table[i]);
        APP_LOG(rezodadavo, SUP_LOG_INFO, "thread_count : %d\n", count);
    }
    sync();
    // Without a start there is no interval to divide by, so no shares are printed.
    if (start == nullptr)
        return;
    // Starting from a copy means that a snapshot that cannot open its file gives differences of 0,
    // and shares of 0, not garbage.
    CPU_Load_time_t now = *start;
    CPU_Load_Snapshot(&now);
    // Busy going from 100 to 160 while the total goes from 1000 to 1200 gives 60 / 200, so 30
    // percent.
    APP_LOG(rezodadavo, SUP_LOG_INFO, "percent cpu_charge : %f\n",
            share(static_cast<double>(now.busy - start->busy),
                  static_cast<double>(now.total - start->total)));
    CPU_Load_time_t diff;
    CPU_Load_Time_Diff(&diff, &now, start);
    CPU_Load_Print_Threads(table, count, &diff);
    CPU_Load_Print_Times(&diff);
}

} // extern "C"
