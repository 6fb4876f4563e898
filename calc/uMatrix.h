#pragma once
// Value-type vectors and matrices of doubles and of bytes, at most 100 x 100,
// 1-based, with the arithmetic of the optimiser, the fits and the discrete
// conversions. Nothing here allocates on the heap.
//
// Passing: operands that are not the result are taken by const reference
// (a matrica is 80 KB); every operation gives the same result as if they were
// copies, also when an operand is the result itself. Where that needs a work
// copy it is a local that is neither cleared nor copied beyond the counts in
// use, so the deepest user (SolveWith) holds three matrices on the stack and
// works on the problem's size. The determinant recurses over row masks
// instead of minor copies, so its stack stays small.
#include "core/mcError.h"

#include <cstdint>
#include <string>

namespace mivo::uMatrix {

inline constexpr int kMaxDim = 100;

namespace detail {
struct Access;
[[noreturn]] void throwIndex(const char* what, int index, int count);
} // namespace detail

// Length 0..100, values in elements 1..length. New vectors are all zero.
template <class T>
class FixedVector {
public:
    FixedVector() : e_{} {}
    int length() const { return len_; }
    // Throws EListIndexError outside 0..100.
    void setLength(int n)
    {
        if (n < 0 || n > kMaxDim)
            detail::throwIndex("длина вектора", n, kMaxDim);
        len_ = static_cast<std::uint8_t>(n);
    }
    // Elements 1..100; any other index throws EListIndexError.
    T& operator[](int k)
    {
        check(k);
        return e_[k];
    }
    const T& operator[](int k) const
    {
        check(k);
        return e_[k];
    }

private:
    friend struct detail::Access;
    struct Uncleared {};
    // Work values of the unit: elements are written before they are read.
    explicit FixedVector(Uncleared) {}
    static void check(int k)
    {
        if (k < 1 || k > kMaxDim)
            detail::throwIndex("элемент вектора", k, kMaxDim);
    }
    std::uint8_t len_ = 0;
    T e_[kMaxDim + 1];
};

// Row and column counts 0..100, elements [1..100][1..100]. New matrices are all zero.
template <class T>
class FixedMatrix {
public:
    FixedMatrix() : e_{} {}
    int rows() const { return rows_; }
    int cols() const { return cols_; }
    // Throw EListIndexError outside 0..100.
    void setRows(int n)
    {
        if (n < 0 || n > kMaxDim)
            detail::throwIndex("число строк", n, kMaxDim);
        rows_ = static_cast<std::uint8_t>(n);
    }
    void setCols(int n)
    {
        if (n < 0 || n > kMaxDim)
            detail::throwIndex("число столбцов", n, kMaxDim);
        cols_ = static_cast<std::uint8_t>(n);
    }
    void setSize(int rows, int cols)
    {
        setRows(rows);
        setCols(cols);
    }
    // Elements [1..100][1..100]; any other index throws EListIndexError.
    T& operator()(int i, int j)
    {
        check(i, j);
        return e_[i - 1][j - 1];
    }
    const T& operator()(int i, int j) const
    {
        check(i, j);
        return e_[i - 1][j - 1];
    }

private:
    friend struct detail::Access;
    struct Uncleared {};
    // Work values of the unit: elements are written before they are read.
    explicit FixedMatrix(Uncleared) {}
    static void check(int i, int j)
    {
        if (i < 1 || i > kMaxDim)
            detail::throwIndex("строка матрицы", i, kMaxDim);
        if (j < 1 || j > kMaxDim)
            detail::throwIndex("столбец матрицы", j, kMaxDim);
    }
    std::uint8_t rows_ = 0;
    std::uint8_t cols_ = 0;
    T e_[kMaxDim][kMaxDim];
};

using vector = FixedVector<double>;
using ByteVector = FixedVector<std::uint8_t>;
using matrica = FixedMatrix<double>;
using ByteMatrica = FixedMatrix<std::uint8_t>;
using pvector = vector*;
using pmatrica = matrica*;
using pByteVector = ByteVector*;
using pByteMatrica = ByteMatrica*;

enum class what_type : std::uint8_t { Row, Col };

// Double vectors. dst may be one of the operands.
void VectorAssign(vector& dst, const vector& v);
void VectorAdd(vector& dst, const vector& a, const vector& b);
void VectorSub(vector& dst, const vector& a, const vector& b);
double VectorDot(const vector& a, const vector& b);
bool VectorEqual(const vector& a, const vector& b);
bool VectorGreater(const vector& a, const vector& b);
std::string VectorText(const vector& v);
void VectorWrite(const vector& v);

// Double matrices. A row or column index outside 1..count throws
// EListIndexError where the operation says nothing else about it.
void MatrixInit(matrica& m);
void MatrixAssign(matrica& dst, const matrica& m);
void MatrixAdd(matrica& dst, const matrica& m);
void MatrixSub(matrica& dst, const matrica& m);
void MatrixMul(matrica& a, const matrica& b);
void MatrixMinor(matrica& dst, const matrica& m, int r, int c);
double MatrixDeterminant(const matrica& m);
void MatrixInvert(matrica& m);
void MatrixDivide(matrica& a, const matrica& b);
void MatrixTranspose(matrica& m);
bool MatrixEqual(const matrica& a, const matrica& b);
bool MatrixNotLess(const matrica& a, const matrica& b);
std::string MatrixRowText(const matrica& m, int r);
void MatrixWrite(const matrica& m);
void MatrixFromVector(matrica& dst, const vector& v);
void MatrixRow(const matrica& m, int r, vector& dst);
void MatrixCol(const matrica& m, int c, vector& dst);
void MatrixRowOf(const matrica& m, int r, vector& dst);
void MatrixColOf(const matrica& m, int c, vector& dst);
void MatrixInsertRow(matrica& m, int r, const vector& v);
void MatrixInsertCol(matrica& m, int c, const vector& v);
void MatrixAppendRow(matrica& m, const vector& v);
void MatrixAppendCol(matrica& m, const vector& v);
void MatrixInsertRows(matrica& m, int r, const matrica& n);
void MatrixInsertCols(matrica& m, int c, const matrica& n);
void MatrixAppendRows(matrica& m, const matrica& n);
void MatrixAppendCols(matrica& m, const matrica& n);
std::uint8_t MatrixNonzeroMinors(const matrica& m);
void MatrixTimesVector(const matrica& m, const vector& v, vector& dst);
void SolveWith(const matrica& m, const vector& v, vector& dst);

// Byte vectors and matrices: arithmetic modulo 256.
void ByteVectorAssign(ByteVector& dst, const ByteVector& v);
void ByteVectorAdd(ByteVector& dst, const ByteVector& a, const ByteVector& b);
void ByteVectorSub(ByteVector& dst, const ByteVector& a, const ByteVector& b);
int ByteVectorDot(const ByteVector& a, const ByteVector& b);
void ByteVectorFromVector(ByteVector& dst, const vector& v);
bool ByteVectorEqual(const ByteVector& a, const ByteVector& b);
bool ByteVectorGreater(const ByteVector& a, const ByteVector& b);
std::string ByteVectorText(const ByteVector& v);
void ByteVectorWrite(const ByteVector& v);

void ByteMatrixInit(ByteMatrica& m);
void ByteMatrixAssign(ByteMatrica& dst, const ByteMatrica& m);
void ByteMatrixAdd(ByteMatrica& dst, const ByteMatrica& m);
void ByteMatrixSub(ByteMatrica& dst, const ByteMatrica& m);
void ByteMatrixMul(ByteMatrica& a, const ByteMatrica& b);
void ByteMatrixMinor(ByteMatrica& dst, const ByteMatrica& m, int r, int c);
void ByteMatrixTranspose(ByteMatrica& m);
bool ByteMatrixEqual(const ByteMatrica& a, const ByteMatrica& b);
bool ByteMatrixNotLess(const ByteMatrica& a, const ByteMatrica& b);
void ByteMatrixFromVector(ByteMatrica& dst, const ByteVector& v);
void ByteMatrixFromMatrix(ByteMatrica& dst, const matrica& m);
void ByteMatrixRow(const ByteMatrica& m, int r, ByteVector& dst);
void ByteMatrixCol(const ByteMatrica& m, int c, ByteVector& dst);
void ByteMatrixRowOf(const ByteMatrica& m, int r, ByteVector& dst);
void ByteMatrixColOf(const ByteMatrica& m, int c, ByteVector& dst);
void ByteMatrixInsertRow(ByteMatrica& m, int r, const ByteVector& v);
void ByteMatrixInsertCol(ByteMatrica& m, int c, const ByteVector& v);
void ByteMatrixAppendRow(ByteMatrica& m, const ByteVector& v);
void ByteMatrixAppendCol(ByteMatrica& m, const ByteVector& v);
void ByteMatrixInsertRows(ByteMatrica& m, int r, const ByteMatrica& n);
void ByteMatrixInsertCols(ByteMatrica& m, int c, const ByteMatrica& n);
void ByteMatrixAppendRows(ByteMatrica& m, const ByteMatrica& n);
void ByteMatrixAppendCols(ByteMatrica& m, const ByteMatrica& n);
std::string ByteMatrixRowText(const ByteMatrica& m, int r);
void ByteMatrixWrite(const ByteMatrica& m);

// Number texts (point as decimal separator whatever the locale).
std::string IntText(long long i);
std::string FloatText(double x);
std::string FloatTextTrimmed(double x);
bool NearlyEqual(double a, double b);
std::string DigitText(std::uint8_t d);

} // namespace mivo::uMatrix
