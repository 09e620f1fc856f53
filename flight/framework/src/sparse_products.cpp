#include "sparse_products.h"

#include "nimbral_log.h"

#include <cstdlib>

namespace
{

void requireInner(const char *name, const Eigen::MatrixXf &m1, const Eigen::MatrixXf &m2,
                  Eigen::Index m1Inner, Eigen::Index m2Inner)
{
    if (m1Inner == m2Inner)
        return;
    NIMBRAL_LOG(LOG_CRIT, "%s: wrong matrix size M1(%d,%d) M2(%d,%d)", name,
                static_cast<int>(m1.rows()), static_cast<int>(m1.cols()),
                static_cast<int>(m2.rows()), static_cast<int>(m2.cols()));
    std::abort();
}

} // namespace

Eigen::MatrixXf mult_sparse_dense(const Eigen::MatrixXf &m1, const Eigen::MatrixXf &m2)
{
    requireInner(__func__, m1, m2, m1.cols(), m2.rows());
    Eigen::MatrixXf r = Eigen::MatrixXf::Zero(m1.rows(), m2.cols());
    for (Eigen::Index i = 0; i < m1.rows(); ++i)
        for (Eigen::Index k = 0; k < m1.cols(); ++k) {
            const float a = m1(i, k);
            if (a != 0.0f)
                r.row(i) += a * m2.row(k);
        }
    return r;
}

Eigen::MatrixXf mult_dense_sparse(const Eigen::MatrixXf &m1, const Eigen::MatrixXf &m2)
{
    requireInner(__func__, m1, m2, m1.cols(), m2.rows());
    Eigen::MatrixXf r = Eigen::MatrixXf::Zero(m1.rows(), m2.cols());
    for (Eigen::Index k = 0; k < m2.rows(); ++k)
        for (Eigen::Index j = 0; j < m2.cols(); ++j) {
            const float a = m2(k, j);
            if (a != 0.0f)
                r.col(j) += m1.col(k) * a;
        }
    return r;
}

Eigen::MatrixXf mult_dense_transp_sparse(const Eigen::MatrixXf &m1, const Eigen::MatrixXf &m2)
{
    requireInner(__func__, m1, m2, m1.cols(), m2.cols());
    Eigen::MatrixXf r = Eigen::MatrixXf::Zero(m1.rows(), m2.rows());
    for (Eigen::Index j = 0; j < m2.rows(); ++j)
        for (Eigen::Index k = 0; k < m2.cols(); ++k) {
            const float a = m2(j, k);
            if (a != 0.0f)
                r.col(j) += m1.col(k) * a;
        }
    return r;
}
