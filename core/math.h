// Small fixed-size vector and matrix types of the renderer core.
//
// Every sum is written out in the order the results depend on: sprites must be
// bit-identical, and the build forbids contraction into fused multiply-adds.
#pragma once

#include <cmath>
#include <cstdint>
#include <cstring>
#include <limits>

namespace VantorGen {

constexpr float kInfinity = std::numeric_limits<float>::infinity();

// The exact bits of a float and back (hash seeds, tables keyed by bit pattern).
inline std::uint32_t float_bits(float value) {
    std::uint32_t bits;
    std::memcpy(&bits, &value, sizeof bits);
    return bits;
}

inline float float_from_bits(std::uint32_t bits) {
    float value;
    std::memcpy(&value, &bits, sizeof value);
    return value;
}

struct Vector2 {
    float u = 0.0f;
    float v = 0.0f;
};

struct Vector3 {
    float x = 0.0f;
    float y = 0.0f;
    float z = 0.0f;
};

// Nine floats in row-major order, applied to column vectors: element (r, c)
// is m[3 * r + c].
struct Matrix3 {
    float m[9] = {0, 0, 0, 0, 0, 0, 0, 0, 0};

    float operator()(int row, int column) const { return m[3 * row + column]; }
    float& operator()(int row, int column) { return m[3 * row + column]; }

    static Matrix3 identity() {
        Matrix3 result;
        result.m[0] = result.m[4] = result.m[8] = 1.0f;
        return result;
    }
};

inline Vector3 operator+(Vector3 a, Vector3 b) { return {a.x + b.x, a.y + b.y, a.z + b.z}; }
inline Vector3 operator-(Vector3 a, Vector3 b) { return {a.x - b.x, a.y - b.y, a.z - b.z}; }
inline Vector3 operator-(Vector3 a) { return {-a.x, -a.y, -a.z}; }
inline Vector3 operator*(Vector3 a, float s) { return {a.x * s, a.y * s, a.z * s}; }
inline Vector3 operator*(float s, Vector3 a) { return {s * a.x, s * a.y, s * a.z}; }
inline Vector3& operator+=(Vector3& a, Vector3 b) {
    a = a + b;
    return a;
}

inline float dot(Vector3 a, Vector3 b) { return a.x * b.x + a.y * b.y + a.z * b.z; }

inline Vector3 cross(Vector3 a, Vector3 b) {
    return {a.y * b.z - a.z * b.y, a.z * b.x - a.x * b.z, a.x * b.y - a.y * b.x};
}

// sqrt((x² + y²) + z²)
inline float length(Vector3 a) { return std::sqrt((a.x * a.x + a.y * a.y) + a.z * a.z); }

// a / |a| as a * (1 / |a|); a zero vector stays zero.
inline Vector3 normalized_or_zero(Vector3 a) {
    const float len = length(a);
    if (len == 0.0f) return {0.0f, 0.0f, 0.0f};
    const float r = 1.0f / len;
    return {a.x * r, a.y * r, a.z * r};
}

inline Vector3 operator*(const Matrix3& m, Vector3 p) {
    return {m.m[0] * p.x + m.m[1] * p.y + m.m[2] * p.z,
            m.m[3] * p.x + m.m[4] * p.y + m.m[5] * p.z,
            m.m[6] * p.x + m.m[7] * p.y + m.m[8] * p.z};
}

inline Matrix3 operator*(const Matrix3& a, const Matrix3& b) {
    Matrix3 result;
    for (int i = 0; i < 3; ++i)
        for (int j = 0; j < 3; ++j)
            result(i, j) = a(i, 0) * b(0, j) + a(i, 1) * b(1, j) + a(i, 2) * b(2, j);
    return result;
}

// Adjugate over determinant; a determinant of exactly zero gives the identity.
Matrix3 InverseMatrix3(const Matrix3& m);

// base raised to exponent for base >= 0, from the four basic operations in a
// fixed order rather than the maths library, whose powf rounds differently
// between CPUs: worked in double precision to well under a float's last bit,
// then rounded once. Zero and infinity follow powf; a negative base or NaN
// gives NaN.
float Power(float base, float exponent);

}  // namespace VantorGen
