/*
 * Runs a recursive filter one sample at a time: y = b(0)*u plus the sum of b(i) times past inputs
 * minus a(i) times past outputs. init() takes the coefficients and clears the history, and reset()
 * fills it with constants. Both histories are circular and share position, the index of the newest
 * sample.
 */
#include "digital_filter.h"

#include <iostream>

// With one coefficient each, step() returns its input unchanged until init() accepts a longer set.
DigitalFilter::DigitalFilter()
    : b(Eigen::VectorXf::Ones(1)), a(Eigen::VectorXf::Ones(1)), position(0)
{
}

DigitalFilter::~DigitalFilter() = default;

void DigitalFilter::init(const Eigen::VectorXf &newB, const Eigen::VectorXf &newA)
{
    if (newB.size() != newA.size())
        std::cerr << "Filter was badly initialized: coefficient list size must be equal"
                  << std::endl;
    if (newB.size() < 2)
        std::cerr << "Filter was badly initialized: coefficient list size must be superior to 1"
                  << std::endl;
    if (newA.size() > 0 && newA(0) != 1.0f)
        std::cerr << "Filter was badly initialized: a(0) = " << newA(0) << " != 1 " << std::endl;
    // The step reads a(i) up to i = nb - 1 and writes the history at index nb - 2.
    if (newB.size() < 2 || newA.size() < newB.size())
        return;

    b = newB;
    a = newA;
    pastInputs.setZero(b.size() - 1);
    pastOutputs.setZero(a.size() - 1);
    position = 0;
}

float DigitalFilter::step(float u)
{
    const auto n = static_cast<int32_t>(b.size()) - 1;
    float y = b(0) * u;
    if (n <= 0)
        return y;
    for (int32_t i = 1; i <= n; ++i) {
        // Walks from newest to oldest: with n = 3 and position = 2, i = 1, 2, 3 gives k = 2, 0, 1.
        int32_t k = position + i - 1;
        if (k >= n)
            k -= n;
        y = y + b(i) * pastInputs(k);
        y = y - a(i) * pastOutputs(k);
    }
    // Stepping back lands on the oldest sample, which is then overwritten, so this must come after
    // the loop has read it.
    position = position == 0 ? n - 1 : position - 1;
    pastInputs(position) = u;
    pastOutputs(position) = y;
    return y;
}

void DigitalFilter::reset(float c)
{
    reset(c, c);
}

void DigitalFilter::reset(float input, float output)
{
    pastInputs.setConstant(input);
    pastOutputs.setConstant(output);
    position = 0;
}
