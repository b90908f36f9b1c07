/*
 * Turns the arguments of add_mesh into one MeshStorage record and hands it to the core. Shapes are
 * checked first, then the arrays are copied and the faces checked against the vertex and material
 * counts; the materials come last, because reading them can run Python code. The Mesh views are
 * set once all vectors have their final size. add_mesh checks the state of the context before and
 * after this work, moves the record into the context's list and only then uploads it, so a mesh
 * refused before that point is never listed.
 */
#include "module/mesh_submission.h"

#include <cstddef>
#include <cstdint>
#include <stdexcept>
#include <string>
#include <utility>

#include "module/render_context.h"

using VantorGen::Face;
using VantorGen::Material;
using VantorGen::Texture;
using VantorGen::Vector2;
using VantorGen::Vector3;

namespace {

struct MeshCounts {
    py::ssize_t vertices;
    py::ssize_t faces;
};

// N comes from vertices and F from faces; the other arrays must agree with them, which lets the
// later loops read elements without bounds checks. Zero rows pass. In each condition ndim is
// tested first, as shape(1) of a one-dimensional array would raise an index error instead.
MeshCounts checked_counts(const FloatArray& vertices, const FloatArray& normals, const FloatArray& uvs,
                          const IndexArray& faces, const IndexArray& face_materials) {
    if (vertices.ndim() != 2 || vertices.shape(1) != 3) throw std::invalid_argument("vertices must be (N, 3)");
    const py::ssize_t n = vertices.shape(0);
    if (normals.ndim() != 2 || normals.shape(1) != 3 || normals.shape(0) != n)
        throw std::invalid_argument("normals must be (N, 3) matching vertices");
    if (uvs.ndim() != 2 || uvs.shape(1) != 2 || uvs.shape(0) != n)
        throw std::invalid_argument("uvs must be (N, 2) matching vertices");
    if (faces.ndim() != 2 || faces.shape(1) != 3) throw std::invalid_argument("faces must be (F, 3)");
    const py::ssize_t f = faces.shape(0);
    if (face_materials.ndim() != 1 || face_materials.shape(0) != f)
        throw std::invalid_argument("face_materials must be (F,) matching faces");
    return {n, f};
}

// The caller must have checked for three columns, as unchecked access tests only the number of
// dimensions.
std::vector<Vector3> vector3_rows(const FloatArray& array) {
    const auto a = array.unchecked<2>();
    std::vector<Vector3> rows(static_cast<std::size_t>(a.shape(0)));
    for (py::ssize_t i = 0; i < a.shape(0); ++i) rows[i] = {a(i, 0), a(i, 1), a(i, 2)};
    return rows;
}

std::vector<Vector2> vector2_rows(const FloatArray& array) {
    const auto a = array.unchecked<2>();
    std::vector<Vector2> rows(static_cast<std::size_t>(a.shape(0)));
    for (py::ssize_t i = 0; i < a.shape(0); ++i) rows[i] = {a(i, 0), a(i, 1)};
    return rows;
}

// Every face is checked before any material is read, so a bad face is
// reported ahead of a bad material.
std::vector<Face> checked_faces(const IndexArray& faces, const IndexArray& face_materials,
                                std::uint64_t vertex_count, std::uint64_t material_count) {
    const auto indices = faces.unchecked<2>();
    const auto face_material = face_materials.unchecked<1>();
    std::vector<Face> result(static_cast<std::size_t>(indices.shape(0)));
    for (py::ssize_t i = 0; i < indices.shape(0); ++i) {
        // Without materials any face fails the test below, since even index 0 is not below a count
        // of 0.
        const std::uint64_t m = face_material(i);
        if (m >= material_count)
            throw std::invalid_argument("face_materials[" + std::to_string(i) + "] = " + std::to_string(m) +
                                        " is out of range (num materials = " + std::to_string(material_count) +
                                        ")");
        Face& face = result[i];
        face.material = m;
        for (int k = 0; k < 3; ++k) {
            face.indices[k] = indices(i, k);
            // With 4 vertices the indices 0 to 3 pass and 4 fails. The indices arrive unsigned, so
            // one upper bound is enough.
            if (face.indices[k] >= vertex_count)
                throw std::invalid_argument("face[" + std::to_string(i) +
                                            "] has a vertex index out of range (num vertices = " +
                                            std::to_string(vertex_count) + ")");
        }
    }
    return result;
}

// Texel (row, column) goes to row * width + column of texels.
Texture texture_from(const FloatArray& array, std::vector<Vector3>& texels) {
    if (array.ndim() != 3 || array.shape(2) != 3)
        throw std::invalid_argument("texture must be (H, W, 3) float32 linear RGB");
    const py::ssize_t height = array.shape(0);
    const py::ssize_t width = array.shape(1);
    // Texture keeps its size in 16 bits.
    if (height > VantorGen::kMaxTextureSize || width > VantorGen::kMaxTextureSize)
        throw std::invalid_argument("texture must be at most " + std::to_string(VantorGen::kMaxTextureSize) +
                                    " texels wide and high");
    const auto t = array.unchecked<3>();
    // In a texture 2 high and 4 wide, texel (1, 2) lands at 1 * 4 + 2 = 6.
    texels.resize(static_cast<std::size_t>(height * width));
    for (py::ssize_t row = 0; row < height; ++row)
        for (py::ssize_t column = 0; column < width; ++column)
            texels[row * width + column] = {t(row, column, 0), t(row, column, 1), t(row, column, 2)};
    Texture texture;
    texture.width = static_cast<std::uint16_t>(width);
    texture.height = static_cast<std::uint16_t>(height);
    // Borrowed, not owned: the pointer stays valid only while TEXELS keeps its buffer, so the
    // vector must not be resized after this.
    texture.texels = texels.data();
    texture.texel_count = texels.size();
    return texture;
}

// Which texels are there: alpha (row, column) at or above the cutoff goes to
// row * width + column. A NaN alpha or cutoff makes a hole.
VantorGen::AlphaMask alpha_mask_from(const FloatArray& alpha, float cutoff, std::vector<std::uint8_t>& opaque) {
    if (alpha.ndim() != 2) throw std::invalid_argument("alpha must be (H, W) float32 coverage");
    const py::ssize_t height = alpha.shape(0);
    const py::ssize_t width = alpha.shape(1);
    if (height > VantorGen::kMaxTextureSize || width > VantorGen::kMaxTextureSize)
        throw std::invalid_argument("alpha must be at most " + std::to_string(VantorGen::kMaxTextureSize) +
                                    " texels wide and high");
    const auto a = alpha.unchecked<2>();
    // One byte per texel, 1 for opaque and 0 for a hole: with a cutoff of 0.5, alpha 0.5 gives 1
    // and 0.49 gives 0.
    opaque.resize(static_cast<std::size_t>(height * width));
    for (py::ssize_t row = 0; row < height; ++row)
        for (py::ssize_t column = 0; column < width; ++column) opaque[row * width + column] = a(row, column) >= cutoff;
    VantorGen::AlphaMask mask;
    mask.width = static_cast<std::uint16_t>(width);
    mask.height = static_cast<std::uint16_t>(height);
    mask.opaque = opaque.data();
    mask.texel_count = opaque.size();
    return mask;
}

// Keys are looked up in this order; "texture" and "color" only when used,
// "alpha" and "alpha_cutoff" only for an alpha-tested material.
Material material_from(const py::dict& entry, std::vector<Vector3>& texels, std::vector<std::uint8_t>& opaque) {
    Material material;
    // A missing key raises KeyError, and a value that does not fit its type a cast error, such as
    // 256 for the 8-bit region. The core has seen nothing of the mesh by then.
    material.flags = entry["flags"].cast<std::uint16_t>();
    material.region = entry["region"].cast<std::uint8_t>();
    material.specular_exponent = entry["specular_exponent"].cast<float>();
    material.specular_color = vector3_from_sequence(entry["specular_color"]);
    material.ambient_color = vector3_from_sequence(entry["ambient_color"]);
    if (material.flags & VantorGen::MATERIAL_HAS_TEXTURE)
        material.texture = texture_from(float_array_from(entry["texture"]), texels);
    else
        material.color = vector3_from_sequence(entry["color"]);
    if (material.flags & VantorGen::MATERIAL_ALPHA_TEST) {
        // A local of its own, so that "alpha" is read before "alpha_cutoff": C++ leaves open in
        // which order the arguments of one call are evaluated.
        const FloatArray alpha = float_array_from(entry["alpha"]);
        material.alpha = alpha_mask_from(alpha, entry["alpha_cutoff"].cast<float>(), opaque);
    }
    return material;
}

template <typename T>
VantorGen::ArrayView<T> view_of(const std::vector<T>& items) {
    return {items.data(), items.size()};
}

}  // namespace

