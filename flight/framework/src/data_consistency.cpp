/*
 * Judges the recorded usages: a datum that is read but never output is an error unless it is
 * marked as allowed to be unused, while several outputs of one datum give at most a warning.
 */
#include "data_manager.h"

#include "nimbral_log.h"

#include <cerrno>

int32_t DataManager::checkConsistency() const
{
    int32_t result = 0;
    for (const auto &[key, records] : usageTable) {
        int inputs = 0;
        int outputs = 0;
        for (const UsageRecord &record : records) {
            if (record.usage == DataUsage::Input)
                inputs++;
            else if (record.usage == DataUsage::Output)
                outputs++;
        }
        if (inputs >= 1 && outputs == 0) {
            // at() throws std::out_of_range if a used key has no datum in dataTable.
            if (dataTable.at(key)->unusedAllowed == 1) {
                NIMBRAL_LOG(LOG_DEBUG, "Data %s is unused", key.path.c_str());
            } else {
                NIMBRAL_LOG(LOG_ERR, "Could not find source of data %s", key.path.c_str());
                result = -EINVAL;
            }
        } else if (outputs > 1 && key.nameSpace != "legacy") {
            // Several writers of one run-time value share it on purpose; of a parameter, not.
            NIMBRAL_LOG(LOG_WARNING, "Data %s is output more than once", key.path.c_str());
        }
    }
    // Errors counted by earlier calls fail the check even when this pass found a source for
    // everything.
    if (errorCount > 0)
        return -EINVAL;
    return result;
}
