/*
 * Multiplies matrices in dense storage where one operand is mostly zeros, skipping the zero
 * elements of that operand. Each product first checks its operands, then sizes and clears the
 * caller's result, then adds scaled rows or columns into it. The overloads that return a matrix
 * wrap these forms through byValue().
 */
#include "sparse_products.h"

#include "nimbral_log.h"

#include <cstdlib>

namespace
{

void requireOperands(const char *name, const Eigen::MatrixXf &m1, const Eigen::MatrixXf &m2,
                     Eigen::Index m1Inner, Eigen::Index m2Inner, const Eigen::MatrixXf &result)
{
    // The caller passes the inner sizes because the transposed product compares columns with
    // columns, not columns with rows.
    if (m1Inner != m2Inner) {
        NIMBRAL_LOG(LOG_CRIT, "%s: wrong matrix size M1(%d,%d) M2(%d,%d)", name,
                    static_cast<int>(m1.rows()), static_cast<int>(m1.cols()),
                    static_cast<int>(m2.rows()), static_cast<int>(m2.cols()));
        std::abort();
    }
    // Zeroing the result first would wipe the operand it shares storage with.
    if (&result == &m1 || &result == &m2) {
        NIMBRAL_LOG(LOG_CRIT, "%s: result is an operand", name);
        std::abort();
    }
}

// The by-value form of a product over its caller-owned form.
template <void (*product)(const Eigen::MatrixXf &, const Eigen::MatrixXf &, Eigen::MatrixXf &)>
Eigen::MatrixXf byValue(const Eigen::MatrixXf &m1, const Eigen::MatrixXf &m2)
{
    // A fresh result cannot be one of the operands, so with this form the caller may assign the
    // product back to m1 or m2.
    Eigen::MatrixXf r;
    product(m1, m2, r);
    return r;
}

} // namespace

void mult_sparse_dense(const Eigen::MatrixXf &m1, const Eigen::MatrixXf &m2, Eigen::MatrixXf &r)
{
    requireOperands(__func__, m1, m2, m1.cols(), m2.rows(), r);
    // setZero() also resizes, so r may arrive with any size; one that already fits keeps its
    // storage.
    r.setZero(m1.rows(), m2.cols());
    for (Eigen::Index i = 0; i < m1.rows(); ++i)
        for (Eigen::Index k = 0; k < m1.cols(); ++k) {
            const float a = m1(i, k);
            // A skipped zero adds nothing even where the other operand holds infinity or NaN,
            // while a full product would give NaN there.
            if (a != 0.0f)
                r.row(i) += a * m2.row(k);
        }
}

void mult_dense_sparse(const Eigen::MatrixXf &m1, const Eigen::MatrixXf &m2, Eigen::MatrixXf &r)
{
    requireOperands(__func__, m1, m2, m1.cols(), m2.rows(), r);
    r.setZero(m1.rows(), m2.cols());
    for (Eigen::Index k = 0; k < m2.rows(); ++k)
        for (Eigen::Index j = 0; j < m2.cols(); ++j) {
            const float a = m2(k, j);
            // If column j of m2 holds just a 2 at row 1, column j of the result is twice column 1
            // of m1.
            if (a != 0.0f)
                r.col(j) += m1.col(k) * a;
        }
}

void mult_dense_transp_sparse(const Eigen::MatrixXf &m1, const Eigen::MatrixXf &m2,
                              Eigen::MatrixXf &r)
{
    requireOperands(__func__, m1, m2, m1.cols(), m2.cols(), r);
    r.setZero(m1.rows(), m2.rows());
    for (Eigen::Index j = 0; j < m2.rows(); ++j)
        for (Eigen::Index k = 0; k < m2.cols(); ++k) {
            // Element (j, k) of m2 is element (k, j) of its transpose, so no transposed copy is
            // made. A 2x3 matrix times the transpose of a 4x3 one gives 2x4.
            const float a = m2(j, k);
            if (a != 0.0f)
                r.col(j) += m1.col(k) * a;
        }
}

Eigen::MatrixXf mult_sparse_dense(const Eigen::MatrixXf &m1, const Eigen::MatrixXf &m2)
{
    // The template parameter's type selects the overload with three arguments, so this does not
    // call itself.
    return byValue<mult_sparse_dense>(m1, m2);
}

Eigen::MatrixXf mult_dense_sparse(const Eigen::MatrixXf &m1, const Eigen::MatrixXf &m2)
{
    return byValue<mult_dense_sparse>(m1, m2);
}

Eigen::MatrixXf mult_dense_transp_sparse(const Eigen::MatrixXf &m1, const Eigen::MatrixXf &m2)
{
    return byValue<mult_dense_transp_sparse>(m1, m2);
}
