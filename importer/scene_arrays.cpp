/*
 * Turns an imported assimp scene into plain Python dictionaries, lists and NumPy arrays.
 * scene_dict walks the scene and hands each mesh, material, texture and animation to its own
 * converter; the node tree is flattened into a list. Numeric data is copied into a vector, which
 * owned_array then gives to NumPy without a second copy, so the result does not depend on the
 * scene's lifetime. Objects refer to each other by list position or by name, so the lists must
 * keep assimp's order. The code creates Python objects throughout and needs the interpreter lock.
 */
#include "importer/scene_arrays.h"

#include <algorithm>
#include <cstdint>
#include <vector>

#include <assimp/material.h>
#include <assimp/metadata.h>

#include "importer/owned_array.h"

namespace vesk_importer {

namespace {

// Names as the file wrote them: UTF-8 where they are, else Latin-1, which
// every byte sequence is (older exporters write their code page).
py::str text(const aiString& name) {
    PyObject* decoded = PyUnicode_DecodeUTF8(name.C_Str(), static_cast<Py_ssize_t>(name.length), "strict");
    if (decoded == nullptr) {
        // The failed decode leaves a Python error set, which must be cleared before the next call
        // into the interpreter.
        PyErr_Clear();
        decoded = PyUnicode_DecodeLatin1(name.C_Str(), static_cast<Py_ssize_t>(name.length), "strict");
    }
    if (decoded == nullptr) throw py::error_already_set();
    // The decoder returned a new reference; stealing it avoids a leaked count.
    return py::reinterpret_steal<py::str>(decoded);
}

// Packs the vectors row by row into a (count, 3) array: values[1].y lands in out[4]. The pointer
// must be valid for count items; optional_vectors handles a null one.
py::array_t<double> vectors(const aiVector3D* values, unsigned count) {
    std::vector<double> out(3 * static_cast<std::size_t>(count));
    for (unsigned i = 0; i < count; ++i)
        for (unsigned c = 0; c < 3; ++c) out[3 * i + c] = values[i][c];
    return owned_array(std::move(out), {count, 3});
}

py::object optional_vectors(const aiVector3D* values, unsigned count) {
    // None tells Python that the data is absent, which an array of zero rows would not.
    return values == nullptr ? py::object(py::none()) : py::object(vectors(values, count));
}

// Rows are written one after another, and assimp keeps the translation in the last column, so it
// ends up in out[3], out[7] and out[11].
py::array_t<double> matrix(const aiMatrix4x4& m) {
    std::vector<double> out(16);
    for (unsigned row = 0; row < 4; ++row)
        for (unsigned column = 0; column < 4; ++column) out[4 * row + column] = m[row][column];
    return owned_array(std::move(out), {4, 4});
}

// Reads the first UV channel only and drops its third component. A mesh without that channel gives
// None.
py::object first_uvs(const aiMesh& mesh) {
    if (mesh.mTextureCoords[0] == nullptr) return py::none();
    std::vector<double> out(2 * static_cast<std::size_t>(mesh.mNumVertices));
    for (unsigned i = 0; i < mesh.mNumVertices; ++i) {
        out[2 * i] = mesh.mTextureCoords[0][i].x;
        out[2 * i + 1] = mesh.mTextureCoords[0][i].y;
    }
    return owned_array(std::move(out), {mesh.mNumVertices, 2});
}

// Only triangles remain after sorting by primitive type; a face of another
// size (a file the triangulation could not handle) is left out.
py::array_t<std::int64_t> triangles(const aiMesh& mesh) {
    std::vector<std::int64_t> out;
    out.reserve(3 * static_cast<std::size_t>(mesh.mNumFaces));
    for (unsigned f = 0; f < mesh.mNumFaces; ++f) {
        const aiFace& face = mesh.mFaces[f];
        // Skipping shifts the later rows, so a row number here need not be assimp's face number.
        if (face.mNumIndices != 3) continue;
        out.insert(out.end(), face.mIndices, face.mIndices + 3);
    }
    // The count has to be taken before the move below empties the vector. Four faces of which one
    // is a line leave 9 indices, so 3 rows.
    const py::ssize_t count = static_cast<py::ssize_t>(out.size() / 3);
    return owned_array(std::move(out), {count, 3});
}

// Each bone carries two parallel arrays: weights[w] applies to the mesh vertex vertices[w]. A bone
// without weights gives two empty arrays.
py::list bones(const aiMesh& mesh) {
    py::list out;
    for (unsigned b = 0; b < mesh.mNumBones; ++b) {
        const aiBone& bone = *mesh.mBones[b];
        std::vector<std::int64_t> ids(bone.mNumWeights);
        std::vector<double> weights(bone.mNumWeights);
        for (unsigned w = 0; w < bone.mNumWeights; ++w) {
            ids[w] = bone.mWeights[w].mVertexId;
            weights[w] = bone.mWeights[w].mWeight;
        }
        py::dict entry;
        entry["name"] = text(bone.mName);
        entry["offset"] = matrix(bone.mOffsetMatrix);
        entry["vertices"] = owned_array(std::move(ids), {bone.mNumWeights});
        entry["weights"] = owned_array(std::move(weights), {bone.mNumWeights});
        out.append(entry);
    }
    return out;
}

// Morph targets as the file stores them: whole positions and normals.
py::list morph_targets(const aiMesh& mesh) {
    py::list out;
    for (unsigned t = 0; t < mesh.mNumAnimMeshes; ++t) {
        const aiAnimMesh& target = *mesh.mAnimMeshes[t];
        // The smaller count keeps the reads inside the target's arrays and gives no row beyond the
        // mesh's own vertices.
        const unsigned count = std::min(target.mNumVertices, mesh.mNumVertices);
        py::dict entry;
        entry["name"] = text(target.mName);
        entry["positions"] = optional_vectors(target.mVertices, count);
        entry["normals"] = optional_vectors(target.mNormals, count);
        entry["weight"] = target.mWeight;
        out.append(entry);
    }
    return out;
}

// One RGBA row per vertex from the first colour channel, or None when the mesh has none.
py::object first_colors(const aiMesh& mesh) {
    if (mesh.mColors[0] == nullptr) return py::none();
    std::vector<double> out(4 * static_cast<std::size_t>(mesh.mNumVertices));
    for (unsigned i = 0; i < mesh.mNumVertices; ++i) {
        const aiColor4D& c = mesh.mColors[0][i];
        out[4 * i] = c.r, out[4 * i + 1] = c.g, out[4 * i + 2] = c.b, out[4 * i + 3] = c.a;
    }
    return owned_array(std::move(out), {mesh.mNumVertices, 4});
}

// Positions, normals, UVs and colours have one row per vertex in the same order; the face indices
// and the bones' vertex ids are row numbers into them. The material is a position in the scene's
// material list.
py::dict mesh_dict(const aiMesh& mesh) {
    py::dict out;
    out["name"] = text(mesh.mName);
    out["positions"] = vectors(mesh.mVertices, mesh.mNumVertices);
    out["normals"] = optional_vectors(mesh.mNormals, mesh.mNumVertices);
    out["uvs"] = first_uvs(mesh);
    out["colors"] = first_colors(mesh);
    out["faces"] = triangles(mesh);
    out["material"] = mesh.mMaterialIndex;
    out["bones"] = bones(mesh);
    out["morph_targets"] = morph_targets(mesh);
    return out;
}

// The AI_MATKEY macros expand to the key, type and index together, which is why callers seem to
// pass a single argument. A property the material lacks gives None, so Python can tell it from
// black.
py::object colour(const aiMaterial& material, const char* key, unsigned type, unsigned index) {
    aiColor4D value;
    if (material.Get(key, type, index, value) != aiReturn_SUCCESS) return py::none();
    return py::make_tuple(value.r, value.g, value.b, value.a);
}

// Works like colour for a single float; None keeps a missing value apart from a stored 0.
py::object number(const aiMaterial& material, const char* key, unsigned type, unsigned index) {
    float value = 0.0f;
    if (material.Get(key, type, index, value) != aiReturn_SUCCESS) return py::none();
    return py::float_(value);
}

struct TextureKind {
    const char* name;
    aiTextureType type;
};

// The texture slots the tool reads, by the names Python knows them by.
constexpr TextureKind kTextureKinds[] = {
    {"diffuse", aiTextureType_DIFFUSE},
    {"base_color", aiTextureType_BASE_COLOR},
    {"opacity", aiTextureType_OPACITY},
    {"specular", aiTextureType_SPECULAR},
    {"normals", aiTextureType_NORMALS},
    {"height", aiTextureType_HEIGHT},
    {"emissive", aiTextureType_EMISSIVE},
};

// Collects the paths of each slot in stack order. A slot without a usable path gets no key at all,
// so Python must test for the key instead of expecting an empty list.
py::dict texture_paths(const aiMaterial& material) {
    py::dict out;
    for (const TextureKind& kind : kTextureKinds) {
        py::list paths;
        for (unsigned i = 0; i < material.GetTextureCount(kind.type); ++i) {
            aiString path;
            // A failed or empty entry is skipped, so a position in the list can differ from
            // assimp's texture index.
            if (material.GetTexture(kind.type, i, &path) == aiReturn_SUCCESS && path.length > 0) paths.append(text(path));
        }
        if (!paths.empty()) out[kind.name] = paths;
    }
    return out;
}

py::dict material_dict(const aiMaterial& material) {
    py::dict out;
    aiString name;
    out["name"] = material.Get(AI_MATKEY_NAME, name) == aiReturn_SUCCESS ? text(name) : py::str("");
    out["diffuse"] = colour(material, AI_MATKEY_COLOR_DIFFUSE);
    out["base_color"] = colour(material, AI_MATKEY_BASE_COLOR);
    out["specular"] = colour(material, AI_MATKEY_COLOR_SPECULAR);
    out["shininess"] = number(material, AI_MATKEY_SHININESS);
    out["opacity"] = number(material, AI_MATKEY_OPACITY);
    out["textures"] = texture_paths(material);
    return out;
}

// A compressed texture (PNG, JPEG, ... as stored) is its file's bytes; an
// uncompressed one is its texels, RGBA by rows from the top.
py::dict texture_dict(const aiTexture& texture) {
    py::dict out;
    out["name"] = text(texture.mFilename);
    out["format"] = py::str(texture.achFormatHint);
    // A height of 0 is assimp's sign for compressed data, and mWidth is then the size in bytes,
    // not in texels.
    if (texture.mHeight == 0) {
        out["data"] = py::bytes(reinterpret_cast<const char*>(texture.pcData), texture.mWidth);
        return out;
    }
    const std::size_t texels = static_cast<std::size_t>(texture.mWidth) * texture.mHeight;
    std::vector<std::uint8_t> rgba(4 * texels);
    for (std::size_t i = 0; i < texels; ++i) {
        const aiTexel& texel = texture.pcData[i];
        // The channels are copied by name because aiTexel stores blue first; a plain memory copy
        // would swap red and blue. A texture 2 wide and 3 high gives 24 bytes in shape (3, 2, 4).
        rgba[4 * i] = texel.r;
        rgba[4 * i + 1] = texel.g;
        rgba[4 * i + 2] = texel.b;
        rgba[4 * i + 3] = texel.a;
    }
    out["data"] = owned_array(std::move(rgba), {texture.mHeight, texture.mWidth, 4});
    return out;
}

// Appends the node and then its subtree, depth first, so a parent stands before its children. A
// root with children A and B, where A has a child C, gives the order root, A, C, B with parents
// -1, 0, 1, 0.
void add_nodes(const aiNode& node, std::int64_t parent, py::list& out) {
    // The size before the append is this node's own position, which its children receive as their
    // parent.
    const std::int64_t index = static_cast<std::int64_t>(out.size());
    std::vector<std::int64_t> meshes(node.mMeshes, node.mMeshes + node.mNumMeshes);
    py::dict entry;
    entry["name"] = text(node.mName);
    entry["parent"] = parent;
    entry["transform"] = matrix(node.mTransformation);
    entry["meshes"] = owned_array(std::move(meshes), {node.mNumMeshes});
    out.append(entry);
    for (unsigned c = 0; c < node.mNumChildren; ++c) add_nodes(*node.mChildren[c], index, out);
}

// Splits a key track into times of shape (count) and values of shape (count, width). The callback
// gets a pointer to the start of its row and must fill exactly width numbers; with width 4, key 2
// fills out[8] to out[11].
template <typename Key, typename Write>
py::tuple keys(const Key* values, unsigned count, unsigned width, Write write) {
    std::vector<double> times(count), out(static_cast<std::size_t>(width) * count);
    for (unsigned k = 0; k < count; ++k) {
        times[k] = values[k].mTime;
        write(values[k].mValue, &out[static_cast<std::size_t>(width) * k]);
    }
    return py::make_tuple(owned_array(std::move(times), {count}), owned_array(std::move(out), {count, width}));
}

py::dict channel_dict(const aiNodeAnim& channel) {
    auto vector = [](const aiVector3D& v, double* out) { out[0] = v.x, out[1] = v.y, out[2] = v.z; };
    // The order is x, y, z, w, whereas aiQuaternion has w first; readers of the array must expect
    // w in the last column.
    auto quaternion = [](const aiQuaternion& q, double* out) { out[0] = q.x, out[1] = q.y, out[2] = q.z, out[3] = q.w; };
    py::dict out;
    out["node"] = text(channel.mNodeName);
    // The three tracks are independent: each has its own key count and times, so their rows must
    // not be paired by number.
    out["translations"] = keys(channel.mPositionKeys, channel.mNumPositionKeys, 3, vector);
    out["rotations"] = keys(channel.mRotationKeys, channel.mNumRotationKeys, 4, quaternion);
    out["scales"] = keys(channel.mScalingKeys, channel.mNumScalingKeys, 3, vector);
    return out;
}

// Morph keys name the targets they weigh; targets a key leaves out weigh 0,
// given here as index -1.
py::dict morph_channel_dict(const aiMeshMorphAnim& channel) {
    unsigned width = 0;
    // Keys may hold different numbers of entries, so the widest one sets the row length of the
    // rectangular arrays.
    for (unsigned k = 0; k < channel.mNumKeys; ++k) width = std::max(width, channel.mKeys[k].mNumValuesAndWeights);
    const std::size_t cells = static_cast<std::size_t>(width) * channel.mNumKeys;
    std::vector<double> times(channel.mNumKeys), weights(cells, 0.0);
    // The filler is -1 because 0 is a valid target index. With keys of 1 and 3 entries the width
    // is 3: key 0 fills cell 0 and leaves -1 in cells 1 and 2, and key 1 starts at cell 3.
    std::vector<std::int64_t> targets(cells, -1);
    for (unsigned k = 0; k < channel.mNumKeys; ++k) {
        const aiMeshMorphKey& key = channel.mKeys[k];
        times[k] = key.mTime;
        for (unsigned v = 0; v < key.mNumValuesAndWeights; ++v) {
            targets[k * width + v] = key.mValues[v];
            weights[k * width + v] = key.mWeights[v];
        }
    }
    py::dict out;
    out["mesh"] = text(channel.mName);
    out["times"] = owned_array(std::move(times), {channel.mNumKeys});
    out["targets"] = owned_array(std::move(targets), {channel.mNumKeys, width});
    out["weights"] = owned_array(std::move(weights), {channel.mNumKeys, width});
    return out;
}

py::dict animation_dict(const aiAnimation& animation) {
    py::list channels, morph_channels;
    for (unsigned c = 0; c < animation.mNumChannels; ++c) channels.append(channel_dict(*animation.mChannels[c]));
    for (unsigned c = 0; c < animation.mNumMorphMeshChannels; ++c)
        morph_channels.append(morph_channel_dict(*animation.mMorphMeshChannels[c]));
    py::dict out;
    out["name"] = text(animation.mName);
    // Duration and key times stay in ticks; dividing by ticks_per_second gives seconds. Assimp
    // reports a rate of 0 when the file states none, so check it before dividing.
    out["duration"] = animation.mDuration;
    out["ticks_per_second"] = animation.mTicksPerSecond;
    out["channels"] = channels;
    out["morph_channels"] = morph_channels;
    return out;
}

py::object metadata_value(const aiMetadataEntry& entry) {
    // mData is an untyped pointer, and mType alone says what it points to, so each cast must match
    // its tag.
    switch (entry.mType) {
        case AI_BOOL: return py::bool_(*static_cast<bool*>(entry.mData));
        case AI_INT32: return py::int_(*static_cast<std::int32_t*>(entry.mData));
        case AI_UINT64: return py::int_(*static_cast<std::uint64_t*>(entry.mData));
        case AI_FLOAT: return py::float_(*static_cast<float*>(entry.mData));
        case AI_DOUBLE: return py::float_(*static_cast<double*>(entry.mData));
        case AI_AISTRING: return text(*static_cast<aiString*>(entry.mData));
        default: return py::none();
    }
}

py::dict metadata_dict(const aiMetadata* metadata) {
    py::dict out;
    if (metadata == nullptr) return out;
    for (unsigned i = 0; i < metadata->mNumProperties; ++i) {
        py::object value = metadata_value(metadata->mValues[i]);
        // Entries of a type not converted above are left out, not stored as None. If a key occurs
        // twice, the later value replaces the earlier.
        if (!value.is_none()) out[text(metadata->mKeys[i])] = value;
    }
    return out;
}

// Converts the items in order, so that position i in the list is assimp's index i, which the
// material and mesh numbers elsewhere rely on. With a count of 0 the pointer is not read.
template <typename Item, typename Convert>
py::list listed(Item* const* items, unsigned count, Convert convert) {
    py::list out;
    for (unsigned i = 0; i < count; ++i) out.append(convert(*items[i]));
    return out;
}

}  // namespace

py::dict scene_dict(const aiScene& scene) {
    py::list nodes;
    // The root has no parent, which -1 marks. mRootNode is dereferenced unchecked, so the scene
    // must have a root node.
    add_nodes(*scene.mRootNode, -1, nodes);
    py::dict out;
    out["meshes"] = listed(scene.mMeshes, scene.mNumMeshes, mesh_dict);
    out["materials"] = listed(scene.mMaterials, scene.mNumMaterials, material_dict);
    out["textures"] = listed(scene.mTextures, scene.mNumTextures, texture_dict);
    out["nodes"] = nodes;
    out["animations"] = listed(scene.mAnimations, scene.mNumAnimations, animation_dict);
    out["metadata"] = metadata_dict(scene.mMetaData);
    return out;
}

}  // namespace vesk_importer
