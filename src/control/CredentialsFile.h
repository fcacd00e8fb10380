#pragma once

#include <filesystem>
#include <optional>
#include <string>

namespace orvanta::control {

// A saved login kept in a file of the program's config folder, for machines where no keyring
// answers (no session bus, no Secret Service): the server, the user name and the encrypted
// password the server's login takes, never the password itself. The file is readable and
// writable by its owner only (0600) and replaced atomically. A file that someone else can read or
// write, or that belongs to another user, is not used: reading it reports why instead.
class CredentialsFile {
public:
    // `path` is normally defaultPath().
    explicit CredentialsFile(std::filesystem::path path) : path_(std::move(path)) {}

    // "<config folder>/credentials".
    static std::filesystem::path defaultPath();

    const std::filesystem::path& path() const { return path_; }

    // Saves the login, replacing what was there. False, with *problem set, when it could not be
    // written.
    bool store(const std::string& server, const std::string& login, const std::string& encryptedPassword,
               std::string* problem) const;

    // The encrypted password kept for this server and user; none when there is no such login (a
    // login for another server or user is not handed out). A file others can read or write gives
    // none and *problem says what is wrong and what to do.
    std::optional<std::string> find(const std::string& server, const std::string& login, std::string* problem) const;

    // Removes the file; true when there was one.
    bool remove() const;

private:
    std::filesystem::path path_;
};

}  // namespace orvanta::control
