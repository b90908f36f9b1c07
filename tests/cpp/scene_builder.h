// Small scenes for the view-rendering tests, built straight on the core:
// mesh arrays owned here, a Context with its device, pool and scene.
#pragma once

#include <deque>
#include <vector>

#include "core/math.h"
#include "core/palette/palette.h"
#include "core/scene/context.h"

namespace VantorGen::testing_scenes {

struct MeshData {
    std::vector<Vector3> vertices;
    std::vector<Vector3> normals;
    std::vector<Vector2> uvs;
    std::vector<Face> faces;
    std::vector<Material> materials;

    Mesh view() const {
        return {{vertices.data(), vertices.size()},
                {normals.data(), normals.size()},
                {uvs.data(), uvs.size()},
                {faces.data(), faces.size()},
                {materials.data(), materials.size()}};
    }

    // The parallelogram origin, origin + a, origin + a + b, origin + b as two
    // triangles whose geometric normal is a x b; vertex normals are that
    // direction made unit; uvs (0,0), (1,0), (1,1), (0,1).
    void add_quad(Vector3 origin, Vector3 a, Vector3 b, std::uint64_t material = 0) {
        const auto first = static_cast<std::uint64_t>(vertices.size());
        const Vector3 normal = normalized_or_zero(cross(a, b));
        const Vector3 corners[4] = {origin, origin + a, origin + a + b, origin + b};
        const Vector2 corner_uvs[4] = {{0, 0}, {1, 0}, {1, 1}, {0, 1}};
        for (int i = 0; i < 4; ++i) {
            vertices.push_back(corners[i]);
            normals.push_back(normal);
            uvs.push_back(corner_uvs[i]);
        }
        faces.push_back({material, {first, first + 1, first + 2}});
        faces.push_back({material, {first, first + 2, first + 3}});
    }

    // Triangle a, b, c with geometric and vertex normals along (b - a) x (c - a).
    void add_triangle(Vector3 a, Vector3 b, Vector3 c, std::uint64_t material = 0) {
        const auto first = static_cast<std::uint64_t>(vertices.size());
        const Vector3 normal = normalized_or_zero(cross(b - a, c - a));
        for (const Vector3& p : {a, b, c}) {
            vertices.push_back(p);
            normals.push_back(normal);
            uvs.push_back({p.x * 0.125f, p.z * 0.125f});
        }
        faces.push_back({material, {first, first + 1, first + 2}});
    }

    // One triangle collapsed onto p: it widens the bounds, and no ray hits it.
    void add_point(Vector3 p) {
        const auto first = static_cast<std::uint64_t>(vertices.size());
        vertices.push_back(p);
        normals.push_back({0, 0, -1});
        uvs.push_back({0, 0});
        faces.push_back({0, {first, first, first}});
    }
};

// Rectangle [x0, x1] x [y0, y1] in the plane z = depth, facing a viewer that
// looks along +z (geometric and vertex normals (0, 0, -1)).
inline MeshData facing_quad(float x0, float y0, float x1, float y1, float depth, Material material) {
    MeshData mesh;
    mesh.materials.push_back(material);
    mesh.add_quad({x0, y0, depth}, {0, y1 - y0, 0}, {x1 - x0, 0, 0});
    return mesh;
}

// The same rectangle with normals (0, 0, +1): seen from its back.
inline MeshData backward_quad(float x0, float y0, float x1, float y1, float depth, Material material) {
    MeshData mesh;
    mesh.materials.push_back(material);
    mesh.add_quad({x0, y0, depth}, {x1 - x0, 0, 0}, {0, y1 - y0, 0});
    return mesh;
}

inline Material flat_material(std::uint16_t flags, std::uint8_t region, Vector3 ambient = {}, Vector3 color = {}) {
    Material m;
    m.flags = flags;
    m.region = region;
    m.ambient_color = ambient;
    m.color = color;
    return m;
}

inline Transform identity_transform() { return {Matrix3::identity(), {0, 0, 0}}; }

// A Context with an open render pass. The mesh arrays live as long as it.
class TestScene {
public:
    explicit TestScene(std::vector<Light> lights = {}, float units_per_tile = 32.0f) {
        context_init(context, lights, 0, 0.0f, default_palette(), units_per_tile);
        context_begin_render(context);
    }
    ~TestScene() {
        // The scene points into the mesh arrays: release it first.
        context_end_render(context);
    }
    TestScene(const TestScene&) = delete;
    TestScene& operator=(const TestScene&) = delete;

    void add(MeshData mesh, MeshFlag flags = MESH_NONE, Transform transform = identity_transform()) {
        meshes.push_back(std::move(mesh));
        context_add_model(context, stored_views.emplace_back(meshes.back().view()), transform, flags);
    }

    TestScene& finalize() {
        context_finalize_render(context);
        return *this;
    }

    const Scene& scene() const { return *context.scene; }

    Context context;

private:
    std::deque<MeshData> meshes;
    std::deque<Mesh> stored_views;
};

}  // namespace VantorGen::testing_scenes
