/*
 * Keeps one saved login as a one-line JSON object in a file that only its owner can read or write.
 * store writes the object to a sibling file ending in ".new", forces it to disk and renames it
 * over the real file. find opens the real file without following links and checks, on the open
 * descriptor, that it is a plain file owned by this user with no group or other permission bits.
 * It then reads and parses the file and hands out the encrypted password only for a matching
 * server and login. A Descriptor closes whatever it holds on every early return.
 */
#include "control/CredentialsFile.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <utility>

#include <nlohmann/json.hpp>

#include "core/Paths.h"

namespace orvanta::control {

namespace {

// Closes a descriptor when it goes.
class Descriptor {
public:
    explicit Descriptor(int fd) : fd_(fd) {}
    ~Descriptor() {
        if (fd_ >= 0) ::close(fd_);
    }
    Descriptor(const Descriptor&) = delete;
    Descriptor& operator=(const Descriptor&) = delete;
    int get() const { return fd_; }
    // Closes now; false when closing reported an error.
    bool close() {
        // Marks the descriptor closed before closing it, so the destructor does not close the same
        // number a second time.
        const int fd = fd_;
        fd_ = -1;
        return ::close(fd) == 0;
    }

private:
    int fd_;
};

// Problems are reported only to callers that passed a place for them; a null pointer drops the
// text.
void tell(std::string* problem, std::string text) {
    if (problem) *problem = std::move(text);
}

std::string octal(mode_t mode) {
    // Only the permission bits (07777) are printed, as four octal digits: a mode of 0100644 gives
    // "0644". Eight bytes hold those digits and the terminating zero.
    char text[8];
    std::snprintf(text, sizeof text, "%04o", static_cast<unsigned>(mode & 07777));
    return text;
}

bool writeAll(int fd, const std::string& text) {
    std::size_t done = 0;
    while (done < text.size()) {
        const ssize_t n = ::write(fd, text.data() + done, text.size() - done);
        // An interrupted write is retried, and a partial one carries on from where it stopped. A
        // result of zero counts as failure, so the loop cannot spin without making progress.
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) return false;
        done += static_cast<std::size_t>(n);
    }
    return true;
}

}  // namespace

std::filesystem::path CredentialsFile::defaultPath() { return core::configFolder() / "credentials"; }

bool CredentialsFile::store(const std::string& server, const std::string& login, const std::string& encryptedPassword,
                            std::string* problem) const {
    std::error_code ec;
    // A failure here is not reported on its own; it shows up when the open below fails.
    std::filesystem::create_directories(path_.parent_path(), ec);
    const nlohmann::json document = {{"server", server}, {"login", login}, {"encryptedPassword", encryptedPassword}};
    const std::string text = document.dump() + "\n";
    // Written beside the file under another name, readable by the owner only from its creation on,
    // then renamed over it: the file is never seen half written or with a looser mode.
    const std::filesystem::path temporary = path_.string() + ".new";
    ::unlink(temporary.c_str());
    // Any leftover from an earlier attempt was removed just above, so O_EXCL fails only when
    // something new appears at that name. O_EXCL also refuses to open through a link placed there.
    Descriptor fd(::open(temporary.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, S_IRUSR | S_IWUSR));
    if (fd.get() < 0) {
        tell(problem, "cannot create " + temporary.string() + ": " + std::strerror(errno));
        return false;
    }
    // The creation mode is reduced by the umask, so fchmod sets owner read and write exactly.
    // fsync puts the bytes on disk before the rename makes them the file's content.
    const bool written = ::fchmod(fd.get(), S_IRUSR | S_IWUSR) == 0 && writeAll(fd.get(), text) &&
                         ::fsync(fd.get()) == 0;
    // errno is saved here because the close below may change it.
    const int writeErrno = errno;
    if (!fd.close() || !written) {
        tell(problem, "cannot write " + temporary.string() + ": " + std::strerror(writeErrno));
        ::unlink(temporary.c_str());
        return false;
    }
    if (::rename(temporary.c_str(), path_.c_str()) != 0) {
        tell(problem,
             "cannot rename " + temporary.string() + " to " + path_.string() + ": " + std::strerror(errno));
        ::unlink(temporary.c_str());
        return false;
    }
    return true;
}

std::optional<std::string> CredentialsFile::find(const std::string& server, const std::string& login,
                                                 std::string* problem) const {
    // O_NOFOLLOW makes a link at this path fail to open, and that failure is reported, so a link
    // cannot redirect the read. A missing file is not a problem: it just means there is no login.
    Descriptor fd(::open(path_.c_str(), O_RDONLY | O_CLOEXEC | O_NOFOLLOW));
    if (fd.get() < 0) {
        if (errno != ENOENT) tell(problem, "cannot read " + path_.string() + ": " + std::strerror(errno));
        return std::nullopt;
    }
    struct stat st {};
    // The checks use the descriptor that is already open, so they apply to the very file that is
    // then read.
    if (::fstat(fd.get(), &st) != 0 || !S_ISREG(st.st_mode)) {
        tell(problem, path_.string() + " is not a plain file; the login kept in it is not used");
        return std::nullopt;
    }
    if (st.st_uid != ::geteuid()) {
        tell(problem, path_.string() + " belongs to another user; the login kept in it is not used");
        return std::nullopt;
    }
    if ((st.st_mode & (S_IRWXG | S_IRWXO)) != 0) {
        tell(problem, "the login kept in " + path_.string() + " is not used: others can read or change the file " +
                          "(mode " + octal(st.st_mode) + "). Make it readable only by you (chmod 600 '" +
                          path_.string() + "') or log in again with --save.");
        return std::nullopt;
    }
    std::string text;
    char buffer[4096];
    for (;;) {
        const ssize_t n = ::read(fd.get(), buffer, sizeof buffer);
        if (n < 0 && errno == EINTR) continue;
        if (n < 0) {
            tell(problem, "cannot read " + path_.string() + ": " + std::strerror(errno));
            return std::nullopt;
        }
        // Reading stops once more than 65536 bytes are held; the rest of the file is not read.
        if (n == 0 || text.size() > 65536) break;
        text.append(buffer, static_cast<std::size_t>(n));
    }
    // Parsing is done without exceptions: bad text gives a discarded value, which is not an object
    // and so fails the test below.
    const nlohmann::json document = nlohmann::json::parse(text, nullptr, false);
    if (!document.is_object() || !document.value("server", nlohmann::json()).is_string() ||
        !document.value("login", nlohmann::json()).is_string() ||
        !document.value("encryptedPassword", nlohmann::json()).is_string()) {
        tell(problem, path_.string() + " cannot be read as a saved login; log in again with --save");
        return std::nullopt;
    }
    // A login for another server or user gives none without setting a problem, since the file
    // itself is fine.
    if (document["server"] != server || document["login"] != login) return std::nullopt;
    std::string encrypted = document["encryptedPassword"].get<std::string>();
    if (encrypted.empty()) return std::nullopt;
    return encrypted;
}

bool CredentialsFile::remove() const {
    std::error_code ec;
    // The error_code form does not throw. It returns false both when there was no file and when
    // removing it failed.
    return std::filesystem::remove(path_, ec);
}

}  // namespace orvanta::control
