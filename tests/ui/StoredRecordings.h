/*
 * Builds recordings directly in the application's managed-object store for UI tests, and makes
 * short test movies with ffmpeg. A StoredRecording is filled through chained setters. store() then
 * inserts a Recording with those values and, when a camera movie is given, a camera Stream holding
 * one FileUpload. It saves the store and then has the recordings controller rearrange its objects.
 * makeTestMovie runs ffmpeg through a shell command and reports success only when ffmpeg printed
 * nothing and the movie file exists.
 */
#pragma once

#include <filesystem>
#include <memory>
#include <optional>
#include <string>

#include "control/ApplicationCore.h"
#include "control/RecordingsController.h"
#include "core/Util.h"
#include "model/FileUpload.h"
#include "model/Recording.h"
#include "model/Stream.h"
#include "support/Files.h"
#include "support/ModelFixture.h"
#include "support/UploadRecording.h"

namespace orvanta::ui::test {

// A recording put straight into the desktop program's store, as an earlier run would have left it.
struct StoredRecording {
    // Each setter returns *this so calls chain, as in
    // StoredRecording{}.named("Exam").inFolder("Math").
    StoredRecording& withState(int value) { state = value; return *this; }
    StoredRecording& startingAt(model::Date value) { start = value; return *this; }
    StoredRecording& named(std::string value) { session = std::move(value); return *this; }
    StoredRecording& inFolder(std::string value) { folder = std::move(value); return *this; }
    StoredRecording& withCameraMovie(std::filesystem::path value) { cameraMovie = std::move(value); return *this; }

    int state = model::kStateReady;
    model::Date start = orvanta::test::utc(2026, 12, 1, 9, 0, 0);
    std::string session = "Lecture";
    std::string folder;     // empty: offline
    // Has no setter; tests assign it directly.
    std::string sessionID;  // empty: none
    bool finalized = false;
    // Left unset, store() adds no stream and no file.
    std::optional<std::filesystem::path> cameraMovie;  // the camera stream's file
    // Used only when cameraMovie is set, as the camera stream's Description.
    std::string cameraDescription = "Integrated Camera";
};

// Returns the inserted recording; every call creates a new object with a fresh Guid.
inline std::shared_ptr<model::Recording> store(control::ApplicationCore& core, const StoredRecording& stored) {
    auto* context = core.app().managedObjectContext();
    auto recording = context->insert<model::Recording>("Recording");
    recording->setValueForKey("Guid", core::stringWithUUID());
    recording->setValueForKey("LocalFolder", core.app().recordingDirectory());
    recording->setValueForKey("State", int64_t{stored.state});
    recording->setValueForKey("StartTime", stored.start);
    recording->setValueForKey("SessionName", stored.session);
    // A fixed length, the same for every stored recording.
    recording->setValueForKey("Length", std::string("00:12:34"));
    recording->setValueForKey("IsFinalized", stored.finalized);
    // With a folder, the group name, a fresh group ID and a server address are set together;
    // offline recordings get none of them.
    if (!stored.folder.empty()) {
        recording->setValueForKey("SessionGroupName", stored.folder);
        recording->setValueForKey("SessionGroupID", core::stringWithUUID());
        recording->setValueForKey("Server", std::string("127.0.0.1:1"));
    }
    if (!stored.sessionID.empty()) recording->setValueForKey("SessionID", stored.sessionID);
    // create_directories is not an error when the directory already exists.
    std::filesystem::create_directories(recording->RecordingPath());
    if (stored.cameraMovie) {
        auto stream = context->insert<model::Stream>("Stream");
        stream->setValueForKey("Tag", std::string(model::kTagCamera));
        stream->setValueForKey("Type", std::string(model::kTypeArchival));
        stream->setValueForKey("Description", stored.cameraDescription);
        recording->addToMany("Streams", stream);
        auto file = context->insert<model::FileUpload>("FileUpload");
        // localPath keeps the full path, remotePath only its file name, so /tmp/x/camera.mp4 gives
        // camera.mp4.
        file->setValueForKey("localPath", stored.cameraMovie->string());
        file->setValueForKey("remotePath", stored.cameraMovie->filename().string());
        stream->addToMany("Files", file);
    }
    // The store is saved before the controller rearranges, so the rearrangement works on saved
    // objects.
    core.app().saveManagedObjects();
    core.recordings().rearrangeObjects();
    return recording;
}

// A short movie of a test picture made by ffmpeg: `seconds` long at `rate` pictures a second.
inline bool makeTestMovie(const std::filesystem::path& movie, int width, int height, int rate, int seconds) {
    // For 320, 240, 25 and 2 the input is testsrc=size=320x240:rate=25 with -t 2. With -v error
    // only errors are printed, and 2>&1 folds them into the captured output.
    const std::string command = "ffmpeg -nostdin -v error -y -f lavfi -i testsrc=size=" + std::to_string(width) + "x" +
                                std::to_string(height) + ":rate=" + std::to_string(rate) + " -t " +
                                std::to_string(seconds) + " -c:v mpeg4 -q:v 5 -pix_fmt yuv420p '" + movie.string() +
                                "' 2>&1";
    const std::string errors = orvanta::test::commandOutput(command);
    // Any captured output counts as failure, even if a file was written.
    return errors.empty() && std::filesystem::exists(movie);
}

}  // namespace orvanta::ui::test
