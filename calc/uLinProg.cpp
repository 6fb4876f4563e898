/*
 * Keeps a linear program in its own vectors and hands it to a ClpSimplex model on the first Solve.
 * Before that solve, rows are stored as (row, column, value) triplets. Afterwards impl_->loaded is
 * set, and each AddColumn, AddRow, SetColumnBounds and SetObjective writes to the model as well as
 * to the vectors, so later Solve calls continue from the model's last basis. Any NaN bound or
 * non-finite coefficient sets bad_, which nothing clears, so every later Solve returns Failed.
 */
#include "calc/uLinProg.h"

#include <ClpSimplex.hpp>
#include <CoinError.hpp>
#include <CoinPackedMatrix.hpp>

#include <algorithm>
#include <cmath>

namespace mivo::linprog {

namespace {

// Maps bounds at or beyond +-kInfinity to CLP's infinity, COIN_DBL_MAX; e.g. 1e20 and 1e300 both
// become unbounded, while 1e19 stays a bound.
double bound(double x)
{
    if (x >= kInfinity)
        return COIN_DBL_MAX;
    if (x <= -kInfinity)
        return -COIN_DBL_MAX;
    return x;
}

} // namespace

struct TLinProg::Impl {
    ClpSimplex model;
    // Whether the problem has been loaded into model; it decides whether changes also go to the
    // model or wait in the vectors.
    bool loaded = false;
};

TLinProg::TLinProg() : impl_(std::make_unique<Impl>())
{
    // Both log levels at 0 keep CLP from printing.
    impl_->model.setLogLevel(0);
    impl_->model.messageHandler()->setLogLevel(0);
}

TLinProg::~TLinProg() = default;

int TLinProg::AddColumn(double lo, double hi)
{
    if (std::isnan(lo) || std::isnan(hi))
        bad_ = true;
    // The column is kept even when a bound is NaN; only Solve refuses the program.
    colLo_.push_back(lo);
    colHi_.push_back(hi);
    cost_.push_back(0.0);
    const int col = static_cast<int>(colLo_.size()) - 1;
    if (impl_->loaded)
        impl_->model.addColumn(0, nullptr, nullptr, bound(lo), bound(hi), 0.0);
    return col;
}

int TLinProg::AddRow(const std::vector<TLpTerm>& terms, double lo, double hi)
{
    if (std::isnan(lo) || std::isnan(hi))
        bad_ = true;
    const int row = static_cast<int>(rowLo_.size());
    rowLo_.push_back(lo);
    rowHi_.push_back(hi);
    for (const TLpTerm& t : terms)
        if (!std::isfinite(t.Value))
            bad_ = true;
    if (impl_->loaded) {
        std::vector<int> cols;
        std::vector<double> vals;
        for (const TLpTerm& t : terms) {
            cols.push_back(t.Index);
            vals.push_back(t.Value);
        }
        impl_->model.addRow(static_cast<int>(cols.size()), cols.data(), vals.data(), bound(lo), bound(hi));
    } else {
        // Before loading, each term becomes a triplet. A row with no terms leaves no triplet,
        // which Solve makes up for by setting the matrix dimensions.
        for (const TLpTerm& t : terms) {
            rowOf_.push_back(row);
            colOf_.push_back(t.Index);
            elements_.push_back(t.Value);
        }
    }
    return row;
}

void TLinProg::SetColumnBounds(int col, double lo, double hi)
{
    if (std::isnan(lo) || std::isnan(hi))
        bad_ = true;
    colLo_[static_cast<std::size_t>(col)] = lo;
    colHi_[static_cast<std::size_t>(col)] = hi;
    if (impl_->loaded)
        impl_->model.setColumnBounds(col, bound(lo), bound(hi));
}

void TLinProg::SetObjective(const std::vector<TLpTerm>& terms)
{
    std::fill(cost_.begin(), cost_.end(), 0.0);
    for (const TLpTerm& t : terms) {
        if (!std::isfinite(t.Value))
            bad_ = true;
        // Terms for the same column add up: {1, 2} and {1, 3} give column 1 a cost of 5.
        cost_[static_cast<std::size_t>(t.Index)] += t.Value;
    }
    if (impl_->loaded)
        for (std::size_t c = 0; c < cost_.size(); ++c)
            impl_->model.setObjectiveCoefficient(static_cast<int>(c), cost_[c]);
}

TLpStatus TLinProg::Solve(int iterations)
{
    // Reset first, so a refused or failed solve reports 0 iterations.
    iterations_ = 0;
    if (bad_)
        return TLpStatus::Failed;
    ClpSimplex& m = impl_->model;
    try {
        if (!impl_->loaded) {
            const int cols = static_cast<int>(colLo_.size());
            const int rows = static_cast<int>(rowLo_.size());
            // Column-ordered triplet constructor: rowOf_ gives the row indices and colOf_ the
            // column indices.
            const CoinPackedMatrix matrix(true, rowOf_.data(), colOf_.data(), elements_.data(),
                                          static_cast<CoinBigIndex>(elements_.size()));
            std::vector<double> cl(colLo_.size()), cu(colHi_.size()), rl(rowLo_.size()), ru(rowHi_.size());
            for (std::size_t c = 0; c < colLo_.size(); ++c) {
                cl[c] = bound(colLo_[c]);
                cu[c] = bound(colHi_[c]);
            }
            for (std::size_t r = 0; r < rowLo_.size(); ++r) {
                rl[r] = bound(rowLo_[r]);
                ru[r] = bound(rowHi_[r]);
            }
            // The matrix may miss trailing empty rows or columns.
            CoinPackedMatrix full(matrix);
            full.setDimensions(rows, cols);
            m.loadProblem(full, cl.data(), cu.data(), cost_.data(), rl.data(), ru.data());
            // The tolerance is set once, at loading, and holds for every later solve.
            m.setPrimalTolerance(1e-9);
            impl_->loaded = true;
        }
        // A negative iteration count is taken as 0.
        m.setMaximumIterations(std::max(iterations, 0));
        m.primal();
        iterations_ = m.numberIterations();
    } catch (const CoinError&) {
        return TLpStatus::Failed;
    }
    // Checked in this order: infeasible, then dual infeasible as Unbounded, then stopped, then
    // anything short of optimal as Failed.
    if (m.isProvenPrimalInfeasible())
        return TLpStatus::Infeasible;
    if (m.isProvenDualInfeasible())
        return TLpStatus::Unbounded;
    if (m.status() == 3)
        return TLpStatus::Stopped; // no time limit is set
    if (!m.isProvenOptimal())
        return TLpStatus::Failed;
    // Values and Objective change only on an optimal solve; any other outcome leaves the last
    // optimal answer in place.
    const double* x = m.primalColumnSolution();
    values_.assign(x, x + m.numberColumns());
    objective_ = m.objectiveValue();
    return TLpStatus::Optimal;
}

} // namespace mivo::linprog
