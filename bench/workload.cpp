/*
 * Loads a workload file in a single forward pass and builds meshes ready for rendering.
 * read_workload checks the magic and version, then calls the small readers in file order; with no
 * offsets or tags in the file, that call order is the format. They all draw on one Reader, which
 * throws on a failed open or a short read, so a partly filled Workload is never returned.
 */
#include "bench/workload.h"

#include <cstring>
#include <fstream>
#include <stdexcept>

namespace VantorGen::bench {

namespace {

// Has no terminating zero, so it is compared by size rather than as a string.
constexpr char kMagic[8] = {'V', 'E', 'S', 'K', 'W', 'O', 'R', 'K'};
constexpr std::uint32_t kVersion = 2;

class Reader {
public:
    explicit Reader(const std::string& path) : path(path), in(path, std::ios::binary) {
        if (!in) fail("cannot open");
    }

    template <typename T>
    T value() {
        T v;
        // Copies the bytes as they stand, so T must be trivially copyable and the host
        // little-endian like the file.
        bytes(&v, sizeof v);
        return v;
    }

    template <typename T>
    std::vector<T> array(std::uint64_t count) {
        std::vector<T> values(count);
        bytes(values.data(), count * sizeof(T));
        return values;
    }

    void bytes(void* out, std::uint64_t size) {
        in.read(static_cast<char*>(out), static_cast<std::streamsize>(size));
        // A read that stops early sets the stream's fail state, so a partial value counts as
        // truncated too.
        if (!in) fail("truncated");
    }

    [[noreturn]] void fail(const std::string& what) const {
        throw std::runtime_error("workload file " + path + ": " + what);
    }

private:
    std::string path;
    std::ifstream in;
};

Vector3 vector3(Reader& r) {
    Vector3 v;
    // Separate statements fix the read order as x, y, z.
    v.x = r.value<float>();
    v.y = r.value<float>();
    v.z = r.value<float>();
    return v;
}

Matrix3 matrix3(Reader& r) {
    Matrix3 m;
    for (float& e : m.m) e = r.value<float>();
    return m;
}

Light light(Reader& r) {
    Light l;
    l.type = r.value<std::uint16_t>();
    l.shadow = r.value<std::uint16_t>();
    l.direction = vector3(r);
    l.intensity = r.value<float>();
    return l;
}

void material(Reader& r, StoredMesh& stored) {
    Material m;
    m.flags = r.value<std::uint16_t>();
    m.region = r.value<std::uint8_t>();
    m.specular_exponent = r.value<float>();
    m.specular_color = vector3(r);
    m.ambient_color = vector3(r);
    m.color = vector3(r);
    const auto width = r.value<std::uint32_t>();
    const auto height = r.value<std::uint32_t>();
    // Checked before the sizes are used to allocate texels or narrowed to 16 bits.
    if (width > kMaxTextureSize || height > kMaxTextureSize) r.fail("texture too large");
    // Widened before multiplying, as a 32-bit product could wrap. An empty texture still adds an
    // entry, which keeps textures and materials on the same index.
    stored.textures.push_back(r.array<Vector3>(std::uint64_t(width) * height));
    m.texture = {std::uint16_t(width), std::uint16_t(height), stored.textures.back().data(),
                 stored.textures.back().size()};
    stored.materials.push_back(m);
}

std::unique_ptr<StoredMesh> mesh(Reader& r) {
    auto stored = std::make_unique<StoredMesh>();
    const auto vertex_count = r.value<std::uint32_t>();
    const auto face_count = r.value<std::uint32_t>();
    const auto material_count = r.value<std::uint32_t>();
    stored->flags = MeshFlag(r.value<std::uint32_t>());
    stored->transform.matrix = matrix3(r);
    stored->transform.translation = vector3(r);
    stored->vertices = r.array<Vector3>(vertex_count);
    stored->normals = r.array<Vector3>(vertex_count);
    stored->uvs = r.array<Vector2>(vertex_count);
    const auto indices = r.array<std::uint32_t>(std::uint64_t(face_count) * 3);
    const auto face_materials = r.array<std::uint32_t>(face_count);
    // The file stores all vertex indices first and then all face materials; this loop joins them
    // into one Face each. Face 2, for example, takes indices 6, 7 and 8.
    stored->faces.resize(face_count);
    for (std::uint32_t f = 0; f < face_count; ++f) {
        Face& face = stored->faces[f];
        face.material = face_materials[f];
        for (int k = 0; k < 3; ++k) face.indices[k] = indices[3 * std::size_t(f) + k];
        // Indices count from zero, so one equal to the count is already out of range. With no
        // materials, any face at all is rejected.
        if (face.material >= material_count) r.fail("face material out of range");
        for (std::uint64_t index : face.indices)
            if (index >= vertex_count) r.fail("vertex index out of range");
    }
    stored->textures.reserve(material_count);  // the materials point into it
    for (std::uint32_t j = 0; j < material_count; ++j) material(r, *stored);
    // Taken last, once the vectors have stopped growing: a later push_back could reallocate and
    // leave these views dangling.
    stored->mesh = {{stored->vertices.data(), stored->vertices.size()},
                    {stored->normals.data(), stored->normals.size()},
                    {stored->uvs.data(), stored->uvs.size()},
                    {stored->faces.data(), stored->faces.size()},
                    {stored->materials.data(), stored->materials.size()}};
    return stored;
}

}  // namespace

std::uint64_t Workload::triangle_count() const {
    std::uint64_t count = 0;
    for (const auto& stored : meshes) count += stored->faces.size();
    return count;
}

Workload read_workload(const std::string& path) {
    Reader r(path);
    char magic[sizeof kMagic];
    r.bytes(magic, sizeof magic);
    if (std::memcmp(magic, kMagic, sizeof kMagic) != 0) r.fail("not a workload file");
    // Tested before any other field, since the layout that follows holds for this version only.
    if (r.value<std::uint32_t>() != kVersion) r.fail("unsupported version");

    Workload w;
    const auto light_count = r.value<std::uint32_t>();
    for (std::uint32_t i = 0; i < light_count; ++i) w.lights.push_back(light(r));
    w.dither_mode = r.value<std::uint8_t>();
    w.matching = r.value<std::uint8_t>();
    w.stability = r.value<float>();
    w.view = matrix3(r);
    const auto mesh_count = r.value<std::uint32_t>();
    // The list holds pointers, so its growth moves those and leaves each StoredMesh, and the views
    // inside it, in place.
    for (std::uint32_t i = 0; i < mesh_count; ++i) w.meshes.push_back(mesh(r));
    return w;
}

}  // namespace VantorGen::bench
