/*
 * Registers a recording's slide stream files as FileUpload records. registerSlideStreamFiles lists
 * each matching stream's folder, picks out the presentation copy and the slide images by name,
 * zips the copy, and adds the records through addFile. addFile skips local paths already on the
 * stream, so running it again registers nothing twice.
 */
#include "presentation/SlideFiles.h"

#include <algorithm>
#include <charconv>
#include <system_error>

#include "core/Log.h"
#include "core/Util.h"
#include "model/FileUpload.h"
#include "model/ManagedObjectContext.h"
#include "presentation/ImpressCapture.h"

namespace orvanta::presentation {

namespace fs = std::filesystem;

namespace {

// A linear scan that compares the local paths as strings.
bool isRegistered(const model::Stream& stream, const fs::path& local) {
    for (const auto& file : stream.Files())
        if (file->localPath() == local.string()) return true;
    return false;
}

void addFile(model::Stream& stream, const fs::path& local, const std::string& remote) {
    if (isRegistered(stream, local)) return;
    auto file = stream.context()->insert<model::FileUpload>("FileUpload");
    file->setValueForKey("localPath", local.string());
    file->setValueForKey("remotePath", remote);
    file->setValueForKey("destination", int64_t{1});
    stream.addToMany("Files", file);
}

}  // namespace

int slideImageNumber(const std::string& name) {
    constexpr std::string_view prefix = "slide.", suffix = ".jpg";
    // At least one character must sit between prefix and suffix, so "slide..jpg" gives -1.
    if (name.size() <= prefix.size() + suffix.size() || !name.starts_with(prefix) || !name.ends_with(suffix)) return -1;
    const char* first = name.data() + prefix.size();
    const char* last = name.data() + name.size() - suffix.size();
    int number = -1;
    // The whole middle must parse: "slide.3a.jpg" stops at 'a' and gives -1, and "slide.-1.jpg"
    // parses but fails the >= 0 test.
    auto [end, error] = std::from_chars(first, last, number);
    return error == std::errc() && end == last && number >= 0 ? number : -1;
}

void registerSlideStreamFiles(model::Recording& recording, const std::string& tag, const std::string& copyExtension) {
    const fs::path folder = recording.RecordingPath();
    for (const auto& stream : recording.Streams()) {
        if (stream->Tag() != tag || !stream->context()) continue;
        const std::string guid = stream->Guid().value_or("");
        // The Guid names the folder, so streams whose Guid fails isGuidText are skipped.
        if (!isGuidText(guid)) continue;
        const fs::path dir = folder / guid;
        std::error_code error;
        std::vector<std::string> names;
        // The error_code forms stop at the first error, and a missing folder sets it at once.
        for (fs::directory_iterator it(dir, error), end; !error && it != end; it.increment(error))
            names.push_back(it->path().filename().string());
        if (error) {
            core::logf("Error %d accessing path: %s", error.value(), (dir.string() + ": " + error.message()).c_str());
            continue;
        }
        std::sort(names.begin(), names.end());
        std::string copy;
        std::vector<std::pair<int, std::string>> images;
        for (const auto& name : names) {
            // copy is overwritten on each match, so the last matching name in sorted order wins.
            // The extension comparison includes the dot.
            if (fs::path(name).extension() == copyExtension) copy = name;
            if (int n = slideImageNumber(name); n >= 0) images.emplace_back(n, name);
        }
        if (!copy.empty()) {
            const std::string zipName = copy + ".zip";
            // An archive already registered is not zipped again, so a second run leaves it as it
            // was.
            if (!isRegistered(*stream, dir / zipName)) {
                fs::remove(dir / zipName, error);  // zip would add to an old archive
                if (!core::createZipArchive(dir / zipName, dir, {copy}))
                    core::logf("%s: the presentation copy %s could not be zipped", __func__, (dir / copy).c_str());
                addFile(*stream, dir / zipName, guid + "_ET/" + zipName);
            }
        } else {
            core::logf("%s: no presentation copy in %s", __func__, dir.c_str());
        }
        // Sorted by number: "slide.10.jpg" came before "slide.2.jpg" in the name sort, but 2 comes
        // before 10 here.
        std::sort(images.begin(), images.end());
        for (const auto& [n, name] : images)
            addFile(*stream, dir / name, guid + "_ET/images/Slide" + std::to_string(n) + ".jpg");
    }
}

}  // namespace orvanta::presentation
