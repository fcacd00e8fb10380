/*
 * Stores program settings in memory and persists them as one JSON object file written by a
 * background thread. The file is loaded lazily on first access under dataMutex_. Each batch of
 * changes goes through applyLocked, which bumps a generation counter when the file must change;
 * requestWrite then passes that generation to the writer thread, and notify announces the changed
 * keys through an Observable. The writer waits briefly to gather further changes, snapshots the
 * data and replaces the file atomically, and flush blocks until a generation is settled. Helper
 * functions read any stored value as a bool, integer, double, string or date, and SettingsEditor
 * collects edits to apply as one batch.
 */
#include "core/Settings.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <charconv>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <ctime>
#include <fstream>
#include <limits>
#include <nlohmann/json.hpp>
#include <set>
#include <sstream>
#include <system_error>

#include "core/Log.h"
#include "core/Paths.h"
#include "core/SettingsKeys.h"

namespace fs = std::filesystem;
using nlohmann::json;

namespace orvanta::core {

// ---------------------------------------------------------------------------------------------
// Reading values as a type

namespace {

bool isBlank(char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\r' || c == '\v' || c == '\f'; }

std::string_view skipBlanks(std::string_view text) {
    while (!text.empty() && isBlank(text.front())) text.remove_prefix(1);
    return text;
}

// The integer at the start of the text (after blanks), clamped to the 64-bit range; 0 when none.
int64_t leadingInteger(std::string_view text) {
    text = skipBlanks(text);
    bool negative = false;
    if (!text.empty() && (text.front() == '+' || text.front() == '-')) {
        negative = text.front() == '-';
        text.remove_prefix(1);
    }
    // kMaxMagnitude is 2^63, the magnitude of INT64_MIN and one more than INT64_MAX.
    constexpr uint64_t kMaxMagnitude = static_cast<uint64_t>(std::numeric_limits<int64_t>::max()) + 1;
    uint64_t magnitude = 0;
    bool overflow = false;
    for (char c : text) {
        if (c < '0' || c > '9') break;
        if (!overflow) {
            magnitude = magnitude * 10 + static_cast<uint64_t>(c - '0');
            if (magnitude > kMaxMagnitude) overflow = true;
        }
    }
    if (negative) {
        // Only a magnitude below 2^63 is negated. 2^63 itself or more gives INT64_MIN, e.g.
        // "-9223372036854775808" returns INT64_MIN.
        if (overflow || magnitude >= kMaxMagnitude) return std::numeric_limits<int64_t>::min();
        return -static_cast<int64_t>(magnitude);
    }
    // A magnitude of 2^63 or more clamps, e.g. "99999999999999999999" gives INT64_MAX, while "
    // 42abc" gives 42.
    if (overflow || magnitude >= kMaxMagnitude) return std::numeric_limits<int64_t>::max();
    return static_cast<int64_t>(magnitude);
}

// The number at the start of the text (after blanks); 0 when none.
double leadingDouble(std::string_view text) {
    text = skipBlanks(text);
    // std::from_chars accepts a leading '-' but not a '+', so the plus sign is dropped here.
    if (!text.empty() && text.front() == '+') text.remove_prefix(1);
    double value = 0;
    auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), value);
    (void)end;
    // Any parse error, including no digits or a value out of double range, gives 0. For example, "
    // 2.5e3x" gives 2500.
    return ec == std::errc() ? value : 0.0;
}

int64_t truncateToInteger(double value) {
    if (std::isnan(value)) return 0;
    // 2^63 is exactly representable; anything at or beyond it does not fit.
    constexpr double kLimit = 9223372036854775808.0;
    // Values at or above 2^63 clamp to INT64_MAX, and values below -2^63 clamp to INT64_MIN, while
    // -2^63 itself converts exactly. Other values truncate toward zero, e.g. -2.7 gives -2.
    if (value >= kLimit) return std::numeric_limits<int64_t>::max();
    if (value < -kLimit) return std::numeric_limits<int64_t>::min();
    return static_cast<int64_t>(value);
}

// Text is true when its first significant character, after blanks, a sign and leading zeros,
// is Y, y, T, t or a digit 1-9.
bool textIsTrue(std::string_view text) {
    // For example, " -007" and "true" are true, while "0", "-0", "no" and "" are false.
    text = skipBlanks(text);
    if (!text.empty() && (text.front() == '+' || text.front() == '-')) text.remove_prefix(1);
    while (!text.empty() && text.front() == '0') text.remove_prefix(1);
    if (text.empty()) return false;
    char c = text.front();
    return c == 'Y' || c == 'y' || c == 'T' || c == 't' || (c >= '1' && c <= '9');
}

// Combines several lambdas into one visitor for std::visit, one call operator per alternative.
template <class... Fs>
struct Overloaded : Fs... {
    using Fs::operator()...;
};
template <class... Fs>
Overloaded(Fs...) -> Overloaded<Fs...>;

}  // namespace

