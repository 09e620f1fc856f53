#pragma once

#include <Eigen/Core>

// Products of dynamic matrices that skip the zero coefficients of their sparse operand. A size
// mismatch is a programming error: it is logged and the process aborts.
Eigen::MatrixXf mult_sparse_dense(const Eigen::MatrixXf &m1, const Eigen::MatrixXf &m2);
Eigen::MatrixXf mult_dense_sparse(const Eigen::MatrixXf &m1, const Eigen::MatrixXf &m2);
// m1 * m2 transposed.
Eigen::MatrixXf mult_dense_transp_sparse(const Eigen::MatrixXf &m1, const Eigen::MatrixXf &m2);

// The same products into caller-owned storage, for steps that may not allocate: `result` takes
// the product's size, which costs nothing when it already has it. It may not be an operand.
void mult_sparse_dense(const Eigen::MatrixXf &m1, const Eigen::MatrixXf &m2,
                       Eigen::MatrixXf &result);
void mult_dense_sparse(const Eigen::MatrixXf &m1, const Eigen::MatrixXf &m2,
                       Eigen::MatrixXf &result);
void mult_dense_transp_sparse(const Eigen::MatrixXf &m1, const Eigen::MatrixXf &m2,
                              Eigen::MatrixXf &result);
