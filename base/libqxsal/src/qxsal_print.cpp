/*
 * Forwards prints to one replaceable hook, held in an atomic so that it can change while other
 * threads print.
 */
#include "qxsal/qxsal.h"

#include <atomic>

namespace
{
std::atomic<QXSAL_Print_Callback_t> print_callback{nullptr};
} // namespace

extern "C" {

void QXSAL_Print_SetCallback(QXSAL_Print_Callback_t callback)
{
    print_callback = callback;
}

int QXSAL_Print(int level, const char *tag, const char *format, ...)
{
    // Loaded once, so the pointer tested is the pointer called.
    QXSAL_Print_Callback_t callback = print_callback.load();
    if (callback == nullptr)
        return 0;
    va_list args;
    va_start(args, format);
    int result = callback(level, tag, format, args);
    va_end(args);
    return result;
}

} // extern "C"
