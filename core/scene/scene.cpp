#include "core/scene/scene.h"

#include <stdexcept>
#include <string>

namespace VantorGen {

namespace {

struct Bounds {
    float min_x, max_x, min_y, max_y, min_z, max_z;

    // A NaN coordinate compares false both ways and changes nothing.
    void include(Vector3 p) {
        if (p.x > max_x) max_x = p.x;
        if (p.x < min_x) min_x = p.x;
        if (p.y > max_y) max_y = p.y;
        if (p.y < min_y) min_y = p.y;
        if (p.z > max_z) max_z = p.z;
        if (p.z < min_z) min_z = p.z;
    }
};

Bounds bounds_of(const Scene& scene) {
    return {scene.min_x, scene.max_x, scene.min_y, scene.max_y, scene.min_z, scene.max_z};
}

void set_bounds(Scene& scene, const Bounds& b) {
    scene.min_x = b.min_x;
    scene.max_x = b.max_x;
    scene.min_y = b.min_y;
    scene.max_y = b.max_y;
    scene.min_z = b.min_z;
    scene.max_z = b.max_z;
}

// Embree may hand out no memory for a buffer of zero items, which would make
// every empty mesh fail; such a buffer is set over a shared placeholder instead.
template <typename T>
T* new_buffer(RTCGeometry geometry, RTCBufferType type, RTCFormat format, std::uint64_t count) {
    if (count == 0) {
        static T placeholder;
        rtcSetSharedGeometryBuffer(geometry, type, 0, format, &placeholder, 0, sizeof(T), 0);
        return &placeholder;
    }
    return static_cast<T*>(rtcSetNewGeometryBuffer(geometry, type, 0, format, sizeof(T), count));
}

// Table entry, flag bits and bounds of an attached geometry.
void claim_entry(Scene& scene, std::uint32_t id, const Mesh& mesh, MeshFlag flags, const Bounds& bounds,
                 const Vector3* positions, const Vector3* normals) {
    scene.meshes[id] = &mesh;
    scene.positions[id] = positions;
    scene.normals[id] = normals;
    if (flags & MESH_MASK) scene.mask_meshes.set(id);
    if (flags & MESH_GHOST) scene.ghost_meshes.set(id);
    // Never detached from, a scene hands out ids in increasing order.
    scene.mesh_count = id + 1;
    set_bounds(scene, bounds);
}

// Meshes without alpha-tested materials get the occlusion filter alone and
// no user data, as they always did.
void install_filters(Scene& scene, RTCGeometry geometry, const Mesh& mesh, const Vector3* positions) {
    if (!HasAlphaTest(mesh)) {
        embree::set_filters(geometry, nullptr, occluded_filter, nullptr);
        return;
    }
    scene.alpha_tested.push_back(std::make_unique<AlphaTestedMesh>(AlphaTestedMesh{&mesh, positions}));
    embree::set_filters(geometry, alpha_intersect_filter, alpha_occluded_filter, scene.alpha_tested.back().get());
}

}  // namespace

Scene::~Scene() {
    if (!handle) return;
    handle.reset();
    // Nobody waits for an error of the release; the next call must not raise it.
    if (errors) errors->discard();
}

std::unique_ptr<Scene> scene_create(RTCDevice device, EmbreeErrorLog* errors) {
    auto scene = std::make_unique<Scene>();
    set_bounds(*scene, {kInfinity, -kInfinity, kInfinity, -kInfinity, kInfinity, -kInfinity});
    scene->device = device;
    scene->errors = errors;
    scene->handle.reset(rtcNewScene(device));
    errors->throw_if_any();
    if (!scene->handle) throw std::runtime_error("Embree: failed to create scene");
    return scene;
}

void scene_add_model(Scene& scene, const Mesh& mesh, const VertexTransform& transform, MeshFlag flags) {
    if (scene.mesh_count >= kMaxSceneMeshes)
        throw std::runtime_error("scene mesh limit exceeded (max " + std::to_string(kMaxSceneMeshes) + ")");

    GeometryOwner geometry{rtcNewGeometry(scene.device, RTC_GEOMETRY_TYPE_TRIANGLE)};
    scene.errors->throw_if_any();
    if (!geometry) throw std::runtime_error("Embree: failed to allocate geometry");

    rtcSetGeometryVertexAttributeCount(geometry, 1);
    auto* positions = new_buffer<Vector3>(geometry, RTC_BUFFER_TYPE_VERTEX, RTC_FORMAT_FLOAT3, mesh.vertices.count);
    auto* normals =
        new_buffer<Vector3>(geometry, RTC_BUFFER_TYPE_VERTEX_ATTRIBUTE, RTC_FORMAT_FLOAT3, mesh.vertices.count);
    auto* triangles = new_buffer<std::uint32_t[3]>(geometry, RTC_BUFFER_TYPE_INDEX, RTC_FORMAT_UINT3, mesh.faces.count);
    scene.errors->throw_if_any();
    if (!positions || !normals || !triangles) throw std::runtime_error("Embree: failed to allocate geometry buffer");

    Bounds bounds = bounds_of(scene);
    for (std::uint64_t i = 0; i < mesh.vertices.count; ++i) {
        const Vertex v = transform(mesh.vertices[i], mesh.normals[i]);
        positions[i] = v.position;
        normals[i] = v.normal;
        bounds.include(v.position);
    }
    for (std::uint64_t f = 0; f < mesh.faces.count; ++f)
        for (int k = 0; k < 3; ++k) triangles[f][k] = static_cast<std::uint32_t>(mesh.faces[f].indices[k]);

    install_filters(scene, geometry, mesh, positions);
    rtcCommitGeometry(geometry);
    const std::uint32_t id = rtcAttachGeometry(scene.handle, geometry);
    geometry.reset();  // the scene holds its own reference from here on
    // The entry is the id Embree gave, so that a geometry attached although
    // Embree recorded an error still finds its mesh. Every attached geometry
    // is claimed and the table is never full here, so the ids Embree hands
    // out stay below its size; the invalid id means nothing was attached.
    if (id < kMaxSceneMeshes) claim_entry(scene, id, mesh, flags, bounds, positions, normals);
    scene.errors->throw_if_any();
    if (id >= kMaxSceneMeshes) throw std::runtime_error("Embree: failed to attach geometry");
}

void scene_commit(Scene& scene) {
    rtcCommitScene(scene.handle);
    scene.errors->throw_if_any();
}

void scene_release(std::unique_ptr<Scene> scene) { scene.reset(); }

bool FacesAlong(const Scene& scene, std::uint32_t id, std::uint32_t f, Vector3 direction) {
    const Face& face = scene.meshes[id]->faces[f];
    const Vector3* p = scene.positions[id];
    const Vector3 p0 = p[face.indices[0]];
    return dot(cross(p[face.indices[1]] - p0, p[face.indices[2]] - p0), direction) > 0.0f;
}

void occluded_filter(const RTCFilterFunctionNArguments* args) {
    RTCRayN* ray = args->ray;
    RTCHitN* hit = args->hit;
    const unsigned n = args->N;
    for (unsigned i = 0; i < n; ++i) {
        if (args->valid[i] == 0) continue;
        const float d = RTCRayN_dir_x(ray, n, i) * RTCHitN_Ng_x(hit, n, i) +
                        RTCRayN_dir_y(ray, n, i) * RTCHitN_Ng_y(hit, n, i) +
                        RTCRayN_dir_z(ray, n, i) * RTCHitN_Ng_z(hit, n, i);
        if (d > 0.0f) args->valid[i] = 0;
    }
}

}  // namespace VantorGen
