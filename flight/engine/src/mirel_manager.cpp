#include "mirel_manager.h"

#include "data_entry.h"

namespace Mirel
{

Manager::~Manager()
{
    if (recorder == nullptr)
        return;
    if (recorder->registry != nullptr)
        for (DataEntryBase *entry : recorder->registry->ordered)
            delete entry;
    delete recorder;
}

void Manager::notify(uint32_t code, const void *payload, int32_t size)
{
    if (callback == nullptr)
        return;
    (void)callback(callbackContext, code, payload, size);
}

} // namespace Mirel
