/*
 * Creates the engine, steps it and hands out its telemetry and blackbox data through a C
 * interface. NIMBRAL_new must come first: the other entries fetch the instance through engine(),
 * and before it exists the int entries return NO_ENGINE and the void ones do nothing. A recording
 * caller asks for the header and record sizes, provides buffers that large, then fetches the
 * header and the records.
 */
#include "nimbral.h"

#include "mirel_manager.h"
#include "nimbral_engine.h"
#include "nimbral_log.h"

#include <atomic>
#include <cstring>

IManager *Generic::ManagerSingleton::sThis = nullptr;

namespace nimbral
{

IManager *engine(const char *entry)
{
    IManager *instance = Generic::ManagerSingleton::get();
    static std::atomic_flag logged = ATOMIC_FLAG_INIT;
    // The flag is touched only while there is no engine, and test_and_set is atomic, so of several
    // threads calling early just one logs, whichever entry it used.
    if (instance == nullptr && !logged.test_and_set())
        NIMBRAL_LOG(LOG_ERR, "%s called before NIMBRAL_new", entry);
    return instance;
}

Mirel::Manager *engineManager(const char *entry)
{
    // Relies on sThis holding a Mirel::Manager, as NIMBRAL_new stores; a null instance stays null
    // through the cast.
    return static_cast<Mirel::Manager *>(engine(entry));
}

namespace
{

ITlmbLogger *telemetry(IManager *instance)
{
    ILogger *logger = instance->getLogger();
    return logger == nullptr ? nullptr : logger->getTlmbLogger();
}

} // namespace

} // namespace nimbral

extern "C" {

// variant and runningMode become std::string objects, so neither may be null. The instance is
// published only after the constructor returns: entries called during the first construction still
// see no engine.
void NIMBRAL_new(HAL_acquisition_t *acquisition, HAL_command_t *command, int *halObjectValue,
                 const char *, int, const char *variant, const char *runningMode)
{
    Generic::ManagerSingleton::sThis =
        new Mirel::Manager(acquisition, command, halObjectValue, variant, runningMode);
}

void NIMBRAL_compute(HAL_acquisition_t *acquisition, HAL_command_t *command)
{
    if (IManager *instance = nimbral::engine(__func__)) {
        nimbral::StepLock lock;
        instance->compute(acquisition, command);
    }
}

void NIMBRAL_set_message_callback(void *context, NIMBRAL_message_callback_t callback)
{
    if (IManager *instance = nimbral::engine(__func__))
        instance->setCallback(context, callback);
}

void NIMBRAL_stop_state_machines(void)
{
    if (Mirel::Manager *instance = nimbral::engineManager(__func__))
        instance->stopStateMachines();
}

int NIMBRAL_tlmb_open(const char *producer, int sampleCount, int samplePeriodUs)
{
    IManager *instance = nimbral::engine(__func__);
    if (instance == nullptr)
        return nimbral::NO_ENGINE;
    ITlmbLogger *tlmb = nimbral::telemetry(instance);
    // -ENOSYS means an engine without telemetry, distinct from NO_ENGINE; a missing logger and a
    // missing telemetry logger both end here.
    if (tlmb == nullptr)
        return -ENOSYS;
    // Both numbers must be non-negative: the cast would turn -1 into 4294967295.
    return tlmb->open(producer, static_cast<uint32_t>(sampleCount),
                      static_cast<uint32_t>(samplePeriodUs));
}

int NIMBRAL_tlmb_put_sample(const struct timespec *time)
{
    IManager *instance = nimbral::engine(__func__);
    if (instance == nullptr)
        return nimbral::NO_ENGINE;
    ITlmbLogger *tlmb = nimbral::telemetry(instance);
    return tlmb == nullptr ? -ENOSYS : tlmb->putSample(time);
}

int NIMBRAL_tlmb_close(void)
{
    IManager *instance = nimbral::engine(__func__);
    if (instance == nullptr)
        return nimbral::NO_ENGINE;
    ITlmbLogger *tlmb = nimbral::telemetry(instance);
    return tlmb == nullptr ? -ENOSYS : tlmb->close();
}

int NIMBRAL_get_bbox_header_size(void)
{
    Mirel::Manager *instance = nimbral::engineManager(__func__);
    if (instance == nullptr)
        return nimbral::NO_ENGINE;
    int size = static_cast<int>(instance->blackboxRecorder()->header.size());
    if (size == 0)
        NIMBRAL_LOG(LOG_WARNING, "Bbox header size is zero");
    return size;
}

void NIMBRAL_get_bbox_header(void *buffer)
{
    if (Mirel::Manager *instance = nimbral::engineManager(__func__)) {
        const std::string &header = instance->blackboxRecorder()->header;
        // Copies exactly header.size() bytes with no terminating null; the buffer needs at least
        // NIMBRAL_get_bbox_header_size() bytes.
        memcpy(buffer, header.data(), header.size());
    }
}

int NIMBRAL_get_bbox_record_size(void)
{
    Mirel::Manager *instance = nimbral::engineManager(__func__);
    if (instance == nullptr)
        return nimbral::NO_ENGINE;
    return static_cast<int>(4 * instance->blackboxRecorder()->registry->ordered.size());
}

void NIMBRAL_get_bbox_record(float *buffer)
{
    // One float per entry in registry order, matching the header's titles; the buffer must hold
    // NIMBRAL_get_bbox_record_size() bytes.
    if (Mirel::Manager *instance = nimbral::engineManager(__func__))
        for (const DataEntryBase *entry : instance->blackboxRecorder()->registry->ordered)
            *buffer++ = entry->getValueAsFloat();
}

} // extern "C"
