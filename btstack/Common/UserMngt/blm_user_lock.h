/* The table lock: one recursive platform mutex, made on first use. */
#pragma once

extern "C" {
void BLM_USER_Lock(void);
void BLM_USER_Unlock(void);
}

struct BLM_USER_LockGuard {
    BLM_USER_LockGuard() { BLM_USER_Lock(); }
    ~BLM_USER_LockGuard() { BLM_USER_Unlock(); }
    BLM_USER_LockGuard(const BLM_USER_LockGuard &) = delete;
    BLM_USER_LockGuard &operator=(const BLM_USER_LockGuard &) = delete;
};
