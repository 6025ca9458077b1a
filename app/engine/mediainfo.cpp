/*
 * Reduces a list of mirrors and quarter turns to one code by multiplying their 2x2 matrices and
 * finding the product in a table of eight.
 */
#include "mediainfo.h"

#include <cmath>

namespace {

struct Matrix2
{
    double m11, m12, m21, m22;
};

Matrix2 operator*(const Matrix2& a, const Matrix2& b)
{
    return {a.m11 * b.m11 + a.m12 * b.m21, a.m11 * b.m12 + a.m12 * b.m22,
            a.m21 * b.m11 + a.m22 * b.m21, a.m21 * b.m12 + a.m22 * b.m22};
}

bool near(double value, double expected)
{
    return std::fabs(value - expected) < 0.0001;
}

} // namespace

int orientationCode(const QVector<IMAGEPROC>& procs)
{
    Matrix2 m{1, 0, 0, 1};
    // Order matters: MIRROR then TURNLEFT gives {0, 1, -1, 0} * {-1, 0, 0, 1} = {0, 1, 1, 0}, code
    // 4. An empty list keeps the identity, code 0.
    for (IMAGEPROC proc : procs) {
        switch (proc) {
        case IMAGEPROC_MIRROR: m = Matrix2{-1, 0, 0, 1} * m; break;
        case IMAGEPROC_FLIP: m = Matrix2{1, 0, 0, -1} * m; break;
        case IMAGEPROC_TURNLEFT: m = Matrix2{0, 1, -1, 0} * m; break;
        case IMAGEPROC_TURNRIGHT: m = Matrix2{0, -1, 1, 0} * m; break;
        }
    }
    // The index is the code. Matrices with a zero diagonal must stay at 4 to 7, because
    // orientationTurns only compares against 4.
    static const Matrix2 codes[8] = {
        {1, 0, 0, 1}, {1, 0, 0, -1}, {-1, 0, 0, 1}, {-1, 0, 0, -1},
        {0, 1, 1, 0}, {0, 1, -1, 0}, {0, -1, 1, 0}, {0, -1, -1, 0},
    };
    for (int code = 0; code < 8; ++code) {
        const Matrix2& c = codes[code];
        if (near(m.m11, c.m11) && near(m.m12, c.m12) && near(m.m21, c.m21) && near(m.m22, c.m22))
            return code;
    }
    return -1;
}
