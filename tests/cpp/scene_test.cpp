// The scene of a render pass as Embree holds it: table entries in step with
// geometry ids, what a failed upload leaves behind, everything given back at
// the end of a pass, and errors recorded while Embree releases something.
#include <gtest/gtest.h>

#include <atomic>
#include <cstdint>
#include <stdexcept>
#include <string>
#include <sys/types.h>
#include <vector>

#include "core/scene/context.h"
#include "tests/cpp/scene_builder.h"

namespace VantorGen {
namespace {

using testing_scenes::MeshData;
using testing_scenes::TestScene;

// More vertices than any Embree buffer can hold: the upload fails in Embree.
constexpr std::uint64_t kImpossibleVertexCount = std::uint64_t(1) << 40;
constexpr const char* kReleaseError = "reported while releasing";

MeshData triangle_at(float x) {
    MeshData mesh;
    mesh.materials.push_back(testing_scenes::flat_material(0, 0));
    mesh.add_triangle({x, 0, 0}, {x + 1, 0, 0}, {x, 1, 0});
    return mesh;
}

// The positions Embree holds for geometry id, as many as its mesh has.
std::vector<Vector3> embree_positions(const Scene& scene, std::uint32_t id) {
    const RTCGeometry geometry = rtcGetGeometry(scene.handle, id);
    const auto* positions = static_cast<const Vector3*>(rtcGetGeometryBufferData(geometry, RTC_BUFFER_TYPE_VERTEX, 0));
    return {positions, positions + scene.meshes[id]->vertices.count};
}

// The view of mesh with a vertex count no Embree buffer can hold.
Mesh impossible_view(const MeshData& mesh) {
    Mesh view = mesh.view();
    view.vertices.count = view.normals.count = view.uvs.count = kImpossibleVertexCount;
    return view;
}

std::vector<Vector3> mesh_positions(const Mesh& mesh) { return {mesh.vertices.data, mesh.vertices.data + mesh.vertices.count}; }

void expect_same_points(const std::vector<Vector3>& actual, const std::vector<Vector3>& expected) {
    ASSERT_EQ(actual.size(), expected.size());
    for (std::size_t i = 0; i < actual.size(); ++i) {
        EXPECT_EQ(actual[i].x, expected[i].x) << "vertex " << i;
        EXPECT_EQ(actual[i].y, expected[i].y) << "vertex " << i;
        EXPECT_EQ(actual[i].z, expected[i].z) << "vertex " << i;
    }
}

std::string runtime_error_of(TestScene& test, const Mesh& mesh) {
    try {
        context_add_model(test.context, mesh, testing_scenes::identity_transform(), MESH_NONE);
    } catch (const std::runtime_error& e) {
        return e.what();
    }
    return "";
}

// The device's memory monitor: sums what Embree holds, and while armed
// reports an error through the device's error function as memory is given
// back. Embree calls it from its build threads too. The watch ends with the
// record, since the device outlives it.
struct MemoryWatch {
    EmbreeErrorLog* log = nullptr;
    RTCDevice device = nullptr;
    std::atomic<bool> report_on_release{false};
    std::atomic<bool> reported{false};
    std::atomic<long long> bytes{0};

