/*
 * Completes the TLMB registration when the logger supports it; the reserved operations just answer
 * -ENOSYS.
 */
#include "logger.h"

#include "nimbral_log.h"

#include <cerrno>
#include <cstring>

int32_t Logger::reservedOperationA()
{
    return -ENOSYS;
}

int32_t Logger::reservedOperationB()
{
    return -ENOSYS;
}

int32_t Logger::reservedOperationC()
{
    return -ENOSYS;
}

int32_t Logger::registerTlmb()
{
    // The cast gives null for a missing logger as well as for one of another type, so both end in
    // -ENOSYS.
    auto *logger = dynamic_cast<TlmbLogger *>(getTlmbLogger());
    if (!logger)
        return -ENOSYS;
    int32_t status = logger->completeRegistry();
    if (status < 0)
        NIMBRAL_LOG(LOG_WARNING, "Could not complete TLMB registration : %s", strerror(-status));
    return status;
}
