// A rigid body turning at known rates, sampled as the IMU FIFO samples it: five samples of 1 ms
// per 5 ms step, the accelerometer measuring gravity only.
#pragma once

#include <Eigen/Geometry>

#include <cmath>

struct AttitudeTruth {
    Eigen::Quaternionf q = Eigen::Quaternionf::Identity(); // body to local

    void turn(const Eigen::Vector3f &bodyRate, float seconds)
    {
        const float angle = bodyRate.norm() * seconds;
        if (angle > 0.0f)
            q = (q * Eigen::Quaternionf(Eigen::AngleAxisf(angle, bodyRate.normalized())))
                    .normalized();
    }
    // Specific force at rest in body axes, z down.
    Eigen::Vector3f specificForce() const
    {
        return q.conjugate() * Eigen::Vector3f(0.0f, 0.0f, -9.81f);
    }
};

// The angle of the rotation between two attitudes, rad.
inline float attitudeError(const Eigen::Quaternionf &a, const Eigen::Quaternionf &b)
{
    const float w = std::fabs((a.conjugate() * b).normalized().w());
    return 2.0f * std::acos(std::fmin(1.0f, w));
}

constexpr float degrees = static_cast<float>(M_PI / 180.0);
