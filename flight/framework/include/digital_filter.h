#pragma once

#include <Eigen/Core>

#include <cstdint>

// Scalar IIR filter in direct form I: y[n] = sum b(i) u[n-i] - sum a(i) y[n-i], a(0) taken as 1.
// The histories are rings whose newest entry is at `position`.
class DigitalFilter
{
  public:
    // A pass-through filter with no history until init gives it coefficients.
    DigitalFilter();
    ~DigitalFilter();

    // Reports bad coefficients on the standard error stream. Lists that cannot be run (fewer
    // than two coefficients, or fewer in a than in b) are refused and leave the filter as it was.
    void init(const Eigen::VectorXf &b, const Eigen::VectorXf &a);
    float step(float u);
    // Puts the filter at rest on c: every past input and output becomes c.
    void reset(float c);
    // Seeds the two histories apart: every past input becomes input, every past output output.
    void reset(float input, float output);

    Eigen::VectorXf pastInputs;
    Eigen::VectorXf pastOutputs;
    Eigen::VectorXf b;
    Eigen::VectorXf a;
    int32_t position;
};
