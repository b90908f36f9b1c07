/*
 * Checks how one screen sample is shaded: light terms, shadow rays, textures, masking and ambient
 * occlusion, plus the hash that seeds the occlusion rays. The scene tests fill a TestScene with
 * quads, call finalize, and only then trace. Most of them go through shade_at, which returns the
 * sample that ShadeSample filled in. Expected values are worked out by hand from the quad at z =
 * 10 and the lights, so materials switch occlusion off with MATERIAL_NO_AO unless occlusion is
 * what is being tested.
 */
#include "core/render/shading.h"

#include <gtest/gtest.h>

#include <cmath>
#include <ostream>
#include <set>
#include <string>
#include <vector>

#include "core/render/sampling.h"
#include "tests/cpp/screen_space_scenes.h"

namespace VantorGen {
namespace {

using namespace screen_space_scenes;

// The three channels differ and double from one to the next, so a swapped or dropped channel shows
// up in the comparison.
const Vector3 kBase{0.2f, 0.4f, 0.8f};

// Shades the sample at screen (x, y); rays run from (x, y, 0) along +z, so
// model space is screen space and the viewer looks along +z.
PixelSample shade_at(const TestScene& t, float x, float y, const std::vector<Light>& lights = {},
                     bool* hit = nullptr) {
    // Depth starts at infinity, so a surface at a finite distance is nearer, and a miss can be
    // recognised by the infinity still being there.
    PixelSample sample;
    sample.depth = kInf;
    const bool found = ShadeSample(t.scene(), x, y, Matrix3::identity(), 0.0f, lights, sample);
    if (hit) *hit = found;
    return sample;
}

// Compares with a small tolerance, since light terms go through float products and powers. Tests
// that expect a colour to pass through untouched use EXPECT_EQ instead.
void expect_color(const PixelSample& s, Vector3 expected, const std::string& what) {
    EXPECT_NEAR(s.color.x, expected.x, 1e-6f) << what;
    EXPECT_NEAR(s.color.y, expected.y, 1e-6f) << what;
    EXPECT_NEAR(s.color.z, expected.z, 1e-6f) << what;
}

// Shadow comes last here although it is the second field of Light, so that callers can leave it
// out and get a light that casts no shadow ray.
Light light(std::uint16_t type, Vector3 direction, float intensity, std::uint16_t shadow = 0) {
    return {type, shadow, direction, intensity};
}

// Zero hashes to zero, so a position of (0, 0, 0) yields seed 0. The formula test below includes
// that position for this reason.
TEST(Hash32, MixesAsSpecified) {
    EXPECT_EQ(Hash32(0), 0u);
    EXPECT_EQ(Hash32(1), 0x042741d6u);
    EXPECT_EQ(Hash32(0xdeadbeefu), 0x0921725eu);
    EXPECT_EQ(Hash32(0x3f800000u), 0x2cac265du);
}

TEST(ShadeSample, NoLightsGivesExactlyTheAmbientColour) {
    TestScene t;
    // The quad spans 0 to 4 in x and y, so the sample at (1, 1) lies inside it. The first colour
    // is the ambient one and the second the colour that lights scale. With no light, the second
    // must not appear in the result.
    t.add(facing_quad(0, 0, 4, 4, 10, flat_material(MATERIAL_NO_AO, kRegion, {0.1f, 0.1f, 0.1f}, kBase)));
    t.finalize();
    bool hit = false;
    const PixelSample s = shade_at(t, 1, 1, {}, &hit);
    EXPECT_TRUE(hit);
    EXPECT_EQ(s.color.x, 0.1f);
    EXPECT_EQ(s.color.y, 0.1f);
    EXPECT_EQ(s.color.z, 0.1f);
    EXPECT_FLOAT_EQ(s.depth, 10);
    EXPECT_FLOAT_EQ(s.front_depth, 10);
    EXPECT_EQ(s.flags, MATERIAL_NO_AO);
    EXPECT_EQ(s.region, kRegion);
}

TEST(ShadeSample, MissKeepsTheInitialSampleButTheFrontDepth) {
    TestScene t;
    t.add(facing_quad(0, 0, 4, 4, 10, flat_material(MATERIAL_NO_AO, kRegion)));
    t.finalize();
    bool hit = true;
    // (8, 8) lies outside the 4 by 4 quad. The flag starts as true, so reading false proves that
    // the call reported the miss.
    const PixelSample s = shade_at(t, 8, 8, {}, &hit);
    EXPECT_FALSE(hit);
    EXPECT_EQ(s.front_depth, kInf);
    EXPECT_EQ(s.depth, kInf);
    EXPECT_EQ(s.region, kEmptyRegion);
    EXPECT_EQ(s.flags, 0);
    EXPECT_EQ(s.color.x, 0);
}

TEST(ShadeSample, MaskedSurfacesAreEmptyBlackWithTheMaskBit) {
    const std::vector<Light> lights = {light(LIGHT_HEMI, {0, 0, -1}, 1)};
    // A surface can be masked by its mesh flag or by its material bit. The first pass leaves
    // MATERIAL_IS_MASK out of the material, yet the sample must carry that bit in both passes,
    // next to the material's own MATERIAL_NO_BLEED.
    for (bool mesh_mask : {true, false}) {
        TestScene t;
        const std::uint16_t flags = mesh_mask ? MATERIAL_NO_BLEED : (MATERIAL_IS_MASK | MATERIAL_NO_BLEED);
        t.add(facing_quad(0, 0, 4, 4, 10, flat_material(flags, kRegion, {0.5f, 0.5f, 0.5f}, kBase)),
              mesh_mask ? MESH_MASK : MESH_NONE);
        t.finalize();
        const PixelSample s = shade_at(t, 1, 1, lights);
        EXPECT_EQ(s.color.x, 0) << mesh_mask;
        EXPECT_EQ(s.region, kEmptyRegion);
        EXPECT_EQ(s.flags, MATERIAL_IS_MASK | MATERIAL_NO_BLEED);
        EXPECT_FLOAT_EQ(s.depth, 10);
        // A mask reports front depth 0 although the surface is at 10, while depth keeps the real
        // distance.
        EXPECT_EQ(s.front_depth, 0);
    }
}

struct LightCase {
    const char* name;
    std::vector<Light> lights;
    Vector3 expected;
};

// GoogleTest finds this function by its name and prints the case's name in failures instead of the
// raw bytes of the struct.
void PrintTo(const LightCase& c, std::ostream* os) { *os << c.name; }

// Holds no state of its own. Each case builds its scene anew in the test body.
class Lighting : public testing::TestWithParam<LightCase> {};

// A surface facing the viewer: normal (0, 0, -1), the view vector too.
TEST_P(Lighting, AddsEachLightsTerm) {
    const LightCase& c = GetParam();
    TestScene t;
    // Ambient is zero, so the result is the sum of the light terms alone.
    Material m = flat_material(MATERIAL_NO_AO, kRegion, {0, 0, 0}, kBase);
    m.specular_exponent = 8;
    m.specular_color = {1, 0.5f, 0.25f};
    t.add(facing_quad(0, 0, 4, 4, 10, m));
    t.finalize();
    expect_color(shade_at(t, 1.3f, 2.1f, c.lights), c.expected, c.name);
}

// With d the dot product of normal and light direction, a hemi light adds colour * (d + 1) *
// intensity / 2: sideways, d = 0 and intensity 2 give exactly kBase. A diffuse light adds colour *
// d * intensity, and nothing when d is negative, as with -0.8 in diffuse_behind. Directions are
// used at their given length, so (0, 0, -2) doubles the result. The lambda turns the case names
// into parts of the test names, so they must stay unique.
INSTANTIATE_TEST_SUITE_P(
    Cases, Lighting,
    testing::Values(
        LightCase{"hemi_along_normal", {light(LIGHT_HEMI, {0, 0, -1}, 1)}, kBase},
        LightCase{"hemi_against_normal", {light(LIGHT_HEMI, {0, 0, 1}, 1)}, {0, 0, 0}},
        LightCase{"hemi_sideways", {light(LIGHT_HEMI, {1, 0, 0}, 2)}, kBase},
        LightCase{"diffuse_along_normal", {light(LIGHT_DIFFUSE, {0, 0, -1}, 0.5f)}, kBase * 0.5f},
        LightCase{"diffuse_unnormalised", {light(LIGHT_DIFFUSE, {0, 0, -2}, 1)}, kBase * 2.0f},
        LightCase{"diffuse_behind", {light(LIGHT_DIFFUSE, {0, 0.6f, 0.8f}, 1)}, {0, 0, 0}},
        LightCase{"specular_mirror", {light(LIGHT_SPECULAR, {0, 0, -1}, 0.5f)}, {0.5f, 0.25f, 0.125f}},
        LightCase{"type_7_is_specular", {light(7, {0, 0, -1}, 0.5f)}, {0.5f, 0.25f, 0.125f}},
        // Mirror direction at 60 degrees from the view vector: 0.5^8.
        LightCase{"specular_off_mirror",
                  {light(LIGHT_SPECULAR, {0, std::sqrt(3.0f) / 2, -0.5f}, 1)},
                  Vector3{1, 0.5f, 0.25f} * std::pow(0.5f, 8.0f)},
        LightCase{"specular_behind", {light(LIGHT_SPECULAR, {0, 0, 1}, 1)}, {0, 0, 0}},
        LightCase{"lights_add_up",
                  {light(LIGHT_HEMI, {0, 0, -1}, 1), light(LIGHT_DIFFUSE, {0, 0, -1}, 1),
                   light(LIGHT_SPECULAR, {0, 0, -1}, 1)},
                  kBase * 2.0f + Vector3{1, 0.5f, 0.25f}}),
    [](const testing::TestParamInfo<LightCase>& info) { return std::string(info.param.name); });

TEST(ShadeSample, SpecularExponentZeroLightsEveryDirection) {
    TestScene t;
    Material m = flat_material(MATERIAL_NO_AO, kRegion);
    m.specular_color = {0.25f, 0.5f, 1};
    t.add(facing_quad(0, 0, 4, 4, 10, m));
    t.finalize();
    // The light comes from behind, so its specular base is clamped to 0. With exponent 8 that
    // gives 0, as in specular_behind, but with exponent 0 the factor is 1 and the result is
    // specular_color times the intensity 2.
    expect_color(shade_at(t, 1, 1, {light(LIGHT_SPECULAR, {0, 0, 1}, 2)}), {0.5f, 1, 2}, "0 to the power 0 is 1");
}

TEST(ShadeSample, ShadowRaysAreBlockedOnlyByFacesTurnedTowardThem) {
    // The shadow ray runs toward the viewer (-z) through a ghost between the
    // surface and the light: blocked when the ghost's normal faces +z.
    const Material lit = flat_material(MATERIAL_NO_AO, kRegion, {0.1f, 0.1f, 0.1f}, kBase);
    // The ghost has another region than the lit surface. It stands at z = 5, in front of the
    // surface at z = 10, and reaches past the quad on each side, so the shadow ray from (1, 1, 10)
    // must cross its plane.
    const Material ghost = flat_material(MATERIAL_NO_AO, 1);
    const struct {
        const char* name;
        bool ghost_faces_light_ray;
        std::uint16_t shadow;
        Vector3 expected;
    } cases[] = {
        {"front_face_blocks", true, 1, {0.1f, 0.1f, 0.1f}},
        {"back_face_passes", false, 1, kBase + Vector3{0.1f, 0.1f, 0.1f}},
        {"no_shadow_ray", true, 0, kBase + Vector3{0.1f, 0.1f, 0.1f}},
    };
    for (const auto& c : cases) {
        TestScene t;
        t.add(facing_quad(0, 0, 4, 4, 10, lit));
        // backward_quad has normal +z and facing_quad normal -z. MESH_GHOST lets the view ray pass
        // through to the surface. Without it the sample would show the quad at z = 5.
        t.add(c.ghost_faces_light_ray ? backward_quad(-1, -1, 5, 5, 5, ghost) : facing_quad(-1, -1, 5, 5, 5, ghost),
              MESH_GHOST);
        t.finalize();
        // The light shines straight along the normal with intensity 1, so an unblocked sample is
        // ambient plus the whole of kBase, and a blocked one is ambient alone.
        expect_color(shade_at(t, 1, 1, {light(LIGHT_DIFFUSE, {0, 0, -1}, 1, c.shadow)}), c.expected, c.name);
    }
}

TEST(ShadeSample, ShadowRayTheTracerCannotTakeIsNotBlocked) {
    // A light direction beyond the tracer's range: its shadow ray is skipped
    // like one that escapes, and the light still shines.
    TestScene t;
    t.add(facing_quad(0, 0, 4, 4, 10, flat_material(MATERIAL_NO_AO, kRegion, {}, kBase)));
    t.add(backward_quad(-1, -1, 5, 5, 5, flat_material(0, 1)), MESH_GHOST);
    t.finalize();
    // The same ghost lies on both rays. Only the length of the direction differs, so the second
    // check proves that the first result comes from the range and not from a gap in the geometry.
    EXPECT_FALSE(IsOccluded(t.scene(), {1, 1, 10}, {0, 0, -1e30f}));
    EXPECT_TRUE(IsOccluded(t.scene(), {1, 1, 10}, {0, 0, -1000}));
    // The tiny intensity cancels the huge direction: (1e30 + 1) * 1e-30 / 2 is 0.5, which keeps
    // the result finite and comparable.
    const PixelSample s = shade_at(t, 1, 1, {light(LIGHT_HEMI, {0, 0, -1e30f}, 1e-30f, 1)});
    EXPECT_NEAR(s.color.y, kBase.y * 0.5f, 1e-6f);  // (d + 1) * intensity / 2 with d = 1e30
}

TEST(ShadeSample, RemappableSurfacesUseTheirBrightestChannelAsGrey) {
    const std::vector<Light> lights = {light(LIGHT_HEMI, {0, 0, -1}, 1)};
    // The largest channel is the middle one, and the mean is 0.4, so taking the first channel, the
    // last one or an average would not give 0.6.
    const Vector3 texel[1] = {{0.2f, 0.6f, 0.4f}};
    for (bool textured : {false, true}) {
        TestScene t;
        Material m = flat_material(MATERIAL_NO_AO | MATERIAL_IS_REMAPPABLE, kRegion);
        if (textured) {
            m.flags |= MATERIAL_HAS_TEXTURE;
            // With a single texel, any coordinate reads the same colour, so this case does not
            // depend on the quad's texture coordinates.
            m.texture = {1, 1, texel, 1};
        } else {
            m.color = texel[0];
        }
        t.add(facing_quad(0, 0, 4, 4, 10, m));
        t.finalize();
        expect_color(shade_at(t, 1, 1, lights), {0.6f, 0.6f, 0.6f}, textured ? "textured" : "flat");
    }
}

TEST(ShadeSample, TexturedSurfaceSamplesAtTheInterpolatedCoordinate) {
    // On this quad s grows with y and t with x, both from 0 to 1 over 4 units.
    const Vector3 texels[4] = {{1, 0, 0}, {0, 1, 0}, {0, 0, 1}, {1, 1, 0}};
    TestScene t;
    // The flat colour is a grey that is none of the texels, so a lookup that fell back to it would
    // be noticed.
    Material m = flat_material(MATERIAL_NO_AO | MATERIAL_HAS_TEXTURE, kRegion, {0, 0, 0}, {0.5f, 0.5f, 0.5f});
    m.texture = {2, 2, texels, 4};
    t.add(facing_quad(0, 0, 4, 4, 10, m));
    t.finalize();
    const std::vector<Light> lights = {light(LIGHT_HEMI, {0, 0, -1}, 1)};
    // Each point is the centre of a quarter of the quad. At (1, 3), s = 0.75 selects column 1 and
    // t = 0.25 row 0, which is texel 0 * 2 + 1 = 1. Swapping s and t would exchange texels 1 and
    // 2.
    const struct {
        float x, y;
        int texel;
    } cases[] = {{1, 1, 0}, {1, 3, 1}, {3, 1, 2}, {3, 3, 3}};
    for (const auto& c : cases)
        expect_color(shade_at(t, c.x, c.y, lights), texels[c.texel], std::to_string(c.texel));
}

TEST(SampleTexture, RepeatsAndPicksTheNearestTexel) {
    // Texel (column x, row y) of a 4 x 3 texture holds (x, y, 0).
    std::vector<Vector3> texels;
    // Rows are stored one after another with x running fastest, so texel (x, y) is at index y * 4
    // + x.
    for (int y = 0; y < 3; ++y)
        for (int x = 0; x < 4; ++x) texels.push_back({float(x), float(y), 0});
    const Texture texture{4, 3, texels.data(), texels.size()};
    // Coordinates wrap by their fraction: s = 1.25 becomes 0.25 and 0.25 * 4 is column 1, while t
    // = -0.25 becomes 0.75 and 0.75 * 3 = 2.25 is row 2. The fraction of -1e-9 rounds to 1.0 in
    // float, which would be column 4 of 4, so column 0 is expected. NaN and infinities also select
    // index 0, each axis on its own.
    const struct {
        float s, t;
        float x, y;
    } cases[] = {
        {0, 0, 0, 0},          {0.25f, 0.75f, 1, 2}, {1.25f, -0.25f, 1, 2}, {0.99f, 0.99f, 3, 2},
        {-0.01f, 0.5f, 3, 1},  {3.0f, -2.0f, 0, 0},  {-1e-9f, 0, 0, 0},     {kNaN, 0.5f, 0, 1},
        {0.5f, kInf, 2, 0},    {-kInf, kNaN, 0, 0},
    };
    for (const auto& c : cases) {
        const Vector3 v = SampleTexture(texture, c.s, c.t);
        EXPECT_EQ(v.x, c.x) << c.s << ", " << c.t;
        EXPECT_EQ(v.y, c.y) << c.s << ", " << c.t;
    }
}

TEST(SampleTexture, TextureWithoutTexelsIsBlack) {
    const Vector3 one[1] = {{1, 1, 1}};
    // The texel pointer is valid in all three, so a null check would not be enough: zero width,
    // zero height and a zero texel count must each be caught.
    for (const Texture& empty : {Texture{0, 1, one, 1}, Texture{1, 0, one, 1}, Texture{1, 1, one, 0}}) {
        const Vector3 v = SampleTexture(empty, 0.5f, 0.5f);
        EXPECT_EQ(v.x, 0);
        EXPECT_EQ(v.y, 0);
        EXPECT_EQ(v.z, 0);
    }
}

TEST(AmbientOcclusionDirections, StratifiedOverTheHemisphere) {
    const Vector3 n{0, 0, 1};  // tangent (0, -1, 0), bitangent (1, 0, 0)
    // The 32 directions are 8 azimuth sectors of 4 elevation bands each, with band j of sector i
    // at index i * 4 + j.
    const auto directions = AmbientOcclusionDirections({1.5f, -2.25f, 10}, n);
    for (int i = 0; i < 8; ++i) {
        for (int j = 0; j < 4; ++j) {
            const Vector3 d = directions[i * 4 + j];
            EXPECT_NEAR(length(d), 1.0f, 1e-5f);
            const float planar = std::sqrt(d.x * d.x + d.y * d.y);  // cos of the elevation
            EXPECT_GT(d.z, 0.0f);
            // Band j covers one quarter of the planar length, starting from the horizon: j = 0
            // lies between 0.75 and 1, j = 3 between 0 and 0.25.
            EXPECT_LE(planar, 1.0f - j * 0.25f + 1e-5f) << i << "," << j;
            EXPECT_GE(planar, 1.0f - (j + 1) * 0.25f - 1e-5f) << i << "," << j;
            // The angle is measured from the bitangent +x towards the tangent -y, hence the
            // negated y. atan2 returns negative angles for the upper half of the circle, which are
            // shifted by 2 pi so that sectors 4 to 7 compare correctly.
            float azimuth = std::atan2(-d.y, d.x);
            if (azimuth < 0) azimuth += 6.2831855f;
            EXPECT_GE(azimuth, i * 0.7853982f - 1e-5f) << i << "," << j;
            EXPECT_LE(azimuth, (i + 1) * 0.7853982f + 1e-5f) << i << "," << j;
        }
    }
}

// The directions follow their formula, worked out here in double precision,
// to within a float step: cos(phi) cos(theta) B + sin(phi) cos(theta) T +
// sin(theta) N with phi = 2 pi (i + r1) / 8 and cos(theta) = 1 - (j + r2) / 4.
TEST(AmbientOcclusionDirections, FollowTheirFormulaToFloatPrecision) {
    const Vector3 n{0, 0, 1};  // tangent (0, -1, 0), bitangent (1, 0, 0)
    // At the origin the seed is 0, so for i = j = 0 both random numbers are 0 and the direction is
    // (1, 0, 0), exactly on the horizon.
    for (const Vector3 position : {Vector3{1.5f, -2.25f, 10}, Vector3{-7, 0.125f, 3}, Vector3{0, 0, 0}}) {
        const auto directions = AmbientOcclusionDirections(position, n);
        // The coordinates are chained through the hash by their bit patterns, so their order
        // matters and the smallest change in one of them changes the seed.
        const std::uint32_t seed =
            Hash32(Hash32(Hash32(float_bits(position.x)) ^ float_bits(position.y)) ^ float_bits(position.z));
        for (std::uint32_t i = 0; i < 8; ++i) {
            for (std::uint32_t j = 0; j < 4; ++j) {
                const std::uint32_t h1 = Hash32((j * 19349663u) ^ (i * 73856093u) ^ seed);
                // The upper 24 bits, scaled by 2^-24, give a number in [0, 1) that a float holds
                // exactly. The second number hashes h1 again instead of mixing i, j and seed a
                // second time.
                const double in_sector = std::ldexp(double(h1 >> 8), -24);
                const double in_band = std::ldexp(double(Hash32(h1) >> 8), -24);
                const double phi = (i + in_sector) * (std::acos(-1.0) / 4);
                const double cos_theta = 1 - (j + in_band) / 4;
                const double sin_theta = std::sqrt(1 - cos_theta * cos_theta);
                const Vector3 d = directions[i * 4 + j];
                EXPECT_NEAR(d.x, std::cos(phi) * cos_theta, 3e-7) << i << "," << j;
                EXPECT_NEAR(d.y, -std::sin(phi) * cos_theta, 3e-7) << i << "," << j;
                EXPECT_NEAR(d.z, sin_theta, 3e-7) << i << "," << j;
            }
        }
    }
}

TEST(AmbientOcclusionDirections, PureFunctionOfPositionAndNormal) {
    const Vector3 n = normalized_or_zero({0.6f, -0.3f, 0.2f});  // |nx| > |ny| takes the other tangent
    const auto a = AmbientOcclusionDirections({1, 2, 3}, n);
    const auto b = AmbientOcclusionDirections({1, 2, 3}, n);
    // Only the last bit of z changes here, the smallest move a float allows.
    const auto moved = AmbientOcclusionDirections({1, 2, std::nextafter(3.0f, 4.0f)}, n);
    int differing = 0;
    for (int k = 0; k < kAmbientOcclusionRays; ++k) {
        EXPECT_EQ(a[k].x, b[k].x);
        EXPECT_EQ(a[k].y, b[k].y);
        EXPECT_EQ(a[k].z, b[k].z);
        EXPECT_GT(dot(a[k], n), 0.0f);
        // Counts changes in x alone. More than half of the 32 directions must differ, which leaves
        // room for a few that happen to agree.
        if (a[k].x != moved[k].x) ++differing;
    }
    EXPECT_GT(differing, 16);  // one bit of the position reseeds the sequence
}

// A room around the floor [-10, 10]^2 at z = 10 whose every face is turned
// inward; its front wall at z = 5 is a ghost, so view rays reach the floor.
void add_closed_room(TestScene& t, const Material& floor) {
    const Material wall = flat_material(MATERIAL_NO_AO, 1);
    // add_quad takes a corner and two edges, and the normal is the first edge crossed with the
    // second: (0, 20, 0) x (0, 0, 5) points to +x. Occlusion rays are stopped only by faces turned
    // towards them, so swapping two edges would open that wall.
    MeshData room;
    room.materials.push_back(wall);
    room.add_quad({-10, -10, 5}, {0, 20, 0}, {0, 0, 5});   // x = -10, normal +x
    room.add_quad({10, -10, 5}, {0, 0, 5}, {0, 20, 0});    // x = +10, normal -x
    room.add_quad({-10, -10, 5}, {0, 0, 5}, {20, 0, 0});   // y = -10, normal +y
    room.add_quad({-10, 10, 5}, {20, 0, 0}, {0, 0, 5});    // y = +10, normal -y
    t.add(std::move(room));
    t.add(facing_quad(-10, -10, 10, 10, 10, floor));
    t.add(backward_quad(-10, -10, 10, 10, 5, wall), MESH_GHOST);  // normal +z
}

TEST(AmbientOcclusion, EnclosedPointIsBlackAndOpenPointKeepsItsColour) {
    // Flags are 0, so occlusion applies. Without lights the colour is the ambient 0.5 times the
    // occlusion factor.
    const Material floor = flat_material(0, kRegion, {0.5f, 0.5f, 0.5f});
    {
        TestScene t;
        add_closed_room(t, floor);
        t.finalize();
        // Exactly 0 means that all rays were blocked. One ray slipping through an edge of the room
        // would already raise the factor.
        EXPECT_EQ(AmbientOcclusion(t.scene(), {0.3f, -1.7f, 10}, {0, 0, -1}), 0.0f);
        const PixelSample s = shade_at(t, 0.3f, -1.7f);
        EXPECT_EQ(s.color.x, 0.0f);
        // The floor turns black through occlusion but keeps its region, unlike a mask, which is
        // black and empty.
        EXPECT_EQ(s.region, kRegion);
    }
    {
        TestScene t;
        t.add(facing_quad(-10, -10, 10, 10, 10, floor));
        t.finalize();
        EXPECT_EQ(AmbientOcclusion(t.scene(), {0.3f, -1.7f, 10}, {0, 0, -1}), 1.0f);
        EXPECT_EQ(shade_at(t, 0.3f, -1.7f).color.x, 0.5f);
    }
}

TEST(AmbientOcclusion, WallOverHalfTheSkyDarkensPartly) {
    TestScene t;
    t.add(facing_quad(-10, -10, 10, 10, 10, flat_material(0, kRegion, {1, 1, 1})));
    // The wall hangs one unit in front of the floor and starts at x = 0, next to the sampled x =
    // 0.01, so it hides roughly the rays that lean towards +x. The wide bounds allow for the
    // random spread of the rays.
    t.add(backward_quad(0, -1000, 1000, 1000, 9, flat_material(0, 1)), MESH_GHOST);
    t.finalize();
    SurfaceHit hit{};
    // The position is traced along the same ray that shade_at uses, not written by hand. The
    // directions are seeded by the bits of the position, so a slightly different point could give
    // another factor and break the exact comparison below.
    ASSERT_TRUE(TraceSurface(t.scene(), {0.01f, 0.5f, 0}, {0, 0, 1}, hit));
    const float a = AmbientOcclusion(t.scene(), hit.position, hit.normal);
    EXPECT_GT(a, 0.25f);
    EXPECT_LT(a, 0.75f);
    EXPECT_EQ(shade_at(t, 0.01f, 0.5f).color.x, a);  // ambient 1 times the factor
}

TEST(AmbientOcclusion, SkippedForZeroNormalsAndNoAoMaterials) {
    for (bool zero_normal : {true, false}) {
        TestScene t;
        // Each pass removes one condition for occlusion: the first has an ordinary material but
        // zero normals, the second has proper normals but MATERIAL_NO_AO.
        MeshData floor = facing_quad(-10, -10, 10, 10, 10,
                                     flat_material(zero_normal ? 0 : MATERIAL_NO_AO, kRegion, {0.5f, 0.5f, 0.5f}));
        if (zero_normal)
            for (Vector3& n : floor.normals) n = {0, 0, 0};
        t.add(std::move(floor));
        // This ghost would block almost the whole sky, so if occlusion were not skipped the colour
        // would fall far below 0.5.
        t.add(backward_quad(-1000, -1000, 1000, 1000, 9, flat_material(0, 1)), MESH_GHOST);  // covers the sky
        t.finalize();
        EXPECT_EQ(shade_at(t, 0.3f, 0.3f).color.x, 0.5f) << zero_normal;
    }
}

}  // namespace
}  // namespace VantorGen