    MemoryWatch() = default;
    MemoryWatch(const MemoryWatch&) = delete;
    MemoryWatch& operator=(const MemoryWatch&) = delete;
    ~MemoryWatch() {
        if (device) rtcSetDeviceMemoryMonitorFunction(device, nullptr, nullptr);
    }
};

bool watch_memory(void* user, ssize_t bytes, bool /*post*/) {
    auto& watch = *static_cast<MemoryWatch*>(user);
    watch.bytes += bytes;
    if (bytes < 0 && watch.report_on_release) {
        embree_error_handler(watch.log, RTC_ERROR_UNKNOWN, kReleaseError);
        watch.reported = true;
    }
    return true;
}

void watch(Context& context, MemoryWatch& memory) {
    memory.log = context.errors.get();
    memory.device = context.device;
    rtcSetDeviceMemoryMonitorFunction(context.device, watch_memory, &memory);
}

TEST(SceneTable, EntryKIsTheMeshOfGeometryIdK) {
    TestScene test;
    const MeshFlag flags[] = {MESH_NONE, MESH_MASK, MESH_GHOST};
    for (int k = 0; k < 3; ++k) test.add(triangle_at(10.0f * k), flags[k]);
    test.finalize();
    const Scene& scene = test.scene();
    ASSERT_EQ(scene.mesh_count, 3u);
    for (std::uint32_t k = 0; k < 3; ++k) expect_same_points(embree_positions(scene, k), mesh_positions(*scene.meshes[k]));
    EXPECT_EQ(scene.mask_meshes.to_ulong(), 0b010u);
    EXPECT_EQ(scene.ghost_meshes.to_ulong(), 0b100u);
}

TEST(SceneTable, AnUploadEmbreeRefusesTakesNoEntryAndTheNextMeshGetsItsId) {
    TestScene test;
    test.add(triangle_at(0.0f));
    const MeshData huge = triangle_at(5.0f);
    EXPECT_EQ(runtime_error_of(test, impossible_view(huge)).rfind("Embree error ", 0), 0u);
    EXPECT_EQ(test.scene().mesh_count, 1u);
    EXPECT_EQ(test.scene().max_x, 1.0f);  // the refused mesh widened nothing

    test.add(triangle_at(20.0f), MESH_GHOST);
    test.finalize();
    const Scene& scene = test.scene();
    ASSERT_EQ(scene.mesh_count, 2u);
    expect_same_points(embree_positions(scene, 1), mesh_positions(*scene.meshes[1]));
    EXPECT_EQ(scene.meshes[1]->vertices[0].x, 20.0f);
    EXPECT_EQ(scene.ghost_meshes.to_ulong(), 0b10u);
}

// Contexts share the device and the pool underneath, yet an error Embree
// reports during one context's call reaches that context's caller alone.
TEST(SharedDevice, AnErrorReachesTheContextWhoseCallMadeIt) {
    TestScene first, second;
    EXPECT_EQ(static_cast<RTCDevice>(first.context.device), static_cast<RTCDevice>(second.context.device));
    EXPECT_EQ(first.context.pool, second.context.pool);
    const MeshData huge = triangle_at(5.0f);
    EXPECT_EQ(runtime_error_of(second, impossible_view(huge)).rfind("Embree error ", 0), 0u);
    EXPECT_NO_THROW(first.add(triangle_at(0.0f)));
    EXPECT_NO_THROW(first.finalize());
    EXPECT_EQ(first.scene().mesh_count, 1u);
}

TEST(SceneMemory, APassGivesBackAllItTook) {
    for (const bool with_refused_upload : {false, true}) {
        SCOPED_TRACE(with_refused_upload ? "with a refused upload" : "meshes only");
        TestScene test;
        MemoryWatch memory;
        watch(test.context, memory);
        context_end_render(test.context);
        const long long before = memory.bytes;

        context_begin_render(test.context);
        test.add(triangle_at(0.0f));
        if (with_refused_upload) {
            const MeshData huge = triangle_at(5.0f);
            EXPECT_NE(runtime_error_of(test, impossible_view(huge)), "");
        }
        test.add(triangle_at(10.0f));
        test.finalize();
        EXPECT_GT(memory.bytes.load(), before);
        context_end_render(test.context);
        EXPECT_EQ(memory.bytes.load(), before);
    }
}

struct ReleasingCall {
    const char* name;
    void (*call)(Context&);
};

// context_end_render releases the scene; context_begin_render replaces it.
const ReleasingCall kReleasingCalls[] = {{"end_render", context_end_render}, {"begin_render", context_begin_render}};

TEST(ReleaseErrors, AnErrorRecordedWhileTheSceneIsReleasedIsNotRaisedByAnyCall) {
    for (const ReleasingCall& releasing : kReleasingCalls) {
        SCOPED_TRACE(releasing.name);
        TestScene test;
        MemoryWatch memory;
        watch(test.context, memory);
        test.add(triangle_at(0.0f));
        test.finalize();

        memory.report_on_release = true;
        EXPECT_NO_THROW(releasing.call(test.context));
        memory.report_on_release = false;
        ASSERT_TRUE(memory.reported.load());
        if (!test.context.scene) {
            EXPECT_NO_THROW(context_begin_render(test.context));
        }
        EXPECT_NO_THROW(test.add(triangle_at(0.0f)));
        EXPECT_NO_THROW(test.finalize());
    }
}

TEST(ReleaseErrors, WhatTheDeviceRecordedIsNotRaisedOnceANewDeviceTakesItsPlace) {
    TestScene test;
    context_end_render(test.context);
    embree_error_handler(test.context.errors.get(), RTC_ERROR_UNKNOWN, kReleaseError);
    context_release_device(test.context);
    context_init(test.context, {}, 0, 0.0f, default_palette(), 32.0f);
    EXPECT_NO_THROW(context_begin_render(test.context));
}

}  // namespace
}  // namespace VantorGen
