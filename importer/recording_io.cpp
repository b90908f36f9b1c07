/*
 * Finds the files a model refers to, opens them for assimp and keeps track of the outcome. Exists
 * and Open share one lookup, which tries the written name first and then looser readings of it.
 * Open records a failed lookup as missing and a successful open as opened, then passes the stream
 * through a check that turns UTF-16 text into UTF-8.
 */
#include "importer/recording_io.h"

#include <algorithm>
#include <cctype>
#include <filesystem>
#include <system_error>

#include <assimp/MemoryIOWrapper.h>

#include "importer/text_encoding.h"

namespace vesk_importer {

namespace fs = std::filesystem;

namespace {

std::string lowered(std::string text) {
    // The unsigned char parameter matters: std::tolower is undefined for negative values, which
    // bytes above 127 can be as plain char.
    std::transform(text.begin(), text.end(), text.begin(), [](unsigned char c) { return std::tolower(c); });
    return text;
}

bool is_file(const fs::path& path) {
    // With the error code overload an unreadable path counts as no file instead of throwing.
    std::error_code error;
    return fs::is_regular_file(path, error);
}

// The entry of `folder` whose name is `name` in another letter case.
fs::path any_case(const fs::path& folder, const std::string& name) {
    std::error_code error;
    fs::directory_iterator entries(folder.empty() ? fs::path(".") : folder, error);
    if (error) return {};
    const std::string wanted = lowered(name);
    // Directory order is unspecified, so when two names differ only in case either may be
    // returned.
    for (const fs::directory_entry& entry : entries)
        if (lowered(entry.path().filename().string()) == wanted && is_file(entry.path())) return entry.path();
    return {};
}

}  // namespace

std::string RecordingIOSystem::located(const std::string& name) const {
    std::string written = name;
    std::replace(written.begin(), written.end(), '\\', '/');
    if (is_file(written)) return written;
    // Readers prefix every name with the model's folder, absolute ones too.
    const std::size_t glued = written.find("//");
    // Starting at the second slash keeps the name absolute: "/m//tex/a.png" becomes "/tex/a.png".
    if (glued != std::string::npos && is_file(written.substr(glued + 1))) return written.substr(glued + 1);
    const fs::path path(written);
    const std::string file_name = path.filename().string();
    // Only the last name component is kept here. For "tex\Wood.PNG" and the model "/m/a.obj", the
    // folder "tex" is searched first, then "/m", where "wood.png" would match. In each folder the
    // exact spelling wins over another letter case.
    for (const fs::path& folder : {path.parent_path(), fs::path(model_).parent_path()}) {
        if (is_file(folder / file_name)) return (folder / file_name).string();
        fs::path found = any_case(folder, file_name);
        if (!found.empty()) return found.string();
    }
    return {};
}

bool RecordingIOSystem::Exists(const char* name) const { return !located(name).empty(); }

Assimp::IOStream* RecordingIOSystem::Open(const char* name, const char* mode) {
    const std::string found = located(name);
    if (found.empty()) {
        // The name is kept as assimp asked for it, once, in order of first failure.
        if (std::find(missing_.begin(), missing_.end(), name) == missing_.end()) missing_.emplace_back(name);
        return nullptr;
    }
    Assimp::IOStream* stream = DefaultIOSystem::Open(found.c_str(), mode);
    std::error_code error;
    // The model itself is not listed. If the comparison fails it yields false, and the file is
    // recorded.
    if (stream != nullptr && !fs::equivalent(found, model_, error)) opened_.insert(fs::absolute(found).string());
    return stream == nullptr ? nullptr : in_utf8(stream);
}

Assimp::IOStream* RecordingIOSystem::in_utf8(Assimp::IOStream* stream) {
    std::uint8_t mark[2] = {0, 0};
    const bool read = stream->Read(mark, 1, 2) == 2;
    const bool marked = read && ((mark[0] == 0xFF && mark[1] == 0xFE) || (mark[0] == 0xFE && mark[1] == 0xFF));
    if (!marked) {
        // The two bytes read for the mark must be given back, or the reader would start at the
        // third byte.
        stream->Seek(0, aiOrigin_SET);
        return stream;
    }
    std::vector<std::uint8_t> bytes(stream->FileSize());
    stream->Seek(0, aiOrigin_SET);
    // Read may deliver fewer bytes than FileSize reports, so the buffer shrinks to what arrived.
    bytes.resize(stream->Read(bytes.data(), 1, bytes.size()));
    Close(stream);
    // Text that cannot be converted becomes an empty stream, not a null one.
    const std::string text = utf8_from_utf16(bytes).value_or(std::string());
    auto* buffer = new std::uint8_t[text.size()];
    std::copy(text.begin(), text.end(), buffer);
    // The last argument hands the buffer to the stream, which frees it with delete[], hence the
    // new[] above.
    return new Assimp::MemoryIOStream(buffer, text.size(), true);
}

}  // namespace vesk_importer
