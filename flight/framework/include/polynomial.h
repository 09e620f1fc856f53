// A polynomial of one variable, its coefficients from the highest power down to the constant.
#pragma once

#include <Eigen/Core>

namespace Nimbral::Utils
{

template <typename T> struct Polynomial {
    Eigen::Matrix<T, Eigen::Dynamic, 1> coefficients;

    // Horner's scheme; no coefficients gives 0.
    T evaluate(T x) const
    {
        T y = T(0);
        for (Eigen::Index i = 0; i < coefficients.size(); i++)
            y = y * x + coefficients[i];
        return y;
    }
};

} // namespace Nimbral::Utils
