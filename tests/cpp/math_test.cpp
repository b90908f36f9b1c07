#include "core/math.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstdint>
#include <limits>

namespace VantorGen {
namespace {

struct PowerCase {
    float base, exponent, expected;
};

// The exact results and powf's own conventions at zero and infinity, and
// bits that every machine gives for results that are not exact.
TEST(Power, GivesFixedBits) {
    const PowerCase cases[] = {
        {4.0f, 0.5f, 2.0f},
        {2.0f, 10.0f, 1024.0f},
        {0.25f, 3.0f, 0x1p-6f},
        {0.7f, 1.0f, 0.7f},
        {0.5f, 2.4f, 0x1.8405fep-3f},
        {0.8f, 0.41666666f, 0x1.d28ac4p-1f},
        {0.9f, 37.0f, 0x1.4c31c6p-6f},
        {3.0f, 0.5f, 0x1.bb67aep+0f},
        {0.0f, 5.0f, 0.0f},
        {0.0f, 0.0f, 1.0f},
        {0.0f, -1.0f, kInfinity},
        {kInfinity, 2.0f, kInfinity},
        {kInfinity, -2.0f, 0.0f},
        {0.5f, 200.0f, 0.0f},   // below the smallest float
        {2.0f, 200.0f, kInfinity},
    };
    for (const PowerCase& c : cases) {
        SCOPED_TRACE(testing::Message() << c.base << " ^ " << c.exponent);
        EXPECT_EQ(float_bits(Power(c.base, c.exponent)), float_bits(c.expected));
    }
}

TEST(Power, NanForANegativeOrNanOperand) {
    EXPECT_TRUE(std::isnan(Power(-2.0f, 2.0f)));
    EXPECT_TRUE(std::isnan(Power(std::numeric_limits<float>::quiet_NaN(), 2.0f)));
    EXPECT_TRUE(std::isnan(Power(2.0f, std::numeric_limits<float>::quiet_NaN())));
}

// Against the double-precision library power rounded once to float: at most
// one unit in the last place apart (there only where the exact power lies
// almost on a halfway point), over bases from 2^-31 to 1.
TEST(Power, IsWithinALastBitOfTheExactPower) {
    const float exponents[] = {0.41666666f, 2.4f, 5.0f, 12.5f, 100.0f};
    for (float e : exponents) {
        for (std::uint32_t b = 0x30000000u; b <= 0x3f800000u; b += 4099u) {
            const float base = float_from_bits(b);
            const float exact = float(std::pow(double(base), double(e)));
            const std::int64_t apart = std::int64_t(float_bits(Power(base, e))) - std::int64_t(float_bits(exact));
            ASSERT_LE(apart * apart, 1) << base << " ^ " << e;
        }
    }
}

}  // namespace
}  // namespace VantorGen
