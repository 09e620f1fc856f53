// A system call that the kernel refuses with an error, for the calling thread and the threads
// and processes it starts afterwards only (a seccomp filter of its own): the case sees a call
// fail that it could not make fail otherwise, and the test program's other threads do not.
// The filter stays until the thread ends, so a case runs what it refuses on a thread of its own.
#pragma once

#include <linux/audit.h>
#include <linux/filter.h>
#include <linux/seccomp.h>
#include <sys/prctl.h>
#include <sys/syscall.h>

#include <cerrno>
#include <cstddef>
#include <cstring>
#include <string>

namespace testing_board
{

#if defined(__x86_64__)
inline constexpr unsigned refused_call_arch = AUDIT_ARCH_X86_64;
#elif defined(__arm__)
inline constexpr unsigned refused_call_arch = AUDIT_ARCH_ARM;
#elif defined(__aarch64__)
inline constexpr unsigned refused_call_arch = AUDIT_ARCH_AARCH64;
#endif

// "" once the call `number` fails with `error` on this thread, else what was refused.
inline std::string refuse_call(long number, int error)
{
    sock_filter program[] = {
        BPF_STMT(BPF_LD | BPF_W | BPF_ABS, offsetof(seccomp_data, arch)),
        BPF_JUMP(BPF_JMP | BPF_JEQ | BPF_K, refused_call_arch, 1, 0),
        BPF_STMT(BPF_RET | BPF_K, SECCOMP_RET_ALLOW),
        BPF_STMT(BPF_LD | BPF_W | BPF_ABS, offsetof(seccomp_data, nr)),
        BPF_JUMP(BPF_JMP | BPF_JEQ | BPF_K, static_cast<unsigned>(number), 0, 1),
        BPF_STMT(BPF_RET | BPF_K, SECCOMP_RET_ERRNO | (static_cast<unsigned>(error) & 0xFFFF)),
        BPF_STMT(BPF_RET | BPF_K, SECCOMP_RET_ALLOW),
    };
    sock_fprog filter = {static_cast<unsigned short>(sizeof program / sizeof program[0]), program};
    if (prctl(PR_SET_NO_NEW_PRIVS, 1, 0, 0, 0) != 0 ||
        prctl(PR_SET_SECCOMP, SECCOMP_MODE_FILTER, &filter, 0, 0) != 0)
        return std::string("a seccomp filter: ") + std::strerror(errno);
    return {};
}

} // namespace testing_board
