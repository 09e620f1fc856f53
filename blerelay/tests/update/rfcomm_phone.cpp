#include "rfcomm_phone.h"

#include "azurn_k7_scope.h"
#include "blt_api.h"
#include "bt_rfcomm.h"
#include "eventually.h"

#include <mutex>

namespace update_testing
{

namespace
{

constexpr BTR_CONN_IDX kDlc = BTR_CONN_IDX_MAKE(0, 1);
const uint8_t kPhone[6] = {0x66, 0x55, 0x44, 0x33, 0x22, 0x11};

struct Tap {
    std::mutex lock;
    bool registered = false;
    uint16_t ul = 0;
    uint16_t next = 0;
    Bytes written;
    bool closed = false;
    int credits = 0; // granted to the peer and not used yet
};

Tap &tap()
{
    static Tap t;
    return t;
}

} // namespace

bool registered()
{
    std::lock_guard<std::mutex> guard(tap().lock);
    return tap().registered;
}

bool wait_registered(int timeout_ms)
{
    return testing_board::eventually(registered, timeout_ms);
}

void connect()
{
    AzurnK7Scope stack;
    BLT_API_RfCommCmCb(kDlc, BTR_CM_CONNECT_IND, 0);
}

void send(const Bytes &bytes)
{
    Bytes copy = bytes;
    AzurnK7Scope stack;
    BLT_API_RfCommRdCb(kDlc, copy.data(), static_cast<uint16_t>(copy.size()), BTR_DATA_IND);
}

bool send_paced(const Bytes &bytes, int timeout_ms)
{
    const bool granted = testing_board::eventually(
        [] {
            std::lock_guard<std::mutex> guard(tap().lock);
            return tap().credits > 0 || tap().closed;
        },
        timeout_ms);
    {
        std::lock_guard<std::mutex> guard(tap().lock);
        if (!granted || tap().closed)
            return false;
        --tap().credits;
    }
    send(bytes);
    return true;
}

Bytes written()
{
    std::lock_guard<std::mutex> guard(tap().lock);
    return tap().written;
}

bool wait_written(size_t n, int timeout_ms)
{
    return testing_board::eventually([n] { return written().size() >= n; }, timeout_ms);
}

bool closed()
{
    std::lock_guard<std::mutex> guard(tap().lock);
    return tap().closed;
}

void reset()
{
    std::lock_guard<std::mutex> guard(tap().lock);
    tap().written.clear();
    tap().closed = false;
    tap().credits = 0;
}

Bytes packet(uint8_t type, const Bytes &payload)
{
    const size_t size = payload.size() + 3;
    Bytes p = {static_cast<uint8_t>(size >> 8), static_cast<uint8_t>(size), type};
    p.insert(p.end(), payload.begin(), payload.end());
    return p;
}

Bytes data_payload(const Bytes &file)
{
    Bytes p = {1, 2, 3, 4, 5, 6, 7};
    p.insert(p.end(), file.begin(), file.end());
    uint8_t o = 0, x = 0;
    for (uint8_t b : p) {
        o = static_cast<uint8_t>(o | b);
        x = static_cast<uint8_t>(x ^ b);
    }
    p.push_back(o);
    p.push_back(x);
    return p;
}

} // namespace update_testing

using update_testing::tap;

extern "C" {

uint16_t __wrap_BtR_API_RegisterULEx(BtR_EventCb, BtR_DataCb, BtR_AcceptCb, uint16_t, uint32_t,
                                     uint32_t, uint8_t, uint32_t)
{
    std::lock_guard<std::mutex> guard(tap().lock);
    tap().registered = true;
    tap().ul = tap().next++;
    return tap().ul;
}

uint16_t __wrap_BtR_API_UnRegisterUL(uint16_t ul)
{
    std::lock_guard<std::mutex> guard(tap().lock);
    tap().registered = false;
    return ul;
}

uint16_t __wrap_BtR_API_GetUlid(BTR_CONN_IDX)
{
    std::lock_guard<std::mutex> guard(tap().lock);
    return tap().ul;
}

const uint8_t *__wrap_BtR_API_GetBdaddr(BTR_CONN_IDX)
{
    return update_testing::kPhone;
}

uint16_t __wrap_BtR_API_GetMaxUlDatatosend(BTR_CONN_IDX)
{
    return 1011;
}

void __wrap_BtR_API_SendCredit(BTR_CONN_IDX, uint8_t credits)
{
    std::lock_guard<std::mutex> guard(tap().lock);
    tap().credits += credits;
}

void __wrap_BtR_SetUpperLayerAckNeeded(uint16_t, uint8_t) {}

// Each chunk is confirmed at once, as RFCOMM does once L2CAP has it.
uint16_t __wrap_BtR_API_Write(BTR_CONN_IDX idx, const uint8_t *data, uint32_t length)
{
    {
        std::lock_guard<std::mutex> guard(tap().lock);
        tap().written.insert(tap().written.end(), data, data + length);
    }
    AzurnK7Scope stack;
    BLT_API_RfCommCmCb(idx, BTR_CM_TX_READY, 0);
    return static_cast<uint16_t>(length);
}

uint32_t __wrap_BtR_API_Close(BTR_CONN_IDX idx)
{
    {
        std::lock_guard<std::mutex> guard(tap().lock);
        tap().closed = true;
    }
    AzurnK7Scope stack;
    BLT_API_RfCommCmCb(idx, BTR_CM_DISCONNECT_CFM, 0);
    return 1;
}
}
