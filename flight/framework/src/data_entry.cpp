/*
 * Registers an entry's address with a telemetry producer, under the entry's name and in the
 * producer's own section, and returns the producer's status.
 */
#include "data_entry.h"

#include "nimbral_log.h"

int32_t DataEntryBase::registerAddress(telemetry::Producer *producer, const void *address, int type,
                                       size_t size) const
{
    NIMBRAL_LOG(LOG_DEBUG, "Registering %s into telemetry", name.c_str());
    return producer->regInternal(address, producer->section, name, type, size, 1, 0, nullptr);
}
