/*
 * Registers the HTML pages the recorder opens, and the devserver's own admin routes, on an httplib
 * server. addPages serves three pages: an identity-provider login page, whose getUserInfo() script
 * hands over the first matching user's credentials; a session viewer; and a plain redirect target.
 * addAdminRoutes serves a JSON snapshot of State and FileStore, a sink that writes a posted body
 * to storage and MD5-hashes it, and downloads of stored files. The handlers capture State and
 * FileStore by reference, so both must outlive the server. File descriptors are held in SharedFd
 * through shared_ptr, so each closes once its last holder is gone.
 */
#include "devserver/Pages.h"

#include <fcntl.h>
#include <unistd.h>

#include <memory>
#include <nlohmann/json.hpp>
#include <vector>

#include "core/Util.h"
#include "devserver/FileStore.h"
#include "devserver/SoapWriter.h"
#include "devserver/State.h"

namespace orvanta::devserver {

namespace {

constexpr const char* kHtml = "text/html; charset=utf-8";
// Files larger than this are listed without their MD5 (reading them would stall the answer).
constexpr uint64_t kLargestHashedFile = 256ull << 20;

// A JavaScript string literal safe inside a <script> element.
std::string scriptString(const std::string& text) {
    // Dumps the text as a quoted JSON string, which escapes quotes, backslashes and control
    // characters. The replace handler substitutes invalid UTF-8 instead of throwing.
    std::string literal = nlohmann::json(text).dump(-1, ' ', false, nlohmann::json::error_handler_t::replace);
    std::string out;
    for (char c : literal) {
        if (c == '<')
            out += "\\u003c";
        else
            out += c;
    }
    return out;
}

// Only the title is escaped here. The body and the script go in as given, so callers must escape
// anything they embed in them.
std::string page(const std::string& title, const std::string& body, const std::string& script = {}) {
    std::string out = "<!DOCTYPE html>\n<html><head><meta charset=\"utf-8\"><title>" + escapeText(title) + "</title>";
    if (!script.empty()) out += "<script>" + script + "</script>";
    out += "</head><body>" + body + "</body></html>\n";
    return out;
}

// The login page of an identity provider. The recorder evaluates getUserInfo() once the page has
// loaded: "user\npassword" of the provider's first user, or "" when the provider has none.
void serveProviderLogin(const State& state, const httplib::Request& req, httplib::Response& res) {
    // An empty instance matches no user, even one whose provider is empty.
    const std::string instance = req.get_param_value("instance");
    std::string info;
    for (const auto& u : state.users())
        if (!instance.empty() && u.provider == instance) {
            info = u.name + "\n" + u.password;
            break;
        }
    // What a provider's sign-in page looks like, for a person looking at the recorder's sheet.
    const std::string form =
        "<style>body{font-family:sans-serif;margin:32px;color:#222}form{max-width:320px}"
        "label{display:block;margin-top:12px}input{width:100%;padding:6px;margin-top:4px}"
        "button{margin-top:16px;padding:6px 18px}</style>"
        "<h2>Sign in with " + escapeText(instance) + "</h2>";
    // With no credentials, a sample form is shown; its button is type "button", so pressing it
    // submits nothing.
    const std::string body =
        form + (info.empty() ? "<p>No account for provider \"" + escapeText(instance) + "\".</p>"
                                 "<form><label>User name<input name=\"user\"></label>"
                                 "<label>Password<input name=\"password\" type=\"password\"></label>"
                                 "<button type=\"button\">Sign In</button></form>"
                             : "<p>Signed in with \"" + escapeText(instance) + "\".</p>");
    // For user "ann" with password "pw", getUserInfo returns the literal "ann\npw".
    res.set_content(page("Sign in", body, "function getUserInfo() { return " + scriptString(info) + "; }"), kHtml);
}

// Closes a descriptor when the last answer piece that reads from it is gone.
struct SharedFd {
    // A negative fd is allowed and is not closed. Copying is deleted, so sharing goes only through
    // shared_ptr and close runs exactly once.
    explicit SharedFd(int f) : fd(f) {}
    ~SharedFd() {
        if (fd >= 0) ::close(fd);
    }
    SharedFd(const SharedFd&) = delete;
    SharedFd& operator=(const SharedFd&) = delete;
    int fd;
};

}  // namespace

void addPages(httplib::Server& server, const State& state) {
    auto login = [&state](const httplib::Request& req, httplib::Response& res) { serveProviderLogin(state, req, res); };
    // Both login addresses share one handler, so they serve the same page.
    server.Get("/Orvanta/Pages/Auth/Login.aspx", login);
    server.Get("/Orvanta/Pages/Recorder/ExternalLogin.aspx", login);

    server.Get("/Orvanta/Viewer/Default.aspx", [&state](const httplib::Request& req, httplib::Response& res) {
        const std::string id = req.get_param_value("id");
        // An unknown id gets a 404 with the escaped id in its body.
        auto session = state.session(id);
        if (!session) {
            res.status = 404;
            res.set_content(page("Not found", "<p>No session \"" + escapeText(id) + "\".</p>"), kHtml);
            return;
        }
        // Shows the status of the first delivery only, or "No recording" when the session has
        // none.
        std::string status = session->deliveries.empty() ? "No recording" : session->deliveries.front().status;
        res.set_content(page(session->longName, "<h1>" + escapeText(session->longName) + "</h1><p>" +
                                                    escapeText(status) + "</p>"),
                        kHtml);
    });
    server.Get("/Orvanta/Pages/Recorder/AuthRedirect.aspx", [](const httplib::Request&, httplib::Response& res) {
        res.set_content(page("Recordings", "<p>Recordings of this server.</p>"), kHtml);
    });
}

void addAdminRoutes(httplib::Server& server, const State& state, const FileStore& store) {
    // The snapshot flattens every folder's sessions into one list. Each session carries its
    // folder's id and name.
    server.Get("/devserver/state", [&state, &store](const httplib::Request&, httplib::Response& res) {
        using nlohmann::json;
        json doc;
        doc["storage"] = store.root().string();
        json sessions = json::array();
        for (const auto& f : state.folders()) {
            for (const auto& s : f.sessions) {
                json deliveries = json::array();
                for (const auto& d : s.deliveries)
                    deliveries.push_back({{"Identifier", d.identifier}, {"Status", d.status}, {"Url", d.url}});
                sessions.push_back({{"publicID", s.publicID},
                                    {"longName", s.longName},
                                    {"folder", f.publicID},
                                    {"folderName", f.longName},
                                    {"recording", s.recording},
                                    {"streams", s.streams},
                                    {"deliveries", deliveries}});
            }
        }
        doc["sessions"] = sessions;
        json files = json::array();
        for (const auto& rec : state.files()) {
            json entry = {{"session", rec.sessionID}, {"name", rec.fileName}, {"closed", rec.closed}};
            // A file that pathFor cannot place, or whose size cannot be read, is listed with a
            // null size and a null md5.
            auto path = store.pathFor(rec.sessionID, rec.fileName);
            std::optional<uint64_t> size;
            if (path) size = FileStore::sizeOf(*path);
            entry["size"] = size.has_value() ? json(size.value()) : json(nullptr);
            std::optional<std::string> md5;
            // The hash is computed only for files of at most 256 MiB, and it is read synchronously
            // while the request waits.
            if (size.has_value() && size.value() <= kLargestHashedFile) md5 = FileStore::md5Hex(*path);
            entry["md5"] = md5 ? json(*md5) : json(nullptr);
            files.push_back(entry);
        }
        doc["files"] = files;
        json manifests = json::array();
        for (const auto& m : state.manifests()) {
            json announced = json::array();
            for (const auto& f : m.files)
                announced.push_back({{"name", f.name}, {"length", f.length ? json(*f.length) : json(nullptr)}});
            manifests.push_back(
                {{"session", m.sessionID}, {"recording", m.recordingID}, {"path", m.storedAt}, {"files", announced}});
        }
        doc["manifests"] = manifests;
        doc["calls"] = state.calls();
        // Indents by 2 and replaces invalid UTF-8, so odd names in State cannot make the dump
        // throw.
        res.set_content(doc.dump(2, ' ', false, json::error_handler_t::replace) + "\n", "application/json");
    });

    // A plain upload of one body, stored as <storage>/sink/<name> and hashed as the receiver hashes
    // its chunks: what a bulk HTTP client achieves against this server, for comparisons.
    server.Post(R"(/devserver/sink/([A-Za-z0-9._-]+))", [&store](const httplib::Request& req, httplib::Response& res,
                                                                 const httplib::ContentReader& reader) {
        // The route pattern allows only letters, digits, '.', '_' and '-' in the name, so it
        // cannot contain a slash.
        auto path = store.root() / "sink" / std::string(req.matches[1]);
        std::filesystem::create_directories(path.parent_path());
        // O_TRUNC means a repeated post to the same name overwrites the earlier body.
        int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
        if (fd < 0) {
            res.status = 500;
            return;
        }
        // The SharedFd closes the descriptor when the handler returns.
        auto file = std::make_shared<SharedFd>(fd);
        core::Md5 md5;
        uint64_t offset = 0;
        // The reader calls this for each received piece. The piece is hashed, then written with
        // pwrite at the running offset. A short write returns false, which stops the reading, and
        // the answer becomes 500.
        bool ok = reader([&](const char* data, size_t length) {
            md5.update(std::string_view(data, length));
            ssize_t n = ::pwrite(file->fd, data, length, static_cast<off_t>(offset));
            if (n != static_cast<ssize_t>(length)) return false;
            offset += length;
            return true;
        });
        res.status = ok ? 200 : 500;
        // The Base64 MD5 of every byte received is sent back even with a 500.
        res.set_content(core::encodeBase64(md5.final()) + "\n", "text/plain");
    });

    server.Get(R"(/devserver/files/([^/]+)/(.+))", [&store](const httplib::Request& req, httplib::Response& res) {
        // A missing path, an unreadable size or a failed open all answer 404.
        auto path = store.pathFor(req.matches[1], req.matches[2]);
        auto size = path ? FileStore::sizeOf(*path) : std::nullopt;
        int fd = size ? ::open(path->c_str(), O_RDONLY | O_CLOEXEC) : -1;
        if (fd < 0) {
            res.status = 404;
            res.set_content("no such file\n", "text/plain");
            return;
        }
        // The provider lambda holds the shared_ptr, so the descriptor stays open after this
        // handler returns, for as long as httplib keeps streaming.
        auto file = std::make_shared<SharedFd>(fd);
        res.set_content_provider(
            static_cast<size_t>(*size), "application/octet-stream",
            [file](size_t offset, size_t length, httplib::DataSink& sink) {
                // Reads at most 1 MiB per call. httplib moves the offset forward by the bytes
                // written and calls again until the full size is sent; a read of zero or an error
                // aborts the transfer.
                std::vector<char> buf(std::min<size_t>(length, 1 << 20));
                ssize_t n = ::pread(file->fd, buf.data(), buf.size(), static_cast<off_t>(offset));
                if (n <= 0) return false;
                sink.write(buf.data(), static_cast<size_t>(n));
                return true;
            });
    });
}

}  // namespace orvanta::devserver
