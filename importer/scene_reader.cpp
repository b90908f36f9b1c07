#include "importer/scene_reader.h"

#include <assimp/config.h>
#include <assimp/postprocess.h>

#include "importer/recording_io.h"

namespace vesk_importer {

namespace {

// Polygons become triangles (ear-clipped, so concave ones come out right),
// vertices the file repeats become one, spherical, cylindrical, planar and
// box mappings (LightWave's) become the texture coordinates they mean, UV
// transforms the file states are applied, and points and lines are sorted out
// of the triangles (and left out by the module, so that a file of points is a
// model without triangles rather than a failed import). Nothing the file lacks is made
// up (normals are the scene stage's decision), and no validation pass: it
// refuses files that other programs read, while the tool checks what it
// uses itself. Degenerate triangles stay, as they draw nothing; finding them
// by area would also drop the small triangles of models in small units.
constexpr unsigned kImportFlags = aiProcess_Triangulate | aiProcess_JoinIdenticalVertices | aiProcess_SortByPType |
                                  aiProcess_GenUVCoords | aiProcess_TransformUVCoords;

void configure(Assimp::Importer& importer) {
    // Skeletons without skin are no triangles of the model.
    importer.SetPropertyBool(AI_CONFIG_IMPORT_NO_SKELETON_MESHES, true);
    importer.SetPropertyBool(AI_CONFIG_IMPORT_FBX_READ_CAMERAS, false);
    importer.SetPropertyBool(AI_CONFIG_IMPORT_FBX_READ_LIGHTS, false);
    // An FBX keeps every pivot in the nodes' own transforms, not in helper nodes.
    importer.SetPropertyBool(AI_CONFIG_IMPORT_FBX_PRESERVE_PIVOTS, false);
}

}  // namespace

ReadScene read_scene(const std::string& path) {
    ReadScene read;
    read.importer = std::make_unique<Assimp::Importer>();
    auto* files = new RecordingIOSystem(path);  // the importer owns and deletes it
    read.importer->SetIOHandler(files);
    configure(*read.importer);
    read.scene = read.importer->ReadFile(path, kImportFlags);
    read.opened = files->opened();
    read.missing = files->missing();
    if (read.scene == nullptr) throw ImportFailure(read.importer->GetErrorString());
    if ((read.scene->mFlags & AI_SCENE_FLAGS_INCOMPLETE) != 0 || read.scene->mRootNode == nullptr)
        throw ImportFailure("the file holds no complete scene");
    return read;
}

}  // namespace vesk_importer
