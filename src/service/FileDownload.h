#pragma once

#include <atomic>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <optional>
#include <string>

namespace orvanta::service {

// The end of one download.
struct DownloadResult {
    enum class Outcome { Done, Cancelled, Failed };
    Outcome outcome = Outcome::Failed;
    // Why it failed, for the user ("The server answered 404 Not Found.", "Couldn't connect to server").
    std::string failure;
    // The file name the server suggests (Content-Disposition), else the last part of the address
    // the download came from after redirections, as downloadSuggestedFilename makes it.
    std::string suggestedFilename;
    uint64_t bytes = 0;
};

// Downloads an http or https address into `file`, which must not exist: it is made (mode 0600)
// only for this download, written, and flushed to disk. Redirections are followed (to http and
// https only); a server that sends nothing for a minute fails the download. On every end but Done
// the file is removed, so a cancelled or broken download leaves nothing behind.
//
// `progress` is called on the downloading thread with the bytes received and, when the server said,
// the total; `cancel` is looked at during the transfer. Blocks the calling thread: run it on a worker.
DownloadResult downloadFile(const std::string& url, const std::filesystem::path& file,
                            const std::function<void(uint64_t received, std::optional<uint64_t> total)>& progress,
                            const std::atomic<bool>& cancel);

// A plain file name for a download: the filename of a Content-Disposition header when it has one,
// else the last segment of the address's path, percent-decoded. Whatever could leave the folder
// (slashes, "." or "..") is dropped; "update" when nothing usable is left.
std::string downloadSuggestedFilename(const std::string& url, const std::optional<std::string>& contentDisposition);

}  // namespace orvanta::service
