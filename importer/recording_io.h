// The file system as the importer sees it: files found the way exporters
// write their names (Windows separators, any letter case, an absolute name
// glued to the model's folder), with a record of what was opened and missed.
#pragma once

#include <set>
#include <string>
#include <vector>

#include <assimp/DefaultIOSystem.h>

namespace vesk_importer {

class RecordingIOSystem : public Assimp::DefaultIOSystem {
  public:
    explicit RecordingIOSystem(std::string model) : model_(std::move(model)) {}

    bool Exists(const char* name) const override;
    Assimp::IOStream* Open(const char* name, const char* mode) override;

    std::vector<std::string> opened() const { return {opened_.begin(), opened_.end()}; }
    std::vector<std::string> missing() const { return missing_; }

  private:
    std::string located(const std::string& name) const;
    // STREAM, or its text in UTF-8 when the file is UTF-16.
    Assimp::IOStream* in_utf8(Assimp::IOStream* stream);

    std::string model_;
    std::set<std::string> opened_;
    std::vector<std::string> missing_;
};

}  // namespace vesk_importer