// An absent value or a date reads as false, a number reads as true when it is non-zero, and text
// is judged by textIsTrue.
bool settingBoolValue(const std::optional<SettingValue>& value) {
    if (!value) return false;
    return std::visit(Overloaded{
                          [](bool b) { return b; },
                          [](int64_t i) { return i != 0; },
                          [](double d) { return d != 0.0; },
                          [](const std::string& s) { return textIsTrue(s); },
                          [](const SettingDate&) { return false; },
                      },
                      *value);
}

// true gives 1, doubles truncate with clamping, and text takes its leading integer, e.g. "12.9px"
// gives 12. A date gives 0.
int64_t settingIntegerValue(const std::optional<SettingValue>& value) {
    if (!value) return 0;
    return std::visit(Overloaded{
                          [](bool b) -> int64_t { return b ? 1 : 0; },
                          [](int64_t i) { return i; },
                          [](double d) { return truncateToInteger(d); },
                          [](const std::string& s) { return leadingInteger(s); },
                          [](const SettingDate&) -> int64_t { return 0; },
                      },
                      *value);
}

// Text takes its leading number through leadingDouble, and a date or an absent value gives 0.0.
double settingDoubleValue(const std::optional<SettingValue>& value) {
    if (!value) return 0.0;
    return std::visit(Overloaded{
                          [](bool b) { return b ? 1.0 : 0.0; },
                          [](int64_t i) { return static_cast<double>(i); },
                          [](double d) { return d; },
                          [](const std::string& s) { return leadingDouble(s); },
                          [](const SettingDate&) { return 0.0; },
                      },
                      *value);
}

// Only a stored string is returned; a number is not turned into text.
std::optional<std::string> settingStringValue(const std::optional<SettingValue>& value) {
    if (!value) return std::nullopt;
    if (const auto* s = std::get_if<std::string>(&*value)) return *s;
    return std::nullopt;
}

// Only a stored date counts; a number of seconds is not read as a date.
std::optional<SettingDate> settingDateValue(const std::optional<SettingValue>& value) {
    if (!value) return std::nullopt;
    if (const auto* d = std::get_if<SettingDate>(&*value)) return *d;
    return std::nullopt;
}

// ---------------------------------------------------------------------------------------------
// The file

