#pragma once
// A linear program min c'x over column and row bounds, solved by COIN-OR CLP.
// The program can be changed after a solve (bounds, objective, further rows)
// and solved again from the last basis, which is how a lexicographic series
// of objectives is solved. No CLP type appears here.
#include <memory>
#include <vector>

namespace mivo::linprog {

// Bounds at or beyond +-kInfinity are unbounded.
inline constexpr double kInfinity = 1e20;

// Whether the call worked is apart from what the answer is: Stopped when the
// iterations given ran out (or none were given), Failed for a numerical
// breakdown or input that is not a number.
enum class TLpStatus { Optimal, Infeasible, Unbounded, Stopped, Failed };

struct TLpTerm {
    int Index = 0;
    double Value = 0.0;
};

class TLinProg {
public:
    TLinProg();
    ~TLinProg();
    TLinProg(const TLinProg&) = delete;
    TLinProg& operator=(const TLinProg&) = delete;

    // Returns the column's index (0-based, in the order added); objective 0.
    int AddColumn(double lo, double hi);
    // lo <= sum of terms <= hi; terms index columns. Returns the row's index.
    int AddRow(const std::vector<TLpTerm>& terms, double lo, double hi);
    void SetColumnBounds(int col, double lo, double hi);
    // Minimise the sum of terms; every other column's cost becomes 0.
    void SetObjective(const std::vector<TLpTerm>& terms);

    // Solves within the given number of simplex iterations. Nothing else
    // bounds it, no clock either: the same program gives the same answer
    // on any machine at any load.
    TLpStatus Solve(int iterations);
    // Simplex iterations the last solve took.
    int Iterations() const { return iterations_; }
    // Of the last optimal solve.
    double Objective() const { return objective_; }
    const std::vector<double>& Values() const { return values_; }
    int ColumnCount() const { return static_cast<int>(colLo_.size()); }

private:
    struct Impl;
    std::unique_ptr<Impl> impl_;
    bool bad_ = false; // some input was not a number
    std::vector<double> colLo_, colHi_, cost_;
    std::vector<double> rowLo_, rowHi_;
    std::vector<int> rowOf_, colOf_; // triplets before the first solve
    std::vector<double> elements_;
    double objective_ = 0.0;
    int iterations_ = 0;
    std::vector<double> values_;
};

} // namespace mivo::linprog