std::unique_ptr<MeshStorage> mesh_storage_from_arguments(const FloatArray& vertices, const FloatArray& normals,
                                                         const FloatArray& uvs, const IndexArray& faces,
                                                         const IndexArray& face_materials,
                                                         const py::list& materials) {
    const MeshCounts counts = checked_counts(vertices, normals, uvs, faces, face_materials);
    // Taken once. Faces are checked against this count and the loop below runs to it, so entries
    // that Python code appends meanwhile are ignored, and a list that has become shorter raises an
    // IndexError.
    const std::size_t material_count = py::len(materials);

    auto storage = std::make_unique<MeshStorage>();
    storage->vertices = vector3_rows(vertices);
    storage->normals = vector3_rows(normals);
    storage->uvs = vector2_rows(uvs);
    storage->faces = checked_faces(faces, face_materials, static_cast<std::uint64_t>(counts.vertices), material_count);

    // Sized ahead so that index j names the same material in all three vectors and material_from
    // can fill the slots of j in place.
    storage->materials.resize(material_count);
    storage->textures.resize(material_count);
    storage->alpha_masks.resize(material_count);
    for (std::size_t j = 0; j < material_count; ++j) {
        // Bounds-checked access: a conversion above may have shrunk the list.
        const py::object item = materials[j];
        // A dict is used as it is; anything else goes through dict(), so a
        // list of key/value pairs works too.
        const py::dict entry(item);
        storage->materials[j] = material_from(entry, storage->textures[j], storage->alpha_masks[j]);
    }

    // From here on no vector may change its size, as the views hold bare pointers and counts.
    // Texels and alpha masks are not set here: the materials already point at them.
    VantorGen::Mesh& mesh = storage->mesh;
    mesh.vertices = view_of(storage->vertices);
    mesh.normals = view_of(storage->normals);
    mesh.uvs = view_of(storage->uvs);
    mesh.faces = view_of(storage->faces);
    mesh.materials = view_of(storage->materials);
    return storage;
}

