/*
 * Implements the 1-based vector and matrix operations declared in the header for doubles and for
 * bytes. The public functions are thin wrappers over templates in the anonymous namespace. Those
 * templates reach the private element arrays through detail::Access without bounds checks and stay
 * inside the stored counts. Operations that write a result either work in place in an order that
 * reads nothing after overwriting it, or build the result in an uncleared local and copy it out,
 * so a destination may also be an operand. Inversion and solving use a two-pass Gauss-Jordan; the
 * determinant uses cofactor recursion over a row mask. Text helpers format numbers with to_chars
 * and write lines to stdout.
 */
#include "calc/uMatrix.h"

#include "core/mcCreate.h"

#include <algorithm>
#include <charconv>
#include <cmath>
#include <cstdio>
#include <type_traits>
#include <utility>

namespace mivo::uMatrix {

namespace detail {

// count is the largest allowed value, so row 5 of a 3-row matrix reports 5 and 3 in the
// EListIndexError message.
void throwIndex(const char* what, int index, int count)
{
    throw EListIndexError("Индекс вне диапазона: " + std::string(what) + " " + std::to_string(index) +
                          " (допустимо до " + std::to_string(count) + ")");
}

// Unchecked element access for loops that run inside the stored counts.
struct Access {
    // Vector elements sit at their own index k in e_, whose slot 0 is unused; matrix elements are
    // shifted down by one in both indices.
    template <class T>
    static T& at(FixedVector<T>& v, int k)
    {
        return v.e_[k];
    }
    template <class T>
    static const T& at(const FixedVector<T>& v, int k)
    {
        return v.e_[k];
    }
    template <class T>
    static void setLen(FixedVector<T>& v, int n)
    {
        // Only the stored length changes; elements past it keep whatever they held.
        v.len_ = static_cast<std::uint8_t>(n);
    }
    template <class T>
    static T& at(FixedMatrix<T>& m, int i, int j)
    {
        return m.e_[i - 1][j - 1];
    }
    template <class T>
    static const T& at(const FixedMatrix<T>& m, int i, int j)
    {
        return m.e_[i - 1][j - 1];
    }
    template <class T>
    static void setCounts(FixedMatrix<T>& m, int rows, int cols)
    {
        m.rows_ = static_cast<std::uint8_t>(rows);
        m.cols_ = static_cast<std::uint8_t>(cols);
    }
    // Work values whose elements are not cleared: only what is written is read.
    template <class T>
    static FixedMatrix<T> unclearedMatrix()
    {
        // Goes through the private Uncleared constructor, which skips zeroing all 100 x 100
        // elements.
        return FixedMatrix<T>(typename FixedMatrix<T>::Uncleared{});
    }
    template <class T>
    static FixedVector<T> unclearedVector()
    {
        return FixedVector<T>(typename FixedVector<T>::Uncleared{});
    }
    template <class T>
    static void clear(FixedMatrix<T>& m)
    {
        // Zeros the whole array, not just the used part, so counts raised later expose zeros.
        for (auto& row : m.e_)
            std::fill(std::begin(row), std::end(row), T{});
        m.rows_ = m.cols_ = 0;
    }
};

} // namespace detail

namespace {

using detail::Access;

template <class T>
T& el(FixedVector<T>& v, int k)
{
    return Access::at(v, k);
}
template <class T>
const T& el(const FixedVector<T>& v, int k)
{
    return Access::at(v, k);
}
template <class T>
T& el(FixedMatrix<T>& m, int i, int j)
{
    return Access::at(m, i, j);
}
template <class T>
const T& el(const FixedMatrix<T>& m, int i, int j)
{
    return Access::at(m, i, j);
}

// Sums of byte products are taken modulo 256 at the end; unsigned wraps cleanly.
template <class T>
using Acc = std::conditional_t<std::is_floating_point_v<T>, T, unsigned>;

// Writes the bytes unchanged plus a newline to stdout, with no locale conversion.
void writeLine(const std::string& s)
{
    std::fwrite(s.data(), 1, s.size(), stdout);
    std::fputc('\n', stdout);
}

std::string nonFiniteText(double x)
{
    if (std::isnan(x))
        return "Nan";
    return x > 0 ? "+Inf" : "-Inf";
}

std::string fixedText(double x, int decimals)
{
    if (!std::isfinite(x))
        return nonFiniteText(x);
    char buf[400]; // the largest double has 309 integer digits
    // to_chars ignores the locale, so the point is always the decimal separator; 2.5 with 4
    // decimals gives 2.5000.
    const auto r = std::to_chars(buf, buf + sizeof buf, x, std::chars_format::fixed, decimals);
    return std::string(buf, r.ptr);
}

// Low byte of a double truncated towards zero; 0 for NaN and infinities.
std::uint8_t lowByte(double x)
{
    if (!std::isfinite(x))
        return 0;
    // Worked values: -1.7 truncates to -1, fmod keeps -1, adding 256 gives 255; 300.9 truncates to
    // 300 and gives 44.
    double r = std::fmod(std::trunc(x), 256.0);
    if (r < 0)
        r += 256.0;
    return static_cast<std::uint8_t>(static_cast<int>(r));
}

void checkRow(int r, int rows)
{
    // rows is the upper bound, so callers pass rows + 1 where r may also point one past the end.
    if (r < 1 || r > rows)
        detail::throwIndex("строка матрицы", r, rows);
}

void checkCol(int c, int cols)
{
    if (c < 1 || c > cols)
        detail::throwIndex("столбец матрицы", c, cols);
}

// ---- vectors ----

template <class T>
void vecAssign(FixedVector<T>& dst, const FixedVector<T>& v)
{
    // Self-assignment returns early; otherwise only elements up to v's length are copied and dst's
    // tail keeps old values.
    if (&dst == &v)
        return;
    const int n = v.length();
    for (int k = 1; k <= n; ++k)
        el(dst, k) = el(v, k);
    Access::setLen(dst, n);
}

template <class T>
void vecAdd(FixedVector<T>& dst, const FixedVector<T>& a, const FixedVector<T>& b)
{
    // The result is built in r so that dst may be a or b.
    FixedVector<T> r = Access::unclearedVector<T>();
    // Starting from the longer operand keeps its tail unchanged: lengths 3 and 2 give length 3,
    // with element 3 taken from the longer one.
    vecAssign(r, a.length() >= b.length() ? a : b);
    const int n = std::min(a.length(), b.length());
    for (int k = 1; k <= n; ++k)
        el(r, k) = static_cast<T>(el(a, k) + el(b, k));
    vecAssign(dst, r);
}

template <class T>
void vecSub(FixedVector<T>& dst, const FixedVector<T>& a, const FixedVector<T>& b)
{
    FixedVector<T> r = Access::unclearedVector<T>();
    // The result has a's length: b's elements past it are ignored, and a's elements past b's
    // length stay as they are.
    vecAssign(r, a);
    const int n = std::min(a.length(), b.length());
    for (int k = 1; k <= n; ++k)
        el(r, k) = static_cast<T>(el(a, k) - el(b, k));
    vecAssign(dst, r);
}

template <class T, class R>
R vecDot(const FixedVector<T>& a, const FixedVector<T>& b)
{
    // The caller picks R: double for doubles, int for bytes, so a byte dot product is not wrapped.
    R s = 0;
    const int n = std::min(a.length(), b.length());
    for (int k = 1; k <= n; ++k)
        s += static_cast<R>(el(a, k)) * static_cast<R>(el(b, k));
    return s;
}

template <class T>
bool vecEqual(const FixedVector<T>& a, const FixedVector<T>& b)
{
    // An empty a counts as unequal; only a's length is walked, so b's elements past it are not
    // compared.
    if (a.length() == 0)
        return false;
    for (int k = 1; k <= a.length(); ++k)
        if (!(el(a, k) == el(b, k)))
            return false;
    return true;
}

template <class T>
bool vecGreater(const FixedVector<T>& a, const FixedVector<T>& b)
{
    // True when each element of a, over a's length, is at least the one in b and at least one of
    // them differs.
    if (a.length() == 0)
        return false;
    for (int k = 1; k <= a.length(); ++k)
        if (!(el(a, k) >= el(b, k)))
            return false;
    return !vecEqual(a, b);
}

// ---- matrices ----

template <class T>
void matAssign(FixedMatrix<T>& dst, const FixedMatrix<T>& m)
{
    // Copies only inside m's counts; dst's elements outside them keep their old values.
    if (&dst == &m)
        return;
    for (int i = 1; i <= m.rows(); ++i)
        for (int j = 1; j <= m.cols(); ++j)
            el(dst, i, j) = el(m, i, j);
    Access::setCounts(dst, m.rows(), m.cols());
}

template <class T>
void matAddSub(FixedMatrix<T>& dst, const FixedMatrix<T>& m, bool add)
{
    // Walks m's counts and leaves dst's counts unchanged; for bytes the int result is cast back
    // modulo 256.
    for (int i = 1; i <= m.rows(); ++i)
        for (int j = 1; j <= m.cols(); ++j)
            el(dst, i, j) = static_cast<T>(add ? el(dst, i, j) + el(m, i, j) : el(dst, i, j) - el(m, i, j));
}

template <class T>
void matMul(FixedMatrix<T>& a, const FixedMatrix<T>& b)
{
    // A copy is needed because rows of a are overwritten while every column of b is still being
    // read.
    if (&a == &b) {
        const FixedMatrix<T> copy = b;
        matMul(a, copy);
        return;
    }
    const int rows = a.rows();
    const int inner = a.cols();
    const int cols = b.cols();
    // Row i of the product needs only row i of a, so it replaces that row.
    T row[kMaxDim];
    for (int i = 1; i <= rows; ++i) {
        for (int j = 1; j <= cols; ++j) {
            Acc<T> s = 0;
            for (int l = 1; l <= inner; ++l)
                s += static_cast<Acc<T>>(el(a, i, l)) * static_cast<Acc<T>>(el(b, l, j));
            row[j - 1] = static_cast<T>(s);
        }
        for (int j = 1; j <= cols; ++j)
            el(a, i, j) = row[j - 1];
    }
    // The product has a's row count and b's column count.
    Access::setCounts(a, rows, cols);
}

// Element (i, j) of the result comes from (i', j') >= (i, j), so this also
// works in place: nothing is read after it has been overwritten.
template <class T>
void matMinor(FixedMatrix<T>& dst, const FixedMatrix<T>& m, int r, int c)
{
    const int rows = m.rows();
    const int cols = m.cols();
    // An index outside the counts drops nothing on that side: r = 2, c = 0 on a 3 x 3 gives a 2 x
    // 3.
    const bool dropRow = r >= 1 && r <= rows;
    const bool dropCol = c >= 1 && c <= cols;
    const int newRows = rows - (dropRow ? 1 : 0);
    const int newCols = cols - (dropCol ? 1 : 0);
    for (int i = 1; i <= newRows; ++i) {
        // Rows at or past r are taken from one further down: with r = 2, result rows 1 and 2 come
        // from rows 1 and 3.
        const int si = dropRow && i >= r ? i + 1 : i;
        for (int j = 1; j <= newCols; ++j) {
            const int sj = dropCol && j >= c ? j + 1 : j;
            el(dst, i, j) = el(m, si, sj);
        }
    }
    Access::setCounts(dst, newRows, newCols);
}

template <class T>
void matTranspose(FixedMatrix<T>& m)
{
    // Swapping over the enclosing square moves only elements inside the counts
    // into the new counts.
    const int n = std::max(m.rows(), m.cols());
    // A 2 x 3 is swapped over the enclosing 3 x 3: (1,3) goes to (3,1), which lies inside the new
    // 3 x 2.
    for (int i = 1; i <= n; ++i)
        for (int j = i + 1; j <= n; ++j)
            std::swap(el(m, i, j), el(m, j, i));
    Access::setCounts(m, m.cols(), m.rows());
}

template <class T>
bool matEqual(const FixedMatrix<T>& a, const FixedMatrix<T>& b)
{
    // Only a's counts are walked.
    for (int i = 1; i <= a.rows(); ++i)
        for (int j = 1; j <= a.cols(); ++j)
            if (!(el(a, i, j) == el(b, i, j)))
                return false;
    return true;
}

// Element-by-element >= over a's counts; a matrix with zero counts gives true.
template <class T>
bool matNotLess(const FixedMatrix<T>& a, const FixedMatrix<T>& b)
{
    for (int i = 1; i <= a.rows(); ++i)
        for (int j = 1; j <= a.cols(); ++j)
            if (!(el(a, i, j) >= el(b, i, j)))
                return false;
    return true;
}

template <class T>
void matFromVector(FixedMatrix<T>& dst, const FixedVector<T>& v)
{
    // The vector becomes a single row of the same length.
    for (int j = 1; j <= v.length(); ++j)
        el(dst, 1, j) = el(v, j);
    Access::setCounts(dst, 1, v.length());
}

template <class T>
void matRow(const FixedMatrix<T>& m, int r, FixedVector<T>& dst)
{
    // Throws for a row outside 1..rows before anything is written.
    checkRow(r, m.rows());
    for (int j = 1; j <= m.cols(); ++j)
        el(dst, j) = el(m, r, j);
    Access::setLen(dst, m.cols());
}

template <class T>
void matCol(const FixedMatrix<T>& m, int c, FixedVector<T>& dst)
{
    checkCol(c, m.cols());
    for (int i = 1; i <= m.rows(); ++i)
        el(dst, i) = el(m, i, c);
    Access::setLen(dst, m.rows());
}

template <class T>
void matInsertRow(FixedMatrix<T>& m, int r, const FixedVector<T>& v)
{
    // A full matrix is left unchanged with no error; only after that is r checked against 1..rows
    // + 1, so r = rows + 1 appends.
    if (m.rows() >= kMaxDim)
        return;
    checkRow(r, m.rows() + 1);
    const int rows = m.rows() + 1;
    const int cols = m.cols();
    // Rows move from the bottom up so that each row is read before it is overwritten.
    for (int i = rows; i > r; --i)
        for (int j = 1; j <= cols; ++j)
            el(m, i, j) = el(m, i - 1, j);
    // v is cut to the column count or padded with zeros.
    const int n = std::min(v.length(), cols);
    for (int j = 1; j <= cols; ++j)
        el(m, r, j) = j <= n ? el(v, j) : T{};
    Access::setCounts(m, rows, cols);
}

template <class T>
void matInsertCol(FixedMatrix<T>& m, int c, const FixedVector<T>& v)
{
    if (m.cols() >= kMaxDim)
        return;
    checkCol(c, m.cols() + 1);
    const int rows = m.rows();
    const int cols = m.cols() + 1;
    for (int j = cols; j > c; --j)
        for (int i = 1; i <= rows; ++i)
            el(m, i, j) = el(m, i, j - 1);
    const int n = std::min(v.length(), rows);
    for (int i = 1; i <= rows; ++i)
        el(m, i, c) = i <= n ? el(v, i) : T{};
    Access::setCounts(m, rows, cols);
}

template <class T>
void matInsertRows(FixedMatrix<T>& m, int r, const FixedMatrix<T>& n)
{
    if (&m == &n) {
        const FixedMatrix<T> copy = n;
        matInsertRows(m, r, copy);
        return;
    }
    // Rows beyond the capacity leave m unchanged with no error.
    if (m.rows() + n.rows() > kMaxDim)
        return;
    checkRow(r, m.rows() + 1);
    const int shift = n.rows();
    const int rows = m.rows() + shift;
    const int cols = m.cols();
    // With 3 rows, 2 inserted and r = 2: row 5 takes row 3, row 4 takes row 2, and rows 2 and 3
    // then take n's rows.
    for (int i = rows; i >= r + shift; --i)
        for (int j = 1; j <= cols; ++j)
            el(m, i, j) = el(m, i - shift, j);
    // Columns of n beyond m's count are dropped, and missing ones become zeros.
    const int take = std::min(n.cols(), cols);
    for (int i = 1; i <= shift; ++i)
        for (int j = 1; j <= cols; ++j)
            el(m, r + i - 1, j) = j <= take ? el(n, i, j) : T{};
    Access::setCounts(m, rows, cols);
}

template <class T>
void matInsertCols(FixedMatrix<T>& m, int c, const FixedMatrix<T>& n)
{
    if (&m == &n) {
        const FixedMatrix<T> copy = n;
        matInsertCols(m, c, copy);
        return;
    }
    if (m.cols() + n.cols() > kMaxDim)
        return;
    checkCol(c, m.cols() + 1);
    const int shift = n.cols();
    const int rows = m.rows();
    const int cols = m.cols() + shift;
    for (int j = cols; j >= c + shift; --j)
        for (int i = 1; i <= rows; ++i)
            el(m, i, j) = el(m, i, j - shift);
    const int take = std::min(n.rows(), rows);
    for (int j = 1; j <= shift; ++j)
        for (int i = 1; i <= rows; ++i)
            el(m, i, c + j - 1) = i <= take ? el(n, i, j) : T{};
    Access::setCounts(m, rows, cols);
}

// The row operations of the elimination, element by element: the order of
// the elements does not matter, so the compiler may take several at once.
void divideRow(double* row, double d, int n)
{
    for (int j = 0; j < n; ++j)
        row[j] /= d;
}

void subtractScaled(double* __restrict row, const double* __restrict from, double f, int n)
{
    for (int j = 0; j < n; ++j)
        row[j] -= from[j] * f;
}

// Gauss-Jordan elimination of the top-left rows x cols part of m (rows <=
// cols) into inv, without magnitude pivoting: only an exact zero pivot makes
// it look further down. False for a singular matrix (inv then holds nothing
// of use). Works inside the counts only.
//
// forProduct: inv is only to be multiplied by a vector. While no row has been
// exchanged and every pivot and factor is finite, the row of step k of inv
// is zero past column k, so the work there is skipped: it could only turn a
// zero's sign, which no product with a vector shows.
//
// The steps on the copy of m decide everything done to inv (exchanges,
// pivots, factors) and never read it, so they run first and inv follows
// them, the same operations in the same order: a singular matrix then costs
// no work on inv.
bool gaussJordan(const matrica& m, int rows, int cols, matrica& inv, bool forProduct = false)
{
    // Only the used part is copied into w; m itself is never written.
    matrica w = Access::unclearedMatrix<double>();
    for (int i = 1; i <= rows; ++i)
        for (int j = 1; j <= cols; ++j)
            el(w, i, j) = el(m, i, j);
    // Per step k: the row exchanged with row k (0 none), the pivot, whether
    // the step's inv rows reach only to column k, the row whose factor ends
    // that (0 none); factor(k, r) the multiple of row k taken from row r.
    int exchange[kMaxDim + 1];
    double pivots[kMaxDim + 1];
    bool narrow[kMaxDim + 1];
    int widensAt[kMaxDim + 1];
    matrica factor = Access::unclearedMatrix<double>();
    bool pivoting = false;
    for (int k = 1; k <= rows; ++k) {
        int p = k;
        // Searches down column k for a nonzero pivot. Once any search has moved, pivoting stays
        // true, so an exchange is recorded for every later step, even when p is k and the swap
        // changes nothing.
        while (el(w, p, k) == 0.0) {
            pivoting = true;
            // No nonzero is left in the column, so the matrix is singular; inv has not been
            // touched yet.
            if (p >= rows)
                return false;
            ++p;
        }
        exchange[k] = pivoting ? p : 0;
        if (pivoting)
            for (int j = 1; j <= cols; ++j)
                std::swap(el(w, p, j), el(w, k, j));
        const double pivot = el(w, k, k);
        if (pivoting || !std::isfinite(pivot))
            forProduct = false;
        pivots[k] = pivot;
        narrow[k] = forProduct;
        widensAt[k] = 0;
        // Columns left of k in row k are already zero, so only k..cols are divided; the
        // subtraction below uses the same range.
        divideRow(&el(w, k, k), pivot, cols - k + 1);
        for (int r = 1; r <= rows; ++r) {
            if (r == k)
                continue;
            const double f = el(w, r, k);
            // factor is stored by (step, row) and read back in the replay below.
            el(factor, k, r) = f;
            if (forProduct && !std::isfinite(f)) {
                // Zero times it is no zero: every later step does all the work.
                forProduct = false;
                widensAt[k] = r;
            }
            subtractScaled(&el(w, r, k), &el(w, k, k), f, cols - k + 1);
        }
    }
    // The replay starts from the rows x cols identity.
    for (int i = 1; i <= rows; ++i)
        for (int j = 1; j <= cols; ++j)
            el(inv, i, j) = i == j ? 1.0 : 0.0;
    Access::setCounts(inv, rows, cols);
    for (int k = 1; k <= rows; ++k) {
        if (exchange[k] != 0)
            for (int j = 1; j <= cols; ++j)
                std::swap(el(inv, exchange[k], j), el(inv, k, j));
        bool wide = !narrow[k];
        // A narrow step touches only columns 1..k of inv.
        const int reach = wide ? cols : k;
        divideRow(&el(inv, k, 1), pivots[k], reach);
        for (int r = 1; r <= rows; ++r) {
            if (r == k)
                continue;
            // At the row where the forward pass met a non-finite factor, the rest of row k is
            // divided first, so this subtraction and every later one use the full row.
            if (r == widensAt[k]) {
                wide = true;
                if (reach < cols)
                    divideRow(&el(inv, k, reach + 1), pivots[k], cols - reach);
            }
            subtractScaled(&el(inv, r, 1), &el(inv, k, 1), el(factor, k, r), wide ? cols : k);
        }
    }
    return true;
}

// dst := the top-left rows x cols part of m times v; dst may be v.
void timesVector(const matrica& m, int rows, int cols, const vector& v, vector& dst)
{
    // The result is built in r so that dst may be v.
    vector r = Access::unclearedVector<double>();
    // At most cols elements of v are read; a shorter v acts as if padded with zeros.
    const int n = std::min(cols, v.length());
    for (int k = 1; k <= rows; ++k) {
        double s = 0.0;
        for (int l = 1; l <= n; ++l)
            s += el(m, k, l) * el(v, l);
        el(r, k) = s;
    }
    Access::setLen(r, rows);
    vecAssign(dst, r);
}

// Cofactor expansion along the first column of the matrix made of the rows of
// m not yet used and the columns col..cols. Same sums in the same order as
// expanding copies of minors, without an 80 KB copy per level.
double detRec(const matrica& m, int col, bool* used, int nRows, int nCols)
{
    // With no rows or no columns left, the empty part counts as 0.
    if (nRows == 0 || nCols == 0)
        return 0.0;
    // With one row left, the result is its element in column col, whatever columns follow.
    if (nRows == 1) {
        for (int u = 1; u <= m.rows(); ++u)
            if (!used[u])
                return el(m, u, col);
    }
    double sum = 0.0;
    // The sign alternates over unused rows only, matching each row's position in the minor:
    // [[a,b],[c,d]] gives a*d - c*b.
    double s = 1.0;
    for (int u = 1; u <= m.rows(); ++u) {
        if (used[u])
            continue;
        // The row is marked for the deeper levels and unmarked afterwards, so the mask is back to
        // its old state for the next u.
        used[u] = true;
        sum += s * el(m, u, col) * detRec(m, col + 1, used, nRows - 1, nCols - 1);
        used[u] = false;
        s = -s;
    }
    return sum;
}

} // namespace

// ---- double vectors ----

void VectorAssign(vector& dst, const vector& v) { vecAssign(dst, v); }
void VectorAdd(vector& dst, const vector& a, const vector& b) { vecAdd(dst, a, b); }
void VectorSub(vector& dst, const vector& a, const vector& b) { vecSub(dst, a, b); }
double VectorDot(const vector& a, const vector& b) { return vecDot<double, double>(a, b); }
bool VectorEqual(const vector& a, const vector& b) { return vecEqual(a, b); }
bool VectorGreater(const vector& a, const vector& b) { return vecGreater(a, b); }

std::string VectorText(const vector& v)
{
    std::string s;
    for (int k = 1; k <= v.length(); ++k)
        s += "  " + FloatText(el(v, k));
    return s;
}

void VectorWrite(const vector& v) { writeLine(VectorText(v)); }

// ---- double matrices ----

void MatrixInit(matrica& m) { Access::clear(m); }
void MatrixAssign(matrica& dst, const matrica& m) { matAssign(dst, m); }
void MatrixAdd(matrica& dst, const matrica& m) { matAddSub(dst, m, true); }
void MatrixSub(matrica& dst, const matrica& m) { matAddSub(dst, m, false); }
void MatrixMul(matrica& a, const matrica& b) { matMul(a, b); }
void MatrixMinor(matrica& dst, const matrica& m, int r, int c) { matMinor(dst, m, r, c); }

double MatrixDeterminant(const matrica& m)
{
    // Slot 0 is unused and all rows start unused.
    bool used[kMaxDim + 1] = {};
    return detRec(m, 1, used, m.rows(), m.cols());
}

void MatrixInvert(matrica& m)
{
    // With more rows than columns the search finds no pivot in the column
    // past the last, so the matrix is left as it was.
    if (m.rows() > m.cols())
        return;
    matrica inv = Access::unclearedMatrix<double>();
    // m is overwritten only on success; a singular matrix stays as it was.
    if (gaussJordan(m, m.rows(), m.cols(), inv))
        matAssign(m, inv);
}

void MatrixDivide(matrica& a, const matrica& b)
{
    // b is inverted through a copy so that b itself is not changed, and a is then multiplied by
    // what MatrixInvert left in that copy.
    matrica inv;
    matAssign(inv, b);
    MatrixInvert(inv);
    matMul(a, inv);
}

void MatrixTranspose(matrica& m) { matTranspose(m); }
bool MatrixEqual(const matrica& a, const matrica& b) { return matEqual(a, b); }
bool MatrixNotLess(const matrica& a, const matrica& b) { return matNotLess(a, b); }

std::string MatrixRowText(const matrica& m, int r)
{
    std::string s;
    // A row outside the counts gives an empty string rather than an error.
    if (r < 1 || r > m.rows())
        return s;
    for (int j = 1; j <= m.cols(); ++j)
        s += "  " + FloatText(el(m, r, j));
    return s;
}

void MatrixWrite(const matrica& m)
{
    for (int i = 1; i <= m.rows(); ++i)
        writeLine(MatrixRowText(m, i));
}

void MatrixFromVector(matrica& dst, const vector& v) { matFromVector(dst, v); }
void MatrixRow(const matrica& m, int r, vector& dst) { matRow(m, r, dst); }
void MatrixCol(const matrica& m, int c, vector& dst) { matCol(m, c, dst); }
void MatrixRowOf(const matrica& m, int r, vector& dst) { matRow(m, r, dst); }
void MatrixColOf(const matrica& m, int c, vector& dst) { matCol(m, c, dst); }
void MatrixInsertRow(matrica& m, int r, const vector& v) { matInsertRow(m, r, v); }
void MatrixInsertCol(matrica& m, int c, const vector& v) { matInsertCol(m, c, v); }
void MatrixAppendRow(matrica& m, const vector& v) { matInsertRow(m, m.rows() + 1, v); }
void MatrixAppendCol(matrica& m, const vector& v) { matInsertCol(m, m.cols() + 1, v); }
void MatrixInsertRows(matrica& m, int r, const matrica& n) { matInsertRows(m, r, n); }
void MatrixInsertCols(matrica& m, int c, const matrica& n) { matInsertCols(m, c, n); }
void MatrixAppendRows(matrica& m, const matrica& n) { matInsertRows(m, m.rows() + 1, n); }
void MatrixAppendCols(matrica& m, const matrica& n) { matInsertCols(m, m.cols() + 1, n); }

std::uint8_t MatrixNonzeroMinors(const matrica& m)
{
    // Starts from the top-left s x s part, s being the smaller count. Each step counts a nonzero
    // determinant and then removes row u and column u of the current part, so the part shrinks by
    // one per step.
    const int s = std::min(m.rows(), m.cols());
    matrica cur = Access::unclearedMatrix<double>();
    for (int i = 1; i <= s; ++i)
        for (int j = 1; j <= s; ++j)
            el(cur, i, j) = el(m, i, j);
    Access::setCounts(cur, s, s);
    int count = 0;
    for (int u = 1; u <= s; ++u) {
        if (MatrixDeterminant(cur) != 0.0)
            ++count;
        // Runs in place, as matMinor allows.
        matMinor(cur, cur, u, u);
    }
    return static_cast<std::uint8_t>(count);
}

void MatrixTimesVector(const matrica& m, const vector& v, vector& dst) { timesVector(m, m.rows(), m.cols(), v, dst); }

void SolveWith(const matrica& m, const vector& v, vector& dst)
{
    // The square part of m cut to its smaller count; the product reads no
    // further into v. A singular part is multiplied as it is.
    const int n = std::min(m.rows(), m.cols());
    matrica inv = Access::unclearedMatrix<double>();
    // forProduct is set because inv is only multiplied by v afterwards.
    const bool inverted = gaussJordan(m, n, n, inv, true);
    // If the part is singular, m's own square part is multiplied instead.
    timesVector(inverted ? inv : m, n, n, v, dst);
}

// ---- byte vectors ----

void ByteVectorAssign(ByteVector& dst, const ByteVector& v) { vecAssign(dst, v); }
void ByteVectorAdd(ByteVector& dst, const ByteVector& a, const ByteVector& b) { vecAdd(dst, a, b); }
void ByteVectorSub(ByteVector& dst, const ByteVector& a, const ByteVector& b) { vecSub(dst, a, b); }
int ByteVectorDot(const ByteVector& a, const ByteVector& b) { return vecDot<std::uint8_t, int>(a, b); }

void ByteVectorFromVector(ByteVector& dst, const vector& v)
{
    // Each element is reduced by lowByte: NaN and infinities give 0, and negative values wrap.
    for (int k = 1; k <= v.length(); ++k)
        el(dst, k) = lowByte(el(v, k));
    Access::setLen(dst, v.length());
}

bool ByteVectorEqual(const ByteVector& a, const ByteVector& b) { return vecEqual(a, b); }
bool ByteVectorGreater(const ByteVector& a, const ByteVector& b) { return vecGreater(a, b); }

std::string ByteVectorText(const ByteVector& v)
{
    std::string s;
    // The separator comes from the runtime settings and precedes every element, including the
    // first.
    const std::string& sep = runtime().matrixByteSep;
    for (int k = 1; k <= v.length(); ++k)
        s += sep + IntText(el(v, k));
    return s;
}

void ByteVectorWrite(const ByteVector& v)
{
    std::string s;
    // Unlike ByteVectorText, this writes a trailing space after each element.
    for (int k = 1; k <= v.length(); ++k)
        s += IntText(el(v, k)) + " ";
    writeLine(s);
}

// ---- byte matrices ----

void ByteMatrixInit(ByteMatrica& m) { Access::clear(m); }
void ByteMatrixAssign(ByteMatrica& dst, const ByteMatrica& m) { matAssign(dst, m); }
void ByteMatrixAdd(ByteMatrica& dst, const ByteMatrica& m) { matAddSub(dst, m, true); }
void ByteMatrixSub(ByteMatrica& dst, const ByteMatrica& m) { matAddSub(dst, m, false); }
void ByteMatrixMul(ByteMatrica& a, const ByteMatrica& b) { matMul(a, b); }
void ByteMatrixMinor(ByteMatrica& dst, const ByteMatrica& m, int r, int c) { matMinor(dst, m, r, c); }
void ByteMatrixTranspose(ByteMatrica& m) { matTranspose(m); }
bool ByteMatrixEqual(const ByteMatrica& a, const ByteMatrica& b) { return matEqual(a, b); }
bool ByteMatrixNotLess(const ByteMatrica& a, const ByteMatrica& b) { return matNotLess(a, b); }
void ByteMatrixFromVector(ByteMatrica& dst, const ByteVector& v) { matFromVector(dst, v); }

void ByteMatrixFromMatrix(ByteMatrica& dst, const matrica& m)
{
    for (int i = 1; i <= m.rows(); ++i)
        for (int j = 1; j <= m.cols(); ++j) {
            const double x = el(m, i, j);
            el(dst, i, j) = x >= 255.0 ? std::uint8_t{0} : lowByte(x);
        }
    Access::setCounts(dst, m.rows(), m.cols());
}

void ByteMatrixRow(const ByteMatrica& m, int r, ByteVector& dst) { matRow(m, r, dst); }
void ByteMatrixCol(const ByteMatrica& m, int c, ByteVector& dst) { matCol(m, c, dst); }
void ByteMatrixRowOf(const ByteMatrica& m, int r, ByteVector& dst) { matRow(m, r, dst); }
void ByteMatrixColOf(const ByteMatrica& m, int c, ByteVector& dst) { matCol(m, c, dst); }
void ByteMatrixInsertRow(ByteMatrica& m, int r, const ByteVector& v) { matInsertRow(m, r, v); }
void ByteMatrixInsertCol(ByteMatrica& m, int c, const ByteVector& v) { matInsertCol(m, c, v); }
void ByteMatrixAppendRow(ByteMatrica& m, const ByteVector& v) { matInsertRow(m, m.rows() + 1, v); }
void ByteMatrixAppendCol(ByteMatrica& m, const ByteVector& v) { matInsertCol(m, m.cols() + 1, v); }
void ByteMatrixInsertRows(ByteMatrica& m, int r, const ByteMatrica& n) { matInsertRows(m, r, n); }
void ByteMatrixInsertCols(ByteMatrica& m, int c, const ByteMatrica& n) { matInsertCols(m, c, n); }
void ByteMatrixAppendRows(ByteMatrica& m, const ByteMatrica& n) { matInsertRows(m, m.rows() + 1, n); }
void ByteMatrixAppendCols(ByteMatrica& m, const ByteMatrica& n) { matInsertCols(m, m.cols() + 1, n); }

std::string ByteMatrixRowText(const ByteMatrica& m, int r)
{
    std::string s;
    if (r < 1 || r > m.rows())
        return s;
    const std::string& sep = runtime().matrixByteSep;
    for (int j = 1; j <= m.cols(); ++j)
        s += sep + DigitText(el(m, r, j));
    return s;
}

void ByteMatrixWrite(const ByteMatrica& m)
{
    for (int i = 1; i <= m.rows(); ++i) {
        std::string s;
        for (int j = 1; j <= m.cols(); ++j)
            s += IntText(el(m, i, j)) + " ";
        writeLine(s);
    }
}

// ---- number texts ----

std::string IntText(long long i)
{
    // 24 bytes hold the 20 characters of the lowest long long.
    char buf[24];
    const auto r = std::to_chars(buf, buf + sizeof buf, i);
    return std::string(buf, r.ptr);
}

std::string FloatText(double x)
{
    // Four decimals, right-aligned to 8 characters: 3.14159 gives two spaces and then 3.1416;
    // longer texts are not cut.
    std::string s = fixedText(x, 4);
    if (s.size() < 8)
        s.insert(0, 8 - s.size(), ' ');
    return s;
}

std::string FloatTextTrimmed(double x)
{
    std::string s = fixedText(x, 6);
    // Non-finite texts have no trailing zeros to strip.
    if (!std::isfinite(x))
        return s;
    // Only zeros are removed: 2.5 becomes 2.500000 and then 2.5.
    while (!s.empty() && s.back() == '0')
        s.pop_back();
    return s;
}

bool NearlyEqual(double a, double b)
{
    const long double la = a;
    const long double lb = b;
    // The difference is relative to a: a = 100, b = 104 gives 0.04, which is under 0.05, so true;
    // a zero a switches to an absolute test on b.
    if (a != 0.0)
        return std::fabs((la - lb) / la) < 0.05L;
    return std::fabs(lb) < 0.05L;
}

std::string DigitText(std::uint8_t d)
{
    // Values below 10, or any value when letters are switched off in the runtime settings, give
    // plain numbers.
    if (d < 10 || !runtime().matrixDigitLetters)
        return IntText(d);
    // Code d + 55: "A" for 10; codes from 128 on are written as UTF-8.
    const unsigned code = d + 55u;
    std::string s;
    if (code < 0x80) {
        s += static_cast<char>(code);
    } else {
        // The two-byte UTF-8 form is enough because code is at most 255 + 55.
        s += static_cast<char>(0xC0 | (code >> 6));
        s += static_cast<char>(0x80 | (code & 0x3F));
    }
    return s;
}

} // namespace mivo::uMatrix
