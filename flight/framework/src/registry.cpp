#include "registry.h"

#include "nimbral_log.h"

void Registry::insert(std::unique_ptr<DataEntryBase> entry)
{
    const std::string fullName = entry->name;
    // A name already present keeps its first entry; the new one goes with the pointer.
    if (entries.emplace(fullName, entry.get()).second)
        entry.release();
    if (name.empty())
        NIMBRAL_LOG(LOG_DEBUG, "New registry entry in un-named registry: %s", fullName.c_str());
    else
        NIMBRAL_LOG(LOG_DEBUG, "New registry entry in %s : %s", name.c_str(), fullName.c_str());
}
