/*
 * Resolves resource files, letting a non-empty ORVANTA_RESOURCE_DIR take precedence over the
 * lookup beside the program, and reads integers from the Resources.json found that way.
 */
#include "core/Resources.h"

#include <cstdlib>
#include <fstream>

#include <nlohmann/json.hpp>

#include "core/ProgramFiles.h"

namespace orvanta::core {

std::filesystem::path resourcePath(const std::string& relativeName) {
    if (const char* dir = std::getenv("ORVANTA_RESOURCE_DIR"); dir && *dir)
        return std::filesystem::path(dir) / relativeName;
    return programFilePath(ProgramFileKind::Resource, relativeName);
}

std::optional<std::int64_t> bundleInteger(const std::string& key) {
    std::ifstream in(resourcePath("Resources.json"));
    if (!in) return std::nullopt;
    // The file is opened and parsed on each call. Parsing without exceptions turns malformed JSON
    // into a discarded value, which the object check rejects, so a bad file yields no value.
    auto json = nlohmann::json::parse(in, nullptr, /*allow_exceptions=*/false);
    if (!json.is_object()) return std::nullopt;
    auto it = json.find(key);
    if (it == json.end() || !it->is_number_integer()) return std::nullopt;
    return it->get<std::int64_t>();
}

}  // namespace orvanta::core
