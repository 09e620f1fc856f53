// The pieces of a two-state Kalman update on one scalar measurement, written out as scalar
// arithmetic for a processor without floating-point unit.
#pragma once

namespace Nimbral
{

struct Covariance2 {
    float p00 = 0.0f, p01 = 0.0f, p10 = 0.0f, p11 = 0.0f;
};

// K = P H^T / (H P H^T + r), the reciprocal taken once.
inline void kalmanGain(const Covariance2 &p, float h0, float h1, float r, float &k0, float &k1)
{
    const float ph0 = p.p00 * h0 + p.p01 * h1;
    const float ph1 = p.p10 * h0 + p.p11 * h1;
    const float inverse = 1.0f / (h0 * ph0 + h1 * ph1 + r);
    k0 = ph0 * inverse;
    k1 = ph1 * inverse;
}

// (I - K H) P.
inline Covariance2 reducedCovariance(const Covariance2 &p, float k0, float k1, float h0, float h1)
{
    const float a00 = 1.0f - k0 * h0, a01 = -k0 * h1;
    const float a10 = -k1 * h0, a11 = 1.0f - k1 * h1;
    return {a00 * p.p00 + a01 * p.p10, a00 * p.p01 + a01 * p.p11, a10 * p.p00 + a11 * p.p10,
            a10 * p.p01 + a11 * p.p11};
}

} // namespace Nimbral
