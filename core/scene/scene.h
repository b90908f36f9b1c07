// The scene of one render pass: the Embree scene, the table from geometry id
// to mesh, the mask and ghost bit sets and the bounds of everything uploaded.
#pragma once

#include <bitset>
#include <cstdint>
#include <memory>
#include <vector>

#include "core/scene/alpha_test.h"
#include "core/scene/embree.h"
#include "core/scene/embree_errors.h"
#include "core/scene/embree_owner.h"
#include "core/scene/mesh.h"

namespace VantorGen {

constexpr std::uint32_t kMaxSceneMeshes = 128;

struct Scene {
    const Mesh* meshes[kMaxSceneMeshes] = {};  // entry k: geometry id k; not owned
    std::bitset<kMaxSceneMeshes> mask_meshes;
    std::bitset<kMaxSceneMeshes> ghost_meshes;
    std::uint32_t mesh_count = 0;
    float min_x, max_x, min_y, max_y, min_z, max_z;  // set by scene_create
    RTCDevice device = nullptr;                      // not owned
    SceneOwner handle;
    EmbreeErrorLog* errors = nullptr;                // the device's log; not owned
    // Entry k: the transformed positions of geometry k, in Embree's buffer.
    const Vector3* positions[kMaxSceneMeshes] = {};
    // Entry k: the transformed normals of geometry k, in Embree's buffer.
    const Vector3* normals[kMaxSceneMeshes] = {};
    // The user data of the alpha-tested meshes' geometries.
    std::vector<std::unique_ptr<AlphaTestedMesh>> alpha_tested;

    Scene() = default;
    Scene(Scene&&) = default;
    // Releases the Embree scene, if it holds one, and discards what Embree
    // records meanwhile.
    ~Scene();

    bool bounds_empty() const { return min_x > max_x; }
};

// An empty scene on the device, bounds at +inf minima and -inf maxima.
std::unique_ptr<Scene> scene_create(RTCDevice device, EmbreeErrorLog* errors);

// Uploads one mesh as a triangle geometry; its table entry is the geometry id
// Embree gives it. The mesh must stay alive and unchanged until scene_release.
void scene_add_model(Scene& scene, const Mesh& mesh, const VertexTransform& transform, MeshFlag flags);

void scene_commit(Scene& scene);
// Releases the scene now; raises nothing.
void scene_release(std::unique_ptr<Scene> scene);

// Whether the geometric normal of face f of geometry id (its orientation
// following the vertex order) points along direction: the face is met from
// behind.
bool FacesAlong(const Scene& scene, std::uint32_t id, std::uint32_t f, Vector3 direction);

// Occlusion filter of every mesh: a hit whose geometric normal points along
// the ray (positive dot product) does not occlude.
void occluded_filter(const RTCFilterFunctionNArguments* args);

}  // namespace VantorGen