namespace {

// These tag keys mark JSON objects that stand for values plain JSON numbers cannot hold, namely
// dates and non-finite doubles.
constexpr const char* kDateTag = "$date";
constexpr const char* kDateNanosecondsTag = "$ns";
constexpr const char* kDoubleTag = "$double";

json toJson(const SettingValue& value) {
    return std::visit(Overloaded{
                          [](bool b) { return json(b); },
                          [](int64_t i) { return json(i); },
                          [](double d) {
                              // JSON text has no NaN or infinity, so these are written as an
                              // object holding a tagged string that fromJson maps back.
                              if (std::isnan(d)) return json{{kDoubleTag, "nan"}};
                              if (std::isinf(d)) return json{{kDoubleTag, d > 0 ? "inf" : "-inf"}};
                              return json(d);
                          },
                          [](const std::string& s) { return json(s); },
                          [](const SettingDate& date) {
                              // A date is written both as fractional seconds and as exact
                              // nanoseconds. For present-day dates a double of seconds loses
                              // sub-microsecond detail, so dateFromJson prefers the nanoseconds.
                              auto ns = std::chrono::duration_cast<std::chrono::nanoseconds>(date.time_since_epoch());
                              return json{{kDateTag, static_cast<double>(ns.count()) / 1e9},
                                          {kDateNanosecondsTag, static_cast<int64_t>(ns.count())}};
                          },
                      },
                      value);
}

std::optional<SettingDate> dateFromJson(const json& object) {
    auto ns = object.find(kDateNanosecondsTag);
    if (ns != object.end() && ns->is_number_integer()) {
        // An unsigned count above INT64_MAX cannot be held as int64_t nanoseconds, so the date is
        // rejected.
        if (ns->is_number_unsigned() && ns->get<uint64_t>() > static_cast<uint64_t>(INT64_MAX)) return std::nullopt;
        return SettingDate(std::chrono::duration_cast<SettingDate::duration>(
            std::chrono::nanoseconds(ns->get<int64_t>())));
    }
    auto seconds = object.find(kDateTag);
    if (seconds == object.end() || !seconds->is_number()) return std::nullopt;
    double s = seconds->get<double>();
    // About ±292 years around 1970 fit into nanoseconds.
    if (!std::isfinite(s) || std::fabs(s) > 9.2e9) return std::nullopt;
    auto nanos = std::chrono::nanoseconds(static_cast<int64_t>(std::llround(s * 1e9)));
    return SettingDate(std::chrono::duration_cast<SettingDate::duration>(nanos));
}

// Maps one JSON value to a setting. Null, arrays and objects without a known tag give nullopt, and
// the loader keeps such entries as foreign.
std::optional<SettingValue> fromJson(const json& value) {
    switch (value.type()) {
        case json::value_t::boolean:
            return SettingValue(std::in_place_type<bool>, value.get<bool>());
        case json::value_t::number_integer:
            return SettingValue(std::in_place_type<int64_t>, value.get<int64_t>());
        // An unsigned value above INT64_MAX is kept as a double, e.g. 18446744073709551615 becomes
        // about 1.8e19.
        case json::value_t::number_unsigned: {
            auto u = value.get<uint64_t>();
            if (u <= static_cast<uint64_t>(INT64_MAX))
                return SettingValue(std::in_place_type<int64_t>, static_cast<int64_t>(u));
            return SettingValue(std::in_place_type<double>, static_cast<double>(u));
        }
        case json::value_t::number_float:
            return SettingValue(std::in_place_type<double>, value.get<double>());
        case json::value_t::string:
            return SettingValue(std::in_place_type<std::string>, value.get<std::string>());
        case json::value_t::object: {
            // Any object with a date tag is treated as a date, and if that date cannot be read the
            // entry stays unknown rather than falling through to the double check.
            if (value.contains(kDateTag) || value.contains(kDateNanosecondsTag)) {
                if (auto date = dateFromJson(value)) return SettingValue(*date);
                return std::nullopt;
            }
            auto tag = value.find(kDoubleTag);
            if (tag != value.end() && tag->is_string()) {
                const auto& text = tag->get_ref<const std::string&>();
                if (text == "nan") return SettingValue(std::numeric_limits<double>::quiet_NaN());
                if (text == "inf") return SettingValue(std::numeric_limits<double>::infinity());
                if (text == "-inf") return SettingValue(-std::numeric_limits<double>::infinity());
            }
            return std::nullopt;
        }
        default:
            return std::nullopt;
    }
}

// A file descriptor closed when it goes out of scope.
class UniqueFd {
public:
    explicit UniqueFd(int fd) : fd_(fd) {}
    UniqueFd(const UniqueFd&) = delete;
    UniqueFd& operator=(const UniqueFd&) = delete;
    ~UniqueFd() {
        if (fd_ >= 0) ::close(fd_);
    }
    int get() const { return fd_; }
    // Closes now and reports whether closing succeeded.
    bool close() {
        int fd = std::exchange(fd_, -1);
        // A second close sees -1 and reports success without calling ::close again.
        return fd < 0 || ::close(fd) == 0;
    }

private:
    int fd_;
};

std::string errnoText(int error) { return std::error_code(error, std::generic_category()).message(); }

// Writes `text` to `file` so that the file holds either the old or the new contents, never a part.
bool writeFileAtomically(const fs::path& requested, const std::string& text) {
    fs::path file = requested;
    std::error_code ec;
    // weakly_canonical resolves the whole chain of links. If it fails, the link path itself is
    // used, and the final rename then replaces the link with a regular file.
    if (fs::is_symlink(file, ec)) {
        // Keep a link placed by the user and replace the file it points to.
        fs::path target = fs::weakly_canonical(file, ec);
        if (!ec) file = target;
    }
    fs::path folder = file.parent_path();
    if (!folder.empty()) {
        fs::create_directories(folder, ec);
        if (ec) {
            logf("Could not create the settings folder %s: %s", folder.c_str(), ec.message().c_str());
            return false;
        }
    }

    // The temporary file sits in the target's folder so the final rename stays within one file
    // system and is atomic. mkostemp rewrites XXXXXX in place, which is why it gets a writable
    // buffer.
    std::string pattern = (folder / (file.filename().string() + ".tmp-XXXXXX")).string();
    std::vector<char> name(pattern.begin(), pattern.end());
    name.push_back('\0');
    UniqueFd fd(::mkostemp(name.data(), O_CLOEXEC));
    if (fd.get() < 0) {
        int error = errno;
        logf("Could not write the settings file %s: %s", file.c_str(), errnoText(error).c_str());
        return false;
    }
    // errno is saved before unlink and logging can change it, and the temporary file is removed so
    // a failed attempt leaves no stray file.
    auto fail = [&](const char* step) {
        int error = errno;
        ::unlink(name.data());
        logf("Could not write the settings file %s (%s): %s", file.c_str(), step, errnoText(error).c_str());
        return false;
    };

    const char* data = text.data();
    size_t left = text.size();
    // write may take fewer bytes than asked, so the loop resumes where it stopped; on EINTR it
    // retries without advancing.
    while (left > 0) {
        ssize_t n = ::write(fd.get(), data, left);
        if (n < 0) {
            if (errno == EINTR) continue;
            return fail("write");
        }
        data += n;
        left -= static_cast<size_t>(n);
    }
    // The data reaches the disk before the rename makes it visible, so the file name never points
    // at partly written contents.
    if (::fsync(fd.get()) != 0) return fail("fsync");
    if (!fd.close()) return fail("close");
    if (::rename(name.data(), file.c_str()) != 0) return fail("rename");

    // Make the rename itself durable; a failure here leaves a valid file either way.
    UniqueFd dir(::open(folder.empty() ? "." : folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
    if (dir.get() >= 0) ::fsync(dir.get());
    return true;
}

// Moves a file that cannot be used aside, under a name that does not exist yet. Returns the new name.
std::optional<fs::path> moveAside(const fs::path& file) {
    std::time_t now = std::time(nullptr);
    std::tm tm{};
    localtime_r(&now, &tm);
    char stamp[32];
    std::strftime(stamp, sizeof stamp, "%Y%m%d-%H%M%S", &tm);
    // The name has the form NAME.broken-YYYYmmdd-HHMMSS, with -1, -2 and so on appended when that
    // name is taken.
    const std::string base = file.string() + ".broken-" + stamp;

    for (int n = 0; n < 10000; ++n) {
        std::string candidate = n == 0 ? base : base + "-" + std::to_string(n);
        // RENAME_NOREPLACE fails with EEXIST instead of overwriting an earlier broken copy, and
        // the next suffix is then tried.
        if (::renameat2(AT_FDCWD, file.c_str(), AT_FDCWD, candidate.c_str(), RENAME_NOREPLACE) == 0)
            return fs::path(candidate);
        if (errno == EEXIST) continue;
        // These errors mean the kernel or file system lacks the no-replace rename, so a link
        // followed by an unlink is used instead. Any other error gives up.
        if (errno == EINVAL || errno == ENOSYS || errno == EOPNOTSUPP) {
            // File system without the no-replace rename: a hard link never replaces either.
            if (::link(file.c_str(), candidate.c_str()) == 0) {
                ::unlink(file.c_str());
                return fs::path(candidate);
            }
            if (errno == EEXIST) continue;
        }
        return std::nullopt;
    }
    return std::nullopt;
}

enum class ReadResult { Missing, Read, Unreadable };

// Tells a missing file, which needs no repair, apart from one that exists but cannot be used, such
// as a folder or a failed read, which the loader moves aside.
ReadResult readWholeFile(const fs::path& file, std::string& out) {
    std::error_code ec;
    auto status = fs::status(file, ec);
    // A missing file is checked first so it is not taken for an error.
    if (status.type() == fs::file_type::not_found) return ReadResult::Missing;
    if (ec || !fs::is_regular_file(status)) return ReadResult::Unreadable;
    std::ifstream in(file, std::ios::binary);
    if (!in) return ReadResult::Unreadable;
    std::ostringstream buffer;
    buffer << in.rdbuf();
    if (in.bad()) return ReadResult::Unreadable;
    out = buffer.str();
    return ReadResult::Read;
}

}  // namespace

struct Settings::Data {
    // Set once the file has been read, or found missing or broken; the file is never read again.
    bool loaded = false;
    // Cleared only when a broken file could not be moved aside, so writeSnapshot never replaces
    // that file during this run.
    bool writable = true;
    std::map<std::string, SettingValue> values;
    // Entries of the file this version does not understand; written back as they were.
    std::map<std::string, json> foreign;
    // Bumped on every change that must reach the file.
    uint64_t generation = 0;
};

namespace {

// How long the writing thread waits after a change for more changes to go into the same write.
constexpr std::chrono::milliseconds kCoalescingDelay{50};

}  // namespace

Settings& Settings::standard() {
    // The logger is made first so that it is still there when the store's destructor flushes at exit.
    Logger::instance();
    static Settings settings(settingsFilePath());
    return settings;
}

// Nothing is read here: the file is loaded on first access, and the writer thread starts on the
// first write request.
Settings::Settings(fs::path file) : file_(std::move(file)), data_(std::make_unique<Data>()) {}

Settings::~Settings() {
    {
        std::lock_guard lock(writerMutex_);
        // stopping_ is set under writerMutex_ so the writer's wait predicate cannot miss it.
        stopping_ = true;
    }
    writerWake_.notify_all();
    // The writing thread writes whatever is still pending before it ends.
    if (writer_.joinable()) writer_.join();
}

// Callers hold dataMutex_. The loaded flag is set before reading, so a missing or broken file is
// examined only once.
void Settings::ensureLoadedLocked() const {
    Data& d = *data_;
    if (d.loaded) return;
    d.loaded = true;

    std::string text;
    ReadResult result = readWholeFile(file_, text);
    // A missing file leaves the store empty and writable, and the first write creates it.
    if (result == ReadResult::Missing) return;

    const char* problem = nullptr;
    json document;
    if (result == ReadResult::Unreadable) {
        problem = "cannot be read";
    } else {
        document = json::parse(text, nullptr, /*allow_exceptions=*/false);
        if (document.is_discarded())
            problem = "is not valid JSON";
        else if (!document.is_object())
            problem = "does not hold a JSON object";
    }

    if (problem != nullptr) {
        // The broken file is renamed away before any write could replace it, so its contents stay
        // on disk.
        if (auto aside = moveAside(file_)) {
            logf("Settings file %s %s; kept it as %s and starting with no settings", file_.c_str(), problem,
                 aside->c_str());
        } else {
            int error = errno;
            // With no place to keep the broken file, writes are switched off for this run so the
            // file is not overwritten.
            d.writable = false;
            logf("Settings file %s %s and could not be moved aside (%s); starting with no settings and "
                 "leaving the file untouched",
                 file_.c_str(), problem, errnoText(error).c_str());
        }
        return;
    }

    // Each top-level entry is converted on its own, so one unreadable value does not lose the
    // others.
    for (const auto& [key, raw] : document.items()) {
        if (auto value = fromJson(raw)) {
            d.values.emplace(key, std::move(*value));
        } else {
            logf("Settings file %s: ignoring the value of %s, which is of an unknown form", file_.c_str(), key.c_str());
            // Unknown entries are written back unchanged, unless a later change of the same key
            // erases them.
            d.foreign.emplace(key, raw);
        }
    }
}

std::optional<SettingValue> Settings::objectForKey(const std::string& key) const {
    std::lock_guard lock(dataMutex_);
    ensureLoadedLocked();
    auto it = data_->values.find(key);
    if (it == data_->values.end()) return std::nullopt;
    return it->second;
}

std::map<std::string, SettingValue> Settings::dictionaryRepresentation() const {
    std::lock_guard lock(dataMutex_);
    ensureLoadedLocked();
    return data_->values;
}

// Callers hold dataMutex_. Only keys whose value differs after the whole batch are returned. For
// example, with a=1 stored, the batch [a=2, a=1] reports nothing; with a absent, setting and then
// removing a also reports nothing.
std::vector<std::string> Settings::applyLocked(const std::vector<Change>& changes) {
    ensureLoadedLocked();
    Data& d = *data_;

    // The value each key had before the batch, in the order the keys first appear.
    std::vector<std::pair<std::string, std::optional<SettingValue>>> before;
    std::set<std::string> seen;
    for (const auto& [key, value] : changes) {
        if (!seen.insert(key).second) continue;
        auto it = d.values.find(key);
        before.emplace_back(key, it == d.values.end() ? std::nullopt : std::optional<SettingValue>(it->second));
    }

    bool dirty = false;
    for (const auto& [key, value] : changes) {
        // Replacing a foreign entry changes the file even when the comparison below sees no
        // difference (removing a key that was only foreign compares nullopt with nullopt), so it
        // still forces a write.
        if (d.foreign.erase(key) != 0) dirty = true;
        if (value)
            d.values.insert_or_assign(key, *value);
        else
            d.values.erase(key);
    }

    std::vector<std::string> changed;
    for (const auto& [key, old] : before) {
        auto it = d.values.find(key);
        std::optional<SettingValue> now = it == d.values.end() ? std::nullopt : std::optional<SettingValue>(it->second);
        if (now != old) changed.push_back(key);
    }
    // The generation rises at most once per batch, and only when the file must change.
    if (dirty || !changed.empty()) ++d.generation;
    return changed;
}

void Settings::applyChanges(const std::vector<Change>& changes) {
    if (changes.empty()) return;
    std::vector<std::string> changed;
    uint64_t generation;
    {
        std::lock_guard lock(dataMutex_);
        uint64_t previous = data_->generation;
        changed = applyLocked(changes);
        generation = data_->generation;
        // A batch that changes nothing neither writes nor notifies.
        if (generation == previous) return;
    }
    // The write request and notifications happen after dataMutex_ is released, so an observer may
    // read or change settings from its callback.
    requestWrite(generation);
    notify(changed);
}

void Settings::setObject(const std::string& key, SettingValue value) {
    applyChanges({Change(key, std::move(value))});
}

void Settings::removeObjectForKey(const std::string& key) { applyChanges({Change(key, std::nullopt)}); }

// The check and the store share one lock, so of two callers racing on the same key only one stores
// its value and gets true.
bool Settings::setObjectIfAbsent(const std::string& key, SettingValue value) {
    uint64_t generation;
    {
        std::lock_guard lock(dataMutex_);
        ensureLoadedLocked();
        if (data_->values.count(key) != 0) return false;
        // The key was absent, so applyLocked always sees a change here and bumps the generation.
        applyLocked({Change(key, std::move(value))});
        generation = data_->generation;
    }
    requestWrite(generation);
    notify({key});
    return true;
}

// Generations only move forward, and a request at or below the last one is dropped because a write
// of a later snapshot covers it. The first request starts the writer thread.
void Settings::requestWrite(uint64_t generation) {
    {
        std::lock_guard lock(writerMutex_);
        if (generation <= requestedGeneration_) return;
        requestedGeneration_ = generation;
        if (!writer_.joinable()) writer_ = std::thread([this] { writerLoop(); });
    }
    writerWake_.notify_all();
}

// Blocks until the writer has settled the current generation, whether the write succeeded or
// failed.
void Settings::flush() {
    uint64_t generation;
    {
        std::lock_guard lock(dataMutex_);
        generation = data_->generation;
    }
    requestWrite(generation);
    std::unique_lock lock(writerMutex_);
    if (settledGeneration_ >= generation) return;
    // A waiting flush cuts the writer's coalescing delay short.
    ++flushWaiters_;
    writerWake_.notify_all();
    written_.wait(lock, [&] { return settledGeneration_ >= generation; });
    --flushWaiters_;
}

uint64_t Settings::fileWriteCount() const {
    std::lock_guard lock(writerMutex_);
    return fileWrites_;
}

// Runs on its own thread, holding writerMutex_ except while writing.
void Settings::writerLoop() {
    std::unique_lock lock(writerMutex_);
    for (;;) {
        writerWake_.wait(lock, [&] { return stopping_ || requestedGeneration_ > settledGeneration_; });
        // The thread ends only when stopping with nothing pending; pending work is written first
        // even when stopping.
        if (requestedGeneration_ <= settledGeneration_) return;  // stopping with nothing left to write
        // Let changes made close together go out in one write, unless someone waits for it.
        writerWake_.wait_for(lock, kCoalescingDelay, [&] { return stopping_ || flushWaiters_ > 0; });
        // The lock is released during the write so new requests and flush callers are not held up
        // by disk work.
        lock.unlock();
        auto [generation, ok] = writeSnapshot();
        lock.lock();
        // A failed write counts as settled too: it was logged, and the next change tries again.
        settledGeneration_ = std::max(settledGeneration_, generation);
        if (ok) ++fileWrites_;
        written_.notify_all();
    }
}

// The data is copied under dataMutex_, and formatting and disk work happen after the lock is
// released.
std::pair<uint64_t, bool> Settings::writeSnapshot() {
    json document = json::object();
    uint64_t generation;
    {
        std::lock_guard lock(dataMutex_);
        generation = data_->generation;
        // A store that is not writable reports its generation as failed rather than pending, so
        // flush still returns.
        if (!data_->writable) return {generation, false};
        for (const auto& [key, raw] : data_->foreign) document[key] = raw;
        for (const auto& [key, value] : data_->values) document[key] = toJson(value);
    }
    std::string text;
    try {
        // By default, dump throws on strings that are not valid UTF-8.
        text = document.dump(2) + "\n";
    } catch (const json::exception& e) {
        // Text that is not UTF-8 cannot be written as JSON.
        logf("Could not write the settings file %s: %s", file_.c_str(), e.what());
        return {generation, false};
    }
    return {generation, writeFileAtomically(file_, text)};
}

void Settings::notify(const std::vector<std::string>& keys) {
    for (const auto& key : keys) observers_.didChangeValueForKey(key);
}

Subscription Settings::observe(const std::string& key, std::function<void(const std::string& key)> callback) const {
    return observers_.observe(key, std::move(callback));
}

Subscription Settings::observe(const std::string& key, std::function<void(const std::string& key)> callback,
                               RunLoop& loop) const {
    return observers_.observe(key, std::move(callback), loop);
}

// ---------------------------------------------------------------------------------------------

void applyPreferenceDefaults(Settings& settings, const std::string& defaultRecordingDirectory) {
    settings.setObjectIfAbsent(kAutoUpload, SettingValue(kDefaultAutoUpload));
    settings.setObjectIfAbsent(kScreenCaptureFrameRate, SettingValue(kDefaultScreenCaptureFrameRate));
    settings.setObjectIfAbsent(kRecordingFolder, SettingValue(defaultRecordingDirectory));
    settings.setObjectIfAbsent(kHotkeysEnabled, SettingValue(kDefaultHotkeysEnabled));
    if (!settings.contains(kVideoCompressionOption)) {
        // The video option's default follows the high-resolution flag: the high-resolution option
        // when that flag reads true, otherwise standard.
        const char* option = settings.boolForKey(kRecordHighResolution) ? kVideoCompressionHighResolution
                                                                       : kVideoCompressionStandard;
        // setObjectIfAbsent keeps any value another thread stored between the contains check and
        // here.
        settings.setObjectIfAbsent(kVideoCompressionOption, SettingValue(std::string(option)));
    }
    settings.setObjectIfAbsent(kAudioCompressionOption, SettingValue(std::string(kDefaultAudioCompressionOption)));
    // The log line appears only when this call actually stored the default.
    if (settings.setObjectIfAbsent(kVideoFrameRate, SettingValue(kDefaultVideoFrameRate)))
        logf("Defaulting %s: %d", kVideoFrameRate, static_cast<int>(kDefaultVideoFrameRate));
}

// ---------------------------------------------------------------------------------------------

std::optional<SettingValue> SettingsEditor::objectForKey(const std::string& key) const {
    {
        std::lock_guard lock(mutex_);
        // The newest pending edit wins over the stored value, and a pending removal returns
        // nullopt even while the store still holds the key.
        for (auto it = pending_.rbegin(); it != pending_.rend(); ++it)
            if (it->first == key) return it->second;
    }
    return settings_.objectForKey(key);
}

void SettingsEditor::setObject(const std::string& key, SettingValue value) {
    std::lock_guard lock(mutex_);
    // An earlier pending edit of the key is dropped, so each key appears once, in the order of its
    // latest edit.
    std::erase_if(pending_, [&](const Settings::Change& c) { return c.first == key; });
    pending_.emplace_back(key, std::move(value));
}

void SettingsEditor::removeObjectForKey(const std::string& key) {
    std::lock_guard lock(mutex_);
    std::erase_if(pending_, [&](const Settings::Change& c) { return c.first == key; });
    pending_.emplace_back(key, std::nullopt);
}

bool SettingsEditor::hasChanges() const {
    std::lock_guard lock(mutex_);
    return !pending_.empty();
}

void SettingsEditor::save() {
    std::vector<Settings::Change> batch;
    {
        std::lock_guard lock(mutex_);
        // The batch is taken under mutex_ and applied after the lock is released, as one write
        // with one notification per changed key. Edits made meanwhile start a new batch.
        batch.swap(pending_);
    }
    settings_.applyChanges(batch);
}

void SettingsEditor::discard() {
    std::lock_guard lock(mutex_);
    pending_.clear();
}

}  // namespace orvanta::core
