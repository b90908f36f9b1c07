#include "core/math.h"

namespace VantorGen {

namespace {

constexpr double kLn2 = 0.69314718055994530942;
constexpr double kSqrtTwo = 1.41421356237309504880;
constexpr std::uint64_t kExponentMask = 0x7ff0000000000000ull;
constexpr int kExponentShift = 52;
constexpr int kExponentBias = 1023;
// ln m = 2 atanh(s) = 2 (s + s^3 / 3 + s^5 / 5 + ...) with s = (m - 1) / (m + 1)
// and m in [sqrt(1/2), sqrt(2)), so s^2 <= 0.0295: the terms to s^23 leave
// less than 1e-17.
constexpr int kAtanhTerms = 12;
// e^r for |r| <= ln(2) / 2 from the Taylor series to r^14 (error < 1e-18).
constexpr int kExpTerms = 14;

// 1 / (2k + 1) and 1 / n!, each rounded once by the compiler.
template <int N>
struct Coefficients {
    double at[N];
    constexpr double operator[](int i) const { return at[i]; }
};

constexpr Coefficients<kAtanhTerms> atanh_coefficients() {
    Coefficients<kAtanhTerms> c{};
    for (int k = 0; k < kAtanhTerms; ++k) c.at[k] = 1.0 / double(2 * k + 1);
    return c;
}

constexpr Coefficients<kExpTerms + 1> exp_coefficients() {
    Coefficients<kExpTerms + 1> c{};
    double factorial = 1.0;  // exact: 14! < 2^53
    for (int n = 0; n <= kExpTerms; ++n) {
        if (n > 0) factorial *= double(n);
        c.at[n] = 1.0 / factorial;
    }
    return c;
}

constexpr Coefficients<kAtanhTerms> kAtanhCoefficients = atanh_coefficients();
constexpr Coefficients<kExpTerms + 1> kExpCoefficients = exp_coefficients();

// Past these, a float result is infinity or rounds to zero.
constexpr double kLargestExponent = 89.0;
constexpr double kSmallestExponent = -104.0;

double double_from_bits(std::uint64_t bits) {
    double value;
    std::memcpy(&value, &bits, sizeof value);
    return value;
}

// Natural logarithm of a positive finite double.
double natural_log(double x) {
    std::uint64_t bits;
    std::memcpy(&bits, &x, sizeof bits);
    int exponent = int((bits & kExponentMask) >> kExponentShift) - kExponentBias;
    double m = double_from_bits((bits & ~kExponentMask) | (std::uint64_t(kExponentBias) << kExponentShift));
    if (m >= kSqrtTwo) {
        m = m * 0.5;
        exponent += 1;
    }
    const double s = (m - 1.0) / (m + 1.0);
    const double s2 = s * s;
    double series = 0.0;
    for (int k = kAtanhTerms - 1; k >= 0; --k) series = series * s2 + kAtanhCoefficients[k];
    return double(exponent) * kLn2 + 2.0 * s * series;
}

// e^t for kSmallestExponent <= t <= kLargestExponent: t = k ln 2 + r.
double natural_exp(double t) {
    const double scaled = t / kLn2;
    const int k = int(scaled < 0.0 ? scaled - 0.5 : scaled + 0.5);
    const double r = t - double(k) * kLn2;
    double series = 0.0;
    for (int n = kExpTerms; n >= 0; --n) series = series * r + kExpCoefficients[n];
    return series * double_from_bits(std::uint64_t(k + kExponentBias) << kExponentShift);
}

}  // namespace

float Power(float base, float exponent) {
    if (exponent == 0.0f) return 1.0f;
    if (!(base >= 0.0f) || exponent != exponent) return std::numeric_limits<float>::quiet_NaN();
    if (base == 0.0f) return exponent > 0.0f ? 0.0f : kInfinity;
    if (base == kInfinity) return exponent > 0.0f ? kInfinity : 0.0f;
    const double t = double(exponent) * natural_log(double(base));
    if (t > kLargestExponent) return kInfinity;
    if (t < kSmallestExponent) return 0.0f;
    return float(natural_exp(t));
}

Matrix3 InverseMatrix3(const Matrix3& m) {
    const float det = m(0, 0) * (m(1, 1) * m(2, 2) - m(1, 2) * m(2, 1)) -
                      m(0, 1) * (m(1, 0) * m(2, 2) - m(1, 2) * m(2, 0)) +
                      m(0, 2) * (m(1, 0) * m(2, 1) - m(1, 1) * m(2, 0));
    if (det == 0.0f) return Matrix3::identity();
    const float r = 1.0f / det;
    Matrix3 inv;
    inv(0, 0) = (m(1, 1) * m(2, 2) - m(1, 2) * m(2, 1)) * r;
    inv(0, 1) = (m(0, 2) * m(2, 1) - m(0, 1) * m(2, 2)) * r;
    inv(0, 2) = (m(0, 1) * m(1, 2) - m(0, 2) * m(1, 1)) * r;
    inv(1, 0) = (m(1, 2) * m(2, 0) - m(1, 0) * m(2, 2)) * r;
    inv(1, 1) = (m(0, 0) * m(2, 2) - m(0, 2) * m(2, 0)) * r;
    inv(1, 2) = (m(0, 2) * m(1, 0) - m(0, 0) * m(1, 2)) * r;
    inv(2, 0) = (m(1, 0) * m(2, 1) - m(1, 1) * m(2, 0)) * r;
    inv(2, 1) = (m(0, 1) * m(2, 0) - m(0, 0) * m(2, 1)) * r;
    inv(2, 2) = (m(0, 0) * m(1, 1) - m(0, 1) * m(1, 0)) * r;
    return inv;
}

}  // namespace VantorGen
