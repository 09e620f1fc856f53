// Recording fakes of the layers the stack calls before they are built. Each fake file goes
// when its layer lands.
#pragma once

#include <cstdint>
#include <functional>
#include <utility>
#include <vector>

namespace azurn_testing
{

// HCI capture: Azurn_HciDump_Flush calls so far, and a hook run at each call.
int hcidump_flushes();
void on_hcidump_flush(std::function<void()> hook);

// User manager: the (message, parameter) pairs given to BLT_PUM_Notify, in order.
std::vector<std::pair<uint32_t, uint32_t>> pum_notifications();
void pum_clear();
// Waits until at least n notifications were made; false after timeout_ms.
bool pum_wait(size_t n, int timeout_ms);

} // namespace azurn_testing