// The order decides which message appears when several tests fail: in_render is tested before
// finalized, so a context outside a pass is told about begin_render whatever finalized says.
void RenderContext::refuse_mesh_in_this_state() const {
    refuse_while_rendering();
    if (!in_render) throw std::runtime_error("add_mesh before begin_render");
    if (finalized) throw std::runtime_error("add_mesh after finalize_render");
}

void RenderContext::add_mesh(const FloatArray& vertices, const FloatArray& normals, const FloatArray& uvs,
                             const IndexArray& faces, const IndexArray& face_materials, const py::list& materials,
                             const FloatArray& matrix, const FloatArray& translation, int mask) {
    refuse_mesh_in_this_state();

    std::unique_ptr<MeshStorage> storage =
        mesh_storage_from_arguments(vertices, normals, uvs, faces, face_materials, materials);
    // A bad translation is reported before a bad matrix.
    const VantorGen::Vector3 translation_vector = vector3_from_array(translation);
    const VantorGen::Matrix3 matrix3 = matrix3_from_array(matrix);
    // Reading the materials ran Python code (__index__, __float__, __array__,
    // iteration), which may have ended, committed or started rendering this
    // very pass, here or from another thread: look again before uploading.
    refuse_mesh_in_this_state();

    // Once the core has seen the record it must outlive the scene, even when
    // the upload fails, so it joins the list first.
    meshes.push_back(std::move(storage));
    // The mesh is taken from the list's record, as STORAGE is null after the move. Even if the
    // list moves its unique pointers later, the address of this Mesh stays the same.
    VantorGen::context_add_model(context, meshes.back()->mesh, VantorGen::Transform{matrix3, translation_vector},
                                 static_cast<VantorGen::MeshFlag>(static_cast<std::uint32_t>(mask)));
}
