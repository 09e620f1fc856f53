/*
 * Detects free fall from the norm of the raw accelerations and immobility from the spread of the
 * filtered angular rates. The two detectors share no state, and each has its own reset. Both count
 * consecutive calls, so their count thresholds are numbers of calls, and their duration depends on
 * the call rate. Free fall has separate entry and exit thresholds, while immobility compares a
 * growing window of rates with bounds committed earlier.
 */
#include "shared_event_detection.h"

#include "nimbral_log.h"

namespace Nimbral
{

namespace
{

// The largest of the three, compared z against y first, then against x.
float largest(const Eigen::Vector3f &d)
{
    const float yz = d.y() < d.z() ? d.z() : d.y();
    return yz > d.x() ? yz : d.x();
}

} // namespace

SharedEventDetectionRecords::Input SharedEventDetectionRecords::initInput(DataManager &store,
                                                                          const Node &node)
{
    Input in;
    in.estimator_raw_accs_norm_m_s2 = bindInput<float>(store, node, "estimator_raw_accs_norm_m_s2");
    in.estimator_gyros_filt_rad_s =
        bindInput<Eigen::Vector3f>(store, node, "estimator_gyros_filt_rad_s");
    return in;
}

SharedEventDetectionRecords::Output SharedEventDetectionRecords::initOutput(DataManager &store,
                                                                            const Node &node)
{
    Output out;
    out.estimator_freefall_detected = bindOutput<bool>(store, node, "estimator_freefall_detected");
    out.estimator_immobile_detected = bindOutput<bool>(store, node, "estimator_immobile_detected");
    return out;
}

SharedEventDetectionRecords::Config SharedEventDetectionRecords::initConfig(DataManager &store,
                                                                            const Node &node)
{
    Config cfg;
    cfg.freefall_entry_acc_threshold =
        bindConfig<float>(store, node, "freefall_entry_acc_threshold");
    cfg.freefall_exit_acc_threshold = bindConfig<float>(store, node, "freefall_exit_acc_threshold");
    cfg.freefall_exit_acc_threshold_shock =
        bindConfig<float>(store, node, "freefall_exit_acc_threshold_shock");
    cfg.freefall_entry_acc_count_threshold =
        bindConfig<float>(store, node, "freefall_entry_acc_count_threshold");
    cfg.freefall_exit_acc_count_threshold =
        bindConfig<float>(store, node, "freefall_exit_acc_count_threshold");
    cfg.gyro_stable_threshold = bindConfig<float>(store, node, "gyro_stable_threshold");
    cfg.consecutive_stable_detection_threshold =
        bindConfig<float>(store, node, "consecutive_stable_detection_threshold");
    return cfg;
}

SharedEventDetection::SharedEventDetection(DataManager &store, const Node &node)
    : AlgorithmBlock(store, node)
{
}

void SharedEventDetection::resetFreeFallDetection()
{
    inFreeFall = false;
    freeFallCount = 0;
    freeFallMinimum = *input.estimator_raw_accs_norm_m_s2;
    *output.estimator_freefall_detected = false;
}

// The caller publishes the flag after this returns, so the output clears in the same call.
void SharedEventDetection::leaveFreeFall()
{
    inFreeFall = false;
    freeFallCount = 0;
    NIMBRAL_LOG(LOG_INFO, "free fall exit");
}

void SharedEventDetection::detectFreeFall()
{
    const float m = *input.estimator_raw_accs_norm_m_s2;
    if (!inFreeFall) {
        // A single sample at or above the threshold restarts the count. With a count threshold of
        // 3, the third low sample in a row enters free fall; with 0, any sample does.
        freeFallCount = m < *config.freefall_entry_acc_threshold ? freeFallCount + 1 : 0;
        if (*config.freefall_entry_acc_count_threshold <= static_cast<float>(freeFallCount)) {
            inFreeFall = true;
            // The same counter serves the exit, so it must start again from zero.
            freeFallCount = 0;
            freeFallMinimum = m;
            NIMBRAL_LOG(LOG_INFO, "free fall detected");
        }
    } else {
        freeFallMinimum = m < freeFallMinimum ? m : freeFallMinimum;
        const float exitThreshold = *config.freefall_exit_acc_threshold;
        // A sample above the exit threshold leaves at once if it is a shock, otherwise only when
        // enough of them follow each other. With an exit threshold of 7, a minimum of 1 and a
        // shock margin of 10, a norm of 12 leaves immediately, while 8 only adds to the count.
        if (m > exitThreshold) {
            freeFallCount++;
            // A shock: the norm jumps well above the bottom of the fall.
            if (exitThreshold > freeFallMinimum &&
                m > freeFallMinimum + *config.freefall_exit_acc_threshold_shock)
                leaveFreeFall();
            else if (*config.freefall_exit_acc_count_threshold <= static_cast<float>(freeFallCount))
                leaveFreeFall();
        } else {
            freeFallCount = 0;
            // A count threshold of zero or less ends free fall on the call after its detection,
            // even without a sample above the exit threshold.
            if (*config.freefall_exit_acc_count_threshold <= 0.0f)
                leaveFreeFall();
        }
    }
    *output.estimator_freefall_detected = inFreeFall;
}

void SharedEventDetection::resetImmobilityDetection()
{
    const float t = *config.gyro_stable_threshold;
    windowMax = windowMin = *input.estimator_gyros_filt_rad_s;
    // Bounds of +t and -t make the union spread at least 2t, which a positive t never exceeds.
    // Stillness therefore cannot be reported until a window has been committed.
    committedMax.setConstant(t);
    committedMin.setConstant(-t);
    stableCount = 0;
}

void SharedEventDetection::detectImmobility()
{
    const Eigen::Vector3f &w = *input.estimator_gyros_filt_rad_s;
    const float t = *config.gyro_stable_threshold;
    for (int axis = 0; axis < 3; ++axis)
        if (windowMax[axis] < w[axis])
            windowMax[axis] = w[axis];
    for (int axis = 0; axis < 3; ++axis)
        if (w[axis] < windowMin[axis])
            windowMin[axis] = w[axis];

    // The spread must stay below t on all three axes. The window is not sliding: it keeps its
    // extremes until a restart, so a slow drift ends stability too.
    if (t > largest(windowMax - windowMin)) {
        const Eigen::Vector3f unionSpread =
            windowMax.cwiseMax(committedMax) - windowMin.cwiseMin(committedMin);
        // Evaluated before the commit below, so the committing call still answers with the old
        // bounds. With a threshold of 3, three stable calls after a restart raise the count to 3,
        // the fourth commits and the fifth is the first to report immobility.
        const bool still = t > largest(unionSpread);
        if (*config.consecutive_stable_detection_threshold <= static_cast<float>(stableCount)) {
            // The window is kept and goes on growing from here. It then contains the committed
            // bounds, so the verdict holds until the window itself becomes too wide.
            committedMax = windowMax;
            committedMin = windowMin;
            stableCount = 0;
        } else {
            stableCount++;
        }
        *output.estimator_immobile_detected = still;
    } else {
        // The sample that broke the window starts the next one, and the wide committed bounds make
        // stillness wait for a new commit.
        windowMax = windowMin = w;
        committedMax.setConstant(t);
        committedMin.setConstant(-t);
        stableCount = 0;
        *output.estimator_immobile_detected = false;
    }
}

} // namespace Nimbral
