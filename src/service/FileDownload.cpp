/*
 * Downloads a URL into a new file with libcurl and works out the file name the server suggests.
 * downloadFile creates the file exclusively and lets the transfer write the body through onData.
 * onHeader keeps the final response's Content-Disposition, and onProgress reports progress and
 * checks for cancel. The file is then flushed, synced and closed, and on a failure or cancel it is
 * removed. downloadSuggestedFilename prefers the header's filename, then the last path segment of
 * the URL, then "update".
 */
#include "service/FileDownload.h"

#include <curl/curl.h>
#include <fcntl.h>
#include <unistd.h>

#include <cctype>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <memory>
#include <mutex>

#include "core/Log.h"
#include "orvanta/BuildInfo.h"

namespace orvanta::service {

namespace fs = std::filesystem;

namespace {

struct EasyDeleter {
    void operator()(CURL* easy) const { curl_easy_cleanup(easy); }
};
struct FileCloser {
    void operator()(std::FILE* file) const { std::fclose(file); }
};
using EasyPtr = std::unique_ptr<CURL, EasyDeleter>;
using FilePtr = std::unique_ptr<std::FILE, FileCloser>;

void initCurlOnce() {
    static std::once_flag once;
    // curl_global_init is not thread-safe, so call_once runs it once for all downloads.
    std::call_once(once, [] { curl_global_init(CURL_GLOBAL_ALL); });
}

// A server that sends nothing for this long has given up.
constexpr long kStallSeconds = 60;
constexpr long kConnectSeconds = 30;

struct Transfer {
    std::FILE* file = nullptr;
    bool writeFailed = false;
    int writeErrno = 0;
    uint64_t bytes = 0;
    std::optional<std::string> contentDisposition;
    // These point at downloadFile's arguments, which outlive the curl_easy_perform call that uses
    // them.
    const std::function<void(uint64_t, std::optional<uint64_t>)>* progress = nullptr;
    const std::atomic<bool>* cancel = nullptr;
};

size_t onData(char* data, size_t size, size_t count, void* user) {
    auto& transfer = *static_cast<Transfer*>(user);
    const size_t n = size * count;
    if (std::fwrite(data, 1, n, transfer.file) != n) {
        transfer.writeFailed = true;
        transfer.writeErrno = errno;
        // Returning less than n makes libcurl abort with a write error. errno is saved before
        // later calls can change it.
        return 0;
    }
    transfer.bytes += n;
    return n;
}

size_t onHeader(char* data, size_t size, size_t count, void* user) {
    auto& transfer = *static_cast<Transfer*>(user);
    const size_t n = size * count;
    std::string line(data, n);
    while (!line.empty() && (line.back() == '\r' || line.back() == '\n')) line.pop_back();
    // Each response (a redirection's too) starts over.
    if (line.rfind("HTTP/", 0) == 0) transfer.contentDisposition.reset();
    static constexpr std::string_view kName = "content-disposition:";
    // The comparison ignores case and needs more than the name itself. The kept value still has
    // its leading space.
    if (line.size() > kName.size()) {
        std::string head = line.substr(0, kName.size());
        for (char& c : head) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
        if (head == kName) transfer.contentDisposition = line.substr(kName.size());
    }
    return n;
}

int onProgress(void* user, curl_off_t total, curl_off_t received, curl_off_t, curl_off_t) {
    auto& transfer = *static_cast<Transfer*>(user);
    // A non-zero return aborts the transfer with CURLE_ABORTED_BY_CALLBACK. A total of 0 means
    // unknown and is passed as nullopt.
    if (transfer.cancel->load()) return 1;
    if (*transfer.progress)
        (*transfer.progress)(static_cast<uint64_t>(received),
                             total > 0 ? std::optional<uint64_t>(static_cast<uint64_t>(total)) : std::nullopt);
    return 0;
}

int hexValue(char c) {
    if (c >= '0' && c <= '9') return c - '0';
    if (c >= 'a' && c <= 'f') return c - 'a' + 10;
    if (c >= 'A' && c <= 'F') return c - 'A' + 10;
    return -1;
}

std::string percentDecoded(const std::string& text) {
    std::string out;
    for (size_t i = 0; i < text.size(); ++i) {
        // Needs both digits: "%41" decodes to 0x41, while a trailing "%4" or "%zz" is kept as
        // written.
        if (text[i] == '%' && i + 2 < text.size()) {
            const int high = hexValue(text[i + 1]), low = hexValue(text[i + 2]);
            if (high >= 0 && low >= 0) {
                out.push_back(static_cast<char>(high * 16 + low));
                i += 2;
                continue;
            }
        }
        out.push_back(text[i]);
    }
    return out;
}

// The last part of a name that may hold folders; empty for "." and "..".
std::string plainName(std::string name) {
    // "a/b\\c.deb " gives "c.deb", because both slash kinds count and trailing spaces are cut.
    const auto slash = name.find_last_of("/\\");
    if (slash != std::string::npos) name.erase(0, slash + 1);
    while (!name.empty() && std::isspace(static_cast<unsigned char>(name.back()))) name.pop_back();
    if (name == "." || name == "..") return {};
    // Any control character rejects the whole name.
    for (char c : name)
        if (static_cast<unsigned char>(c) < 0x20) return {};
    return name;
}

std::optional<std::string> dispositionFilename(const std::string& header) {
    // filename="x.deb" or filename=x.deb; the extended filename*= form is not used by our servers.
    std::string lower = header;
    for (char& c : lower) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    // tolower keeps the length, so offsets in lower match header, and 9 is the length of
    // "filename=".
    auto at = lower.find("filename=");
    if (at == std::string::npos) return std::nullopt;
    std::string value = header.substr(at + 9);
    if (!value.empty() && value.front() == '"') {
        const auto end = value.find('"', 1);
        // For `attachment; filename="x.deb"` this gives x.deb. Without a closing quote, the rest
        // of the text is kept.
        value = value.substr(1, end == std::string::npos ? std::string::npos : end - 1);
    } else {
        value = value.substr(0, value.find(';'));
    }
    return value;
}

}  // namespace

std::string downloadSuggestedFilename(const std::string& url, const std::optional<std::string>& contentDisposition) {
    if (contentDisposition) {
        if (auto name = dispositionFilename(*contentDisposition)) {
            std::string plain = plainName(*name);
            if (!plain.empty()) return plain;
        }
    }
    std::string path = url;
    if (auto scheme = path.find("://"); scheme != std::string::npos) {
        const auto slash = path.find('/', scheme + 3);
        path = slash == std::string::npos ? std::string() : path.substr(slash);
    }
    path = path.substr(0, path.find_first_of("?#"));
    std::string name = plainName(percentDecoded(path));
    return name.empty() ? std::string("update") : name;
}

DownloadResult downloadFile(const std::string& url, const fs::path& file,
                            const std::function<void(uint64_t, std::optional<uint64_t>)>& progress,
                            const std::atomic<bool>& cancel) {
    DownloadResult result;
    // Set from the requested URL first, in case no effective URL can be read later.
    result.suggestedFilename = downloadSuggestedFilename(url, std::nullopt);
    // O_EXCL makes an existing file an error, so a download never overwrites. The file is readable
    // by its owner only.
    const int fd = ::open(file.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0600);
    if (fd < 0) {
        result.failure = "Cannot write " + file.string() + ": " + std::strerror(errno);
        return result;
    }
    FilePtr out(::fdopen(fd, "wb"));
    if (!out) {
        ::close(fd);
        result.failure = "Cannot write " + file.string() + ": " + std::strerror(errno);
        std::error_code ec;
        fs::remove(file, ec);
        return result;
    }

    initCurlOnce();
    EasyPtr easy(curl_easy_init());
    Transfer transfer;
    transfer.file = out.get();
    transfer.progress = &progress;
    transfer.cancel = &cancel;
    char errorText[CURL_ERROR_SIZE] = {};
    // If curl_easy_init fails, this code stays and the failure text comes from curl_easy_strerror.
    CURLcode code = CURLE_FAILED_INIT;
    if (easy) {
        CURL* e = easy.get();
        const std::string agent = std::string("OrvantaRecorder/") + build::kBundleVersion;
        curl_easy_setopt(e, CURLOPT_URL, url.c_str());
        curl_easy_setopt(e, CURLOPT_USERAGENT, agent.c_str());
        // Limits both the first request and any redirection to HTTP and HTTPS.
        curl_easy_setopt(e, CURLOPT_PROTOCOLS_STR, "http,https");
        curl_easy_setopt(e, CURLOPT_REDIR_PROTOCOLS_STR, "http,https");
        curl_easy_setopt(e, CURLOPT_FOLLOWLOCATION, 1L);
        curl_easy_setopt(e, CURLOPT_MAXREDIRS, 10L);
        // A status of 400 or more ends the transfer with CURLE_HTTP_RETURNED_ERROR instead of
        // saving the error page.
        curl_easy_setopt(e, CURLOPT_FAILONERROR, 1L);
        curl_easy_setopt(e, CURLOPT_NOSIGNAL, 1L);
        curl_easy_setopt(e, CURLOPT_CONNECTTIMEOUT, kConnectSeconds);
        // Less than 1 byte/s for kStallSeconds aborts the transfer.
        curl_easy_setopt(e, CURLOPT_LOW_SPEED_LIMIT, 1L);
        curl_easy_setopt(e, CURLOPT_LOW_SPEED_TIME, kStallSeconds);
        curl_easy_setopt(e, CURLOPT_ERRORBUFFER, errorText);
        curl_easy_setopt(e, CURLOPT_WRITEFUNCTION, onData);
        curl_easy_setopt(e, CURLOPT_WRITEDATA, &transfer);
        curl_easy_setopt(e, CURLOPT_HEADERFUNCTION, onHeader);
        curl_easy_setopt(e, CURLOPT_HEADERDATA, &transfer);
        curl_easy_setopt(e, CURLOPT_XFERINFOFUNCTION, onProgress);
        curl_easy_setopt(e, CURLOPT_XFERINFODATA, &transfer);
        // Progress callbacks, and so cancelling, need this set to 0.
        curl_easy_setopt(e, CURLOPT_NOPROGRESS, 0L);
        code = curl_easy_perform(e);
    }

    result.bytes = transfer.bytes;
    if (easy) {
        char* effective = nullptr;
        // The address after redirections, whose path and headers name the file.
        if (curl_easy_getinfo(easy.get(), CURLINFO_EFFECTIVE_URL, &effective) == CURLE_OK && effective)
            result.suggestedFilename = downloadSuggestedFilename(effective, transfer.contentDisposition);
    }
    bool written = code == CURLE_OK;
    // Synced before success is reported, so a Done file is on disk.
    if (written && (std::fflush(out.get()) != 0 || ::fsync(::fileno(out.get())) != 0)) {
        written = false;
        result.failure = "Cannot write " + file.string() + ": " + std::strerror(errno);
    }
    // release stops FilePtr from closing a second time. A close error only counts when everything
    // before it succeeded.
    const bool closed = std::fclose(out.release()) == 0;
    if (written && !closed) {
        written = false;
        result.failure = "Cannot write " + file.string() + ": " + std::strerror(errno);
    }

    if (written) {
        result.outcome = DownloadResult::Outcome::Done;
        return result;
    }
    std::error_code ec;
    fs::remove(file, ec);
    // Cancelled only when the abort came from onProgress because cancel was set.
    if (code == CURLE_ABORTED_BY_CALLBACK && cancel.load()) {
        result.outcome = DownloadResult::Outcome::Cancelled;
        return result;
    }
    result.outcome = DownloadResult::Outcome::Failed;
    // A flush, sync or close failure has already set the text.
    if (!result.failure.empty()) return result;
    if (transfer.writeFailed) {
        result.failure = "Cannot write " + file.string() + ": " + std::strerror(transfer.writeErrno);
    } else if (code == CURLE_HTTP_RETURNED_ERROR) {
        long status = 0;
        // Reached only after curl_easy_perform ran, so easy is not null.
        curl_easy_getinfo(easy.get(), CURLINFO_RESPONSE_CODE, &status);
        result.failure = "The server answered HTTP " + std::to_string(status) + ".";
    } else {
        // libcurl's detailed message when it wrote one, else the generic text for the code.
        result.failure = errorText[0] ? errorText : curl_easy_strerror(code);
    }
    core::logf("Download of %s failed: %s", url.c_str(), result.failure.c_str());
    return result;
}

}  // namespace orvanta::service
