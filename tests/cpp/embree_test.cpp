// The adapter's occlusion batches cast by Embree itself, under kernels forced
// through the device configuration: the answers of every lane, and no access
// past the batch's own storage.
#include "core/scene/embree.h"

#include <gtest/gtest.h>
#include <sys/mman.h>
#include <unistd.h>

#include <cstddef>
#include <memory>
#include <new>
#include <string>
#include <tuple>

#include "core/scene/embree_errors.h"
#include "core/scene/embree_owner.h"
#include "core/scene/scene.h"
#include "tests/cpp/scene_builder.h"

namespace VantorGen {
namespace {

using testing_scenes::facing_quad;
using testing_scenes::flat_material;
using testing_scenes::identity_transform;
using testing_scenes::MeshData;

// Lane k's ray starts at x = k - 3.5 and runs along +z into a wall that
// spans x in [-2, 2]: lanes 2 to 5 are blocked.
constexpr float kWallHalfWidth = 2.0f;
float lane_x(unsigned lane) { return static_cast<float>(lane) - 3.5f; }

// Two pages, the second made inaccessible: a record placed so that it ends
// where the first page ends faults on any read or write past its end.
class GuardedPage {
public:
    GuardedPage() : page(static_cast<std::size_t>(sysconf(_SC_PAGESIZE))) {
        void* mapped = mmap(nullptr, 2 * page, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
        if (mapped == MAP_FAILED) throw std::bad_alloc();
        base = static_cast<std::byte*>(mapped);
        mprotect(base + page, page, PROT_NONE);
    }
    ~GuardedPage() { munmap(base, 2 * page); }
    GuardedPage(const GuardedPage&) = delete;
    GuardedPage& operator=(const GuardedPage&) = delete;

    // A new T whose last byte is the last accessible one.
    template <typename T>
    T* place_at_end() {
        static_assert(sizeof(T) % alignof(T) == 0, "the end of a page is aligned for T");
        return new (base + page - sizeof(T)) T();
    }

private:
    std::size_t page;
    std::byte* base = nullptr;
};

// A scene of the wall alone on a device running the given Embree kernel.
class WallScene {
public:
    explicit WallScene(const std::string& isa)
        : wall(facing_quad(-kWallHalfWidth, -1, kWallHalfWidth, 1, 10, flat_material(0, 0))),
          view(wall.view()),
          device(rtcNewDevice(("isa=" + isa).c_str())) {
        rtcSetDeviceErrorFunction(device, embree_error_handler, &errors);
        scene = scene_create(device, &errors);
        scene_add_model(*scene, view, VertexTransform(identity_transform()), MESH_NONE);
        scene_commit(*scene);
    }
    RTCScene handle() const { return scene->handle; }

private:
    MeshData wall;
    Mesh view;
    EmbreeErrorLog errors;
    DeviceOwner device;
    std::unique_ptr<Scene> scene;  // released before the device
};

bool cpu_runs(const std::string& isa) {
    if (isa == "sse2") return true;
    if (isa == "sse4.2") return __builtin_cpu_supports("sse4.2");
    return __builtin_cpu_supports("avx2");
}

class OcclusionBatchKernels : public ::testing::TestWithParam<std::tuple<const char*, unsigned>> {};

TEST_P(OcclusionBatchKernels, BatchEndingAtAProtectedPageAnswersEveryLane) {
    const auto [isa, count] = GetParam();
    if (!cpu_runs(isa)) GTEST_SKIP() << "this CPU does not run " << isa;
    const WallScene scene(isa);
    GuardedPage page;
    embree::OcclusionBatch& batch = *page.place_at_end<embree::OcclusionBatch>();
    for (unsigned lane = 0; lane < count; ++lane) embree::add_ray(batch, {lane_x(lane), 0, 0}, {0, 0, 1}, 1e-5f);

    embree::occluded(scene.handle(), batch);

    for (unsigned lane = 0; lane < count; ++lane)
        EXPECT_EQ(embree::blocked(batch, lane), lane >= 2 && lane <= 5) << "lane " << lane;
}

// Batches of one ray, of up to four (cast as a packet of four) and full ones.
INSTANTIATE_TEST_SUITE_P(Table, OcclusionBatchKernels,
                         ::testing::Combine(::testing::Values("sse2", "sse4.2", "avx2"), ::testing::Values(1u, 4u, 8u)));

}  // namespace
}  // namespace VantorGen
