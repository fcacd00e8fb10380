/*
 * Exercises the Settings store from several sides: applyPreferenceDefaults filling unset
 * preferences, typed reads converting the stored variant values, persistence to a JSON file with
 * the value types kept, handling of broken or unwritable files, per-key observers, the buffered
 * SettingsEditor, and use from several threads at once. Each fixture test gets a fresh temporary
 * folder, and the store's file sits in a "config" subfolder that does not exist until the store
 * writes. Tests that read the file back first call flush() or let the store go out of scope.
 * Observers stop firing once their Subscription is reset, so each test keeps its subscriptions in
 * variables.
 */
#include "core/Settings.h"

#include <gtest/gtest.h>

#include <atomic>
#include <cmath>
#include <ctime>
#include <fstream>
#include <limits>
#include <nlohmann/json.hpp>
#include <set>
#include <thread>

#include "core/SettingsKeys.h"
#include "support/Files.h"
#include "support/LogCapture.h"
#include "support/TempDir.h"

namespace fs = std::filesystem;
using namespace orvanta::core;
using nlohmann::json;
namespace test = orvanta::test;

namespace {

using test::LogCapture;

// std::ofstream replaces any earlier content and creates no folders, so callers make the parent
// folder first.
void writeText(const fs::path& file, const std::string& text) { std::ofstream(file) << text; }

// json::parse throws on text that is not JSON, which fails the calling test.
json readJson(const fs::path& file) { return json::parse(test::readFile(file)); }

// Files in `folder` whose names begin with `prefix`.
std::set<std::string> filesStartingWith(const fs::path& folder, const std::string& prefix) {
    std::set<std::string> names;
    for (const auto& entry : fs::directory_iterator(folder)) {
        std::string name = entry.path().filename().string();
        // rfind with start position 0 can only match at the very beginning, so this is a
        // starts-with test: "settings.json.broken-X" matches the prefix "settings.json.broken-",
        // "old-settings.json.broken-X" does not.
        if (name.rfind(prefix, 0) == 0) names.insert(name);
    }
    return names;
}

// The space in the path checks that the folder is stored and read back verbatim.
const std::string kFolder = "/home/user/Documents/Orvanta Recordings";

class SettingsTest : public ::testing::Test {
protected:
    // The "config" folder is not created here, so the store itself must create it on its first
    // write.
    fs::path file() const { return dir_.path() / "config" / "settings.json"; }
    test::TempDir dir_;
};

// ---- Preference defaults -------------------------------------------------------------------------

TEST_F(SettingsTest, FreshAccountGetsEveryPreferenceDefaultInOrder) {
    LogCapture log;
    Settings settings(file());
    std::vector<std::string> order;
    std::vector<Subscription> subscriptions;
    // The observers are registered before the defaults are applied, so the order of their
    // notifications records the order in which the defaults are written.
    for (const char* key : {kAutoUpload, kScreenCaptureFrameRate, kRecordingFolder, kHotkeysEnabled,
                            kVideoCompressionOption, kAudioCompressionOption, kVideoFrameRate})
        subscriptions.push_back(settings.observe(key, [&](const std::string& k) { order.push_back(k); }));

    applyPreferenceDefaults(settings, kFolder);

    EXPECT_EQ(order, (std::vector<std::string>{"AutoUpload", "ScreenCaptureFrameRate", "RecordingFolder",
                                               "HOTKEYS_ENABLED", "VideoCompressionOption", "AudioCompressionOption",
                                               "VideoFrameRate"}));
    // The log line shows the frame-rate default being announced with its value 15.
    EXPECT_TRUE(log.contains("Defaulting VideoFrameRate: 15"));

    // Reloaded from the file, with the stored types.
    settings.flush();
    Settings reloaded(file());
    EXPECT_EQ(reloaded.objectForKey(kAutoUpload), SettingValue(true));
    // The frame rate for screen capture is stored as the integer 5, while VideoFrameRate below is
    // stored as the double 15.0 and still reads as the integer 15.
    EXPECT_EQ(reloaded.objectForKey(kScreenCaptureFrameRate), SettingValue(int64_t{5}));
    EXPECT_EQ(reloaded.objectForKey(kRecordingFolder), SettingValue(kFolder));
    EXPECT_EQ(reloaded.objectForKey(kHotkeysEnabled), SettingValue(true));
    EXPECT_EQ(reloaded.stringForKey(kVideoCompressionOption), "QTCompressionOptions240SizeMPEG4Video");
    EXPECT_EQ(reloaded.stringForKey(kAudioCompressionOption), "QTCompressionOptionsVoiceQualityAACAudio");
    EXPECT_EQ(reloaded.objectForKey(kVideoFrameRate), SettingValue(15.0));
    EXPECT_EQ(reloaded.integerForKey(kVideoFrameRate), 15);
    // Written by the uploader when it first needs them, not here.
    EXPECT_FALSE(reloaded.contains(kMaxUploadRetriesKey));
    EXPECT_FALSE(reloaded.contains(kMaxCloseFileRetriesKey));
    // kRecordHighResolution is only read to choose the video default, never written by
    // applyPreferenceDefaults.
    EXPECT_FALSE(reloaded.contains(kRecordHighResolution));
}

TEST_F(SettingsTest, RecordHighResolutionChoosesTheVideoDefault) {
    // Both true and the text "YES" select the H.264 480 default, while false and an absent key
    // select the MPEG-4 240 one, so the choice goes through the store's bool conversion.
    const std::pair<std::optional<SettingValue>, const char*> cases[] = {
        {SettingValue(true), "QTCompressionOptionsSD480SizeH264Video"},
        {SettingValue(std::string("YES")), "QTCompressionOptionsSD480SizeH264Video"},
        {SettingValue(false), "QTCompressionOptions240SizeMPEG4Video"},
        {std::nullopt, "QTCompressionOptions240SizeMPEG4Video"},
    };
    for (const auto& [highResolution, expected] : cases) {
        // The store from the previous case wrote its file when it was destroyed, so the file is
        // removed to start each case empty.
        fs::remove(file());
        Settings settings(file());
        if (highResolution) settings.setObject(kRecordHighResolution, *highResolution);
        applyPreferenceDefaults(settings, kFolder);
        EXPECT_EQ(settings.stringForKey(kVideoCompressionOption), expected);
    }
}

TEST_F(SettingsTest, PresentValuesAreNeverOverwrittenEvenEmptyOnes) {
    // False, zero and empty strings count as present: defaults are applied only to missing keys,
    // not to values that merely look unset. HOTKEYS_ENABLED even keeps an empty string where the
    // default would be a bool.
    const std::map<std::string, SettingValue> present = {
        {kAutoUpload, false},
        {kScreenCaptureFrameRate, int64_t{0}},
        {kRecordingFolder, std::string()},
        {kHotkeysEnabled, std::string()},
        {kVideoCompressionOption, std::string()},
        {kAudioCompressionOption, std::string("custom")},
        {kVideoFrameRate, int64_t{30}},
    };
    {
        // The inner scope ends this store, which writes the file that the second store then loads.
        Settings settings(file());
        for (const auto& [key, value] : present) settings.setObject(key, value);
    }
    LogCapture log;
    Settings settings(file());
    int notifications = 0;
    std::vector<Subscription> subscriptions;
    for (const auto& [key, value] : present)
        subscriptions.push_back(settings.observe(key, [&](const std::string&) { ++notifications; }));

    applyPreferenceDefaults(settings, kFolder);

    // The full contents equal the map written earlier, so no key was added or changed.
    EXPECT_EQ(settings.dictionaryRepresentation(), present);
    // Besides leaving the values alone, applying defaults must not announce a change for a present
    // key.
    EXPECT_EQ(notifications, 0);
    EXPECT_FALSE(log.contains("Defaulting"));
}

// ---- Reading values -----------------------------------------------------------------------------

TEST_F(SettingsTest, AbsentKeysReadAsNothing) {
    Settings settings(file());
    EXPECT_FALSE(settings.contains("Missing"));
    EXPECT_FALSE(settings.objectForKey("Missing"));
    EXPECT_FALSE(settings.boolForKey("Missing"));
    EXPECT_EQ(settings.integerForKey("Missing"), 0);
    EXPECT_EQ(settings.doubleForKey("Missing"), 0.0);
    EXPECT_EQ(settings.stringForKey("Missing"), std::nullopt);
    EXPECT_EQ(settings.dateForKey("Missing"), std::nullopt);
    // The store only creates its file when something is written.
    EXPECT_FALSE(fs::exists(file())) << "reading must not create the file";
}

TEST_F(SettingsTest, TypedReadsConvertStoredValues) {
    struct Case {
        SettingValue value;
        bool asBool;
        int64_t asInteger;
        double asDouble;
    };
    // The date case reads as false, 0 and 0.0: dates do not convert to numbers or truth values.
    const SettingDate date = std::chrono::system_clock::from_time_t(1'000'000'000);
    // Worked conversions: 15.9 reads as integer 15 and -2.7 as -2 (truncation toward zero); 1e300
    // saturates to the largest int64; NaN is true as a bool but 0 as an integer; "YES" and "true"
    // are true yet read as integer 0; "  42abc" skips the leading spaces and ignores the trailing
    // text to give 42; "99999999999999999999" saturates the integer read but reads as the double
    // 1e20.
    const Case cases[] = {
        {true, true, 1, 1.0},
        {false, false, 0, 0.0},
        {int64_t{0}, false, 0, 0.0},
        {int64_t{-7}, true, -7, -7.0},
        {15.9, true, 15, 15.9},
        {-2.7, true, -2, -2.7},
        {1e300, true, std::numeric_limits<int64_t>::max(), 1e300},
        {std::numeric_limits<double>::quiet_NaN(), true, 0, std::numeric_limits<double>::quiet_NaN()},
        {std::string("YES"), true, 0, 0.0},
        {std::string("true"), true, 0, 0.0},
        {std::string("1"), true, 1, 1.0},
        {std::string("NO"), false, 0, 0.0},
        {std::string("0"), false, 0, 0.0},
        {std::string(""), false, 0, 0.0},
        {std::string("  42abc"), true, 42, 42.0},
        {std::string("-3.5"), true, -3, -3.5},
        {std::string("99999999999999999999"), true, std::numeric_limits<int64_t>::max(), 1e20},
        {date, false, 0, 0.0},
    };
    Settings settings(file());
    for (const auto& c : cases) {
        // Every case reuses key "k", so each setObject replaces the previous case's value.
        settings.setObject("k", c.value);
        // The trace names the variant alternative, since the values themselves print poorly.
        SCOPED_TRACE(testing::Message() << "value index " << c.value.index());
        EXPECT_EQ(settings.boolForKey("k"), c.asBool);
        EXPECT_EQ(settings.integerForKey("k"), c.asInteger);
        // NaN never compares equal to itself, so it is checked with isnan instead of
        // EXPECT_DOUBLE_EQ.
        if (std::isnan(c.asDouble))
            EXPECT_TRUE(std::isnan(settings.doubleForKey("k")));
        else
            EXPECT_DOUBLE_EQ(settings.doubleForKey("k"), c.asDouble);
        // Only text reads as text and only dates as dates; numbers are not turned into text.
        auto* text = std::get_if<std::string>(&c.value);
        EXPECT_EQ(settings.stringForKey("k"), text ? std::optional<std::string>(*text) : std::nullopt);
        EXPECT_EQ(settings.dateForKey("k").has_value(), std::holds_alternative<SettingDate>(c.value));
    }
}

// ---- The file ---------------------------------------------------------------------------------

TEST_F(SettingsTest, ValuesRoundTripThroughTheFileWithTheirTypes) {
    // A date with nanoseconds must come back exactly: crash-log dates are compared with file times.
    const SettingDate date = SettingDate(std::chrono::nanoseconds(1'700'000'000'123'456'789));
    // One day before the epoch, a negative time value, which must survive the file as well.
    const SettingDate early = std::chrono::system_clock::from_time_t(-86400);
    const std::map<std::string, SettingValue> values = {
        {"bool", true},
        {"int", int64_t{-42}},
        {"intMax", std::numeric_limits<int64_t>::max()},
        {"whole double", 15.0},
        {"double", 0.1},
        {"inf", -std::numeric_limits<double>::infinity()},
        {"string", std::string("Grüße \"quoted\" \\ /")},
        {"empty", std::string()},
        {"date", date},
        {"early date", early},
    };
    {
        Settings settings(file());
        for (const auto& [key, value] : values) settings.setObject(key, value);
        // NaN is kept out of the map because NaN != NaN would make the map comparison at 296 fail;
        // it is checked on its own at 293.
        settings.setDouble("nan", std::numeric_limits<double>::quiet_NaN());
    }

    Settings reloaded(file());
    auto all = reloaded.dictionaryRepresentation();
    ASSERT_TRUE(std::holds_alternative<double>(all.at("nan")));
    EXPECT_TRUE(std::isnan(std::get<double>(all.at("nan"))));
    all.erase("nan");
    EXPECT_EQ(all, values);

    // The raw JSON shows how types are kept: a whole double stays a float written as "15.0", an
    // integer stays an integer, and a date becomes an object with a "$date" number of seconds
    // since the epoch.
    json raw = readJson(file());
    EXPECT_TRUE(raw.at("whole double").is_number_float());
    EXPECT_TRUE(raw.at("int").is_number_integer());
    // A double near 1.7e9 cannot hold all nine fractional digits, so the raw seconds are checked
    // to within 1e-6; the exact round trip was already checked through the store at 296.
    EXPECT_NEAR(raw.at("date").at("$date").get<double>(), 1'700'000'000.123456789, 1e-6);
    EXPECT_NE(test::readFile(file()).find("\"whole double\": 15.0"), std::string::npos);
}

TEST_F(SettingsTest, RemovalReachesTheFile) {
    {
        Settings settings(file());
        settings.setString(kLogin, "alice");
        settings.setString(kServer, "example.org");
        // The removal must reach the file, not only the in-memory copy, while the other key
        // written earlier stays.
        settings.removeObjectForKey(kLogin);
    }
    Settings reloaded(file());
    EXPECT_FALSE(reloaded.contains(kLogin));
    EXPECT_EQ(reloaded.stringForKey(kServer), "example.org");
}

TEST_F(SettingsTest, BrokenFileIsKeptAsideAndDefaultsApply) {
    // Truncated JSON and an empty file fail to parse, while an array and a bare string parse but
    // are not objects; each kind must be logged with its own message.
    const std::pair<std::string, const char*> cases[] = {
        {"{\"AutoUpload\": false,", "is not valid JSON"},
        {"", "is not valid JSON"},
        {"[1, 2]", "does not hold a JSON object"},
        {"\"text\"", "does not hold a JSON object"},
    };
    for (const auto& [content, problem] : cases) {
        SCOPED_TRACE(content);
        fs::path folder = file().parent_path();
        // The folder is rebuilt for each case so kept-aside copies from earlier cases do not count
        // below.
        fs::remove_all(folder);
        fs::create_directories(folder);
        writeText(file(), content);
        // Files with the names a kept-aside copy would get in the next seconds must stay untouched.
        std::set<std::string> occupied;
        // Copies named with the local-time stamps of this second and the next three are made in
        // advance, so the store must choose a name that none of them uses instead of overwriting
        // one.
        for (int s = 0; s < 4; ++s) {
            std::time_t t = std::time(nullptr) + s;
            std::tm tm{};
            localtime_r(&t, &tm);
            char stamp[32];
            std::strftime(stamp, sizeof stamp, "%Y%m%d-%H%M%S", &tm);
            std::string name = std::string("settings.json.broken-") + stamp;
            writeText(folder / name, "older copy");
            occupied.insert(name);
        }

        LogCapture log;
        Settings settings(file());
        EXPECT_FALSE(settings.contains(kAutoUpload));
        EXPECT_TRUE(log.contains(problem));

        auto kept = filesStartingWith(folder, "settings.json.broken-");
        // Exactly one new kept-aside file must appear, holding the broken content byte for byte.
        ASSERT_EQ(kept.size(), occupied.size() + 1);
        for (const auto& name : kept) {
            if (occupied.count(name))
                EXPECT_EQ(test::readFile(folder / name), "older copy") << name;
            else
                EXPECT_EQ(test::readFile(folder / name), content) << name;
        }

        // The broken file leaves the store empty, so defaults apply and the flush writes a valid
        // file again.
        applyPreferenceDefaults(settings, kFolder);
        settings.flush();
        EXPECT_TRUE(readJson(file()).at(kAutoUpload).get<bool>());
    }
}

TEST_F(SettingsTest, EntriesOfUnknownFormSurviveWrites) {
    fs::create_directories(file().parent_path());
    // An array and a null have no SettingValue form: they are hidden from reads but must be
    // written back unchanged.
    writeText(file(), R"({"list": [1, 2], "nothing": null, "AutoUpload": true})");
    Settings settings(file());
    EXPECT_FALSE(settings.contains("list"));
    EXPECT_TRUE(settings.boolForKey(kAutoUpload));

    settings.setInteger(kScreenCaptureFrameRate, 10);
    settings.flush();
    json raw = readJson(file());
    EXPECT_EQ(raw.at("list"), json::parse("[1, 2]"));
    EXPECT_TRUE(raw.at("nothing").is_null());
    EXPECT_EQ(raw.at(kScreenCaptureFrameRate), 10);

    // Setting a hidden key through the store replaces the preserved raw entry.
    settings.setString("list", "replaced");
    settings.flush();
    EXPECT_EQ(readJson(file()).at("list"), "replaced");
}

TEST_F(SettingsTest, FailedWriteIsLoggedAndTheValueStays) {
    // The settings folder cannot be made: a plain file is in its way.
    writeText(dir_.path() / "blocker", "x");
    LogCapture log;
    // The settings folder would have to be created inside the plain file "blocker", so every write
    // fails.
    Settings settings(dir_.path() / "blocker" / "settings.json");
    settings.setString(kRecordingFolder, "/somewhere");
    // The value set in memory stays readable even though it cannot be stored.
    EXPECT_EQ(settings.stringForKey(kRecordingFolder), "/somewhere");
    settings.flush();
    EXPECT_TRUE(log.contains("Could not"));
}

// After a failed write, the earlier value is still pending: once the obstacle is gone, the next
// change writes both.
TEST_F(SettingsTest, AFailedWriteIsTriedAgainByTheNextChange) {
    fs::path folder = dir_.path() / "later";
    writeText(folder, "x");  // a plain file where the settings folder must go
    LogCapture log;
    Settings settings(folder / "settings.json");
    settings.setString(kRecordingFolder, "/somewhere");
    settings.flush();
    ASSERT_TRUE(log.contains("Could not"));

    fs::remove(folder);
    settings.setBool(kAutoUpload, false);
    settings.flush();
    json raw = readJson(folder / "settings.json");
    EXPECT_EQ(raw.at(kRecordingFolder), "/somewhere");
    EXPECT_EQ(raw.at(kAutoUpload), false);
}

// The settings file is a symbolic link to a file elsewhere; writing must update the target and
// leave the link in place instead of replacing it with a regular file.
TEST_F(SettingsTest, LinkedSettingsFileStaysALink) {
    fs::create_directories(file().parent_path());
    fs::path real = dir_.path() / "dotfiles-settings.json";
    writeText(real, "{}");
    fs::create_symlink(real, file());
    Settings settings(file());
    settings.setBool(kSaveLogin, true);
    settings.flush();
    EXPECT_TRUE(fs::is_symlink(file()));
    EXPECT_TRUE(readJson(real).at(kSaveLogin).get<bool>());
}

TEST_F(SettingsTest, StandardStoreIsOneObjectOnTheSettingsFile) {
    // standard() returns the same object on every call.
    EXPECT_EQ(&Settings::standard(), &Settings::standard());
    EXPECT_EQ(Settings::standard().file().filename(), "settings.json");
}

// ---- Observation ------------------------------------------------------------------------------

TEST_F(SettingsTest, ObserversFireOncePerRealChange) {
    Settings settings(file());
    std::vector<std::optional<SettingValue>> seen;  // the value read inside the callback
    auto subscription = settings.observe(kVideoFrameRate, [&](const std::string& key) {
        EXPECT_EQ(key, kVideoFrameRate);
        seen.push_back(settings.objectForKey(key));  // reading from the callback must not dead-lock
    });
    int otherKey = 0;
    auto other = settings.observe(kAutoUpload, [&](const std::string&) { ++otherKey; });

    // Of these seven calls, three notify for kVideoFrameRate: setting 15, changing to the double
    // 15.0 (a new type counts as a change), and the first removal. The repeated set and the second
    // removal do nothing.
    settings.setInteger(kVideoFrameRate, 15);  // change
    settings.setInteger(kVideoFrameRate, 15);  // same value: nothing
    settings.setDouble(kVideoFrameRate, 15.0); // another type: a change
    settings.removeObjectForKey(kVideoFrameRate);
    settings.removeObjectForKey(kVideoFrameRate);  // already absent: nothing
    // setObjectIfAbsent returns true only when it stored the value, and the refused second call
    // sends no notification.
    EXPECT_TRUE(settings.setObjectIfAbsent(kAutoUpload, true));
    EXPECT_FALSE(settings.setObjectIfAbsent(kAutoUpload, false));  // present: kept, nothing announced

    EXPECT_EQ(seen, (std::vector<std::optional<SettingValue>>{SettingValue(int64_t{15}), SettingValue(15.0),
                                                              std::nullopt}));
    EXPECT_EQ(otherKey, 1);

    // Resetting the subscription ends the callback, so the later change adds nothing to seen.
    subscription.reset();
    settings.setInteger(kVideoFrameRate, 1);
    EXPECT_EQ(seen.size(), 3u);
}

// ---- Buffered editing ---------------------------------------------------------------------------

TEST_F(SettingsTest, EditorDiscardLeavesTheStoreAsItWas) {
    Settings settings(file());
    settings.setString(kRecordingFolder, "/recordings");
    int notifications = 0;
    auto subscription = settings.observe(kRecordingFolder, [&](const std::string&) { ++notifications; });

    // The editor buffers its edits: its reads show them, but the store and its observers see
    // nothing until save().
    SettingsEditor editor(settings);
    editor.setString(kRecordingFolder, "/elsewhere");
    EXPECT_EQ(editor.stringForKey(kRecordingFolder), "/elsewhere");
    EXPECT_EQ(settings.stringForKey(kRecordingFolder), "/recordings");
    EXPECT_TRUE(editor.hasChanges());

    // discard drops every buffered edit, so the editor reads the store's values again.
    editor.discard();
    EXPECT_FALSE(editor.hasChanges());
    EXPECT_EQ(editor.stringForKey(kRecordingFolder), "/recordings");
    settings.flush();
    EXPECT_EQ(Settings(file()).stringForKey(kRecordingFolder), "/recordings");
    EXPECT_EQ(notifications, 0);
}

TEST_F(SettingsTest, EditorSaveAppliesTheWholeBatch) {
    Settings settings(file());
    settings.setString(kRecordingFolder, "/recordings");
    settings.setBool(kHotkeysEnabled, true);
    std::vector<std::string> changed;
    std::vector<Subscription> subscriptions;
    for (const char* key : {kRecordingFolder, kHotkeysEnabled, kVideoCompressionOption})
        subscriptions.push_back(settings.observe(key, [&](const std::string& k) { changed.push_back(k); }));

    SettingsEditor editor(settings);
    editor.setString(kRecordingFolder, "/first");
    editor.setString(kRecordingFolder, "/second");  // the last edit of a key counts
    // A buffered removal hides the key in the editor while the store still has it.
    editor.removeObjectForKey(kHotkeysEnabled);
    editor.setString(kVideoCompressionOption, "QTCompressionOptionsSD480SizeH264Video");
    EXPECT_FALSE(editor.contains(kHotkeysEnabled));
    EXPECT_TRUE(settings.contains(kHotkeysEnabled));
    EXPECT_TRUE(changed.empty());

    editor.save();
    EXPECT_FALSE(editor.hasChanges());
    // save applies every buffered edit at once; the notifications follow the order of the edits.
    EXPECT_EQ(changed, (std::vector<std::string>{kRecordingFolder, kHotkeysEnabled, kVideoCompressionOption}));

    settings.flush();
    Settings reloaded(file());
    EXPECT_EQ(reloaded.stringForKey(kRecordingFolder), "/second");
    EXPECT_FALSE(reloaded.contains(kHotkeysEnabled));
    EXPECT_EQ(reloaded.stringForKey(kVideoCompressionOption), "QTCompressionOptionsSD480SizeH264Video");
}

// ---- Threads ----------------------------------------------------------------------------------

TEST_F(SettingsTest, ConcurrentWritersLoseNothing) {
    // Four threads each write 20 keys of their own and race to claim "shared".
    Settings settings(file());
    constexpr int kThreads = 4;
    constexpr int kKeysPerThread = 20;
    std::atomic<int> winners{0};
    std::atomic<int> notifications{0};
    auto subscription = settings.observe("shared", [&](const std::string&) { ++notifications; });

    std::vector<std::thread> threads;
    for (int t = 0; t < kThreads; ++t) {
        threads.emplace_back([&, t] {
            for (int i = 0; i < kKeysPerThread; ++i) {
                std::string key = "t" + std::to_string(t) + "-" + std::to_string(i);
                settings.setInteger(key, i);
                EXPECT_EQ(settings.integerForKey(key), i);
                // Across 80 attempts only one setObjectIfAbsent may store "shared", and only that
                // one notifies.
                if (settings.setObjectIfAbsent("shared", SettingValue(int64_t{t}))) ++winners;
            }
        });
    }
    for (auto& thread : threads) thread.join();

    EXPECT_EQ(winners.load(), 1);
    EXPECT_EQ(notifications.load(), 1);
    settings.flush();
    Settings reloaded(file());
    EXPECT_EQ(reloaded.dictionaryRepresentation(), settings.dictionaryRepresentation());
    // 4 × 20 own keys plus "shared" make 81 entries, all of which must reach the file.
    EXPECT_EQ(reloaded.dictionaryRepresentation().size(), size_t{kThreads * kKeysPerThread + 1});
}

// Two threads make 500 changes each to two keys, 2000 changes in all, which the writer must merge
// into far fewer file writes.
TEST_F(SettingsTest, ChangesMadeTogetherShareFileWritesAndAllReachTheFile) {
    constexpr int kThreads = 2;
    constexpr int kChangesPerThread = 500;
    std::map<std::string, SettingValue> expected;
    {
        Settings settings(file());
        std::vector<std::thread> threads;
        for (int t = 0; t < kThreads; ++t)
            threads.emplace_back([&, t] {
                for (int i = 1; i <= kChangesPerThread; ++i) {
                    settings.setInteger("counter" + std::to_string(t), i);
                    settings.setInteger("last", t * kChangesPerThread + i);
                }
            });
        for (auto& thread : threads) thread.join();

        settings.flush();
        const auto changes = uint64_t{2} * kThreads * kChangesPerThread;
        EXPECT_GE(settings.fileWriteCount(), 1u);
        // Fewer than 2000 / 20 = 100 writes must be made, so changes made close together share a
        // file write.
        EXPECT_LT(settings.fileWriteCount() * 20, changes) << settings.fileWriteCount() << " writes";
        Settings reader(file());
        EXPECT_EQ(reader.dictionaryRepresentation(), settings.dictionaryRepresentation());
        // Each thread's last value, 500, must be the one in the file.
        EXPECT_EQ(reader.integerForKey("counter0"), kChangesPerThread);
        EXPECT_EQ(reader.integerForKey("counter1"), kChangesPerThread);

        // Changes still waiting for the writer when the store goes away are written by its destructor.
        settings.setString(kLogin, "alice");
        // These last changes are not flushed; the destructor at the end of this scope must write
        // them.
        settings.removeObjectForKey("last");
        expected = settings.dictionaryRepresentation();
    }
    EXPECT_EQ(Settings(file()).dictionaryRepresentation(), expected);
}

}  // namespace
