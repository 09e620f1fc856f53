#pragma once

#include <Eigen/Core>

// Products of dynamic matrices that skip the zero coefficients of their sparse operand. A size
// mismatch is a programming error: it is logged and the process aborts.
Eigen::MatrixXf mult_sparse_dense(const Eigen::MatrixXf &m1, const Eigen::MatrixXf &m2);
Eigen::MatrixXf mult_dense_sparse(const Eigen::MatrixXf &m1, const Eigen::MatrixXf &m2);
// m1 * m2 transposed.
Eigen::MatrixXf mult_dense_transp_sparse(const Eigen::MatrixXf &m1, const Eigen::MatrixXf &m2);
