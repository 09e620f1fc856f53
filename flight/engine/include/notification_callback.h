// The application's notification callback, as each of its senders keeps a copy of it.
#pragma once

#include "i_manager.h"

#include <cstdint>

struct NotificationCallback {
    void *context = nullptr;
    ManagerCallback function = nullptr;

    // Nothing is sent while no callback is set; the callback's result is not used.
    void send(uint32_t code, const void *payload, int32_t size) const
    {
        if (function != nullptr)
            (void)function(context, code, payload, size);
    }
};
