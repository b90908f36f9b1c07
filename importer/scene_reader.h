// Reading a model file with assimp: the import flags and settings the tool
// relies on, and the files the import opened or missed on the way.
#pragma once

#include <memory>
#include <stdexcept>
#include <string>
#include <vector>

#include <assimp/Importer.hpp>
#include <assimp/scene.h>

namespace vesk_importer {

// A file the importer cannot read; the text says why, without the path.
class ImportFailure : public std::runtime_error {
  public:
    using std::runtime_error::runtime_error;
};

struct ReadScene {
    std::unique_ptr<Assimp::Importer> importer;  // owns `scene`
    const aiScene* scene = nullptr;
    std::vector<std::string> opened;   // files read besides the model, as found on disk
    std::vector<std::string> missing;  // files the model names that are not there, as named
};

// Throws ImportFailure for a file assimp refuses or that holds no scene.
ReadScene read_scene(const std::string& path);

}  // namespace vesk_importer
