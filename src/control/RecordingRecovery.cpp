/*
 * Finds recordings left recording or paused and settles each from the length of its files on disk.
 * It then registers their slide files, writes manifests, starts stitching and saves. settle does
 * the measuring: each movie stream ends at its start plus its file's duration, the latest stream
 * end becomes the recording's end, a running recording's open segments are closed, and the state
 * becomes Stopped. recoverInterruptedRecordings holds a RecordingLock for each folder it can lock
 * until it returns, and skips a recording whose lock another process holds.
 */
#include "control/RecordingRecovery.h"

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <filesystem>
#include <optional>
#include <system_error>

#include "capture/RecordingStitcher.h"
#include "control/ManifestFile.h"
#include "control/MovieDuration.h"
#include "control/RecordingLock.h"
#include "core/Log.h"
#include "core/Util.h"
#include "model/ManagedObjectContext.h"
#include "model/Recording.h"
#include "model/RecordingHost.h"
#include "model/Segment.h"
#include "model/Stream.h"
#include "presentation/ImpressCapture.h"
#include "presentation/SlideFiles.h"

namespace orvanta::control {

namespace {

namespace fs = std::filesystem;
using model::Date;

Date addSeconds(Date date, double seconds) {
    // duration_cast truncates toward zero to Date's tick, so any fraction of a tick is dropped.
    return date + std::chrono::duration_cast<Date::duration>(std::chrono::duration<double>(seconds));
}

double secondsBetween(Date from, Date to) { return std::chrono::duration<double>(to - from).count(); }

bool isMovieStream(const model::Stream& stream) {
    const std::string tag = stream.Tag().value_or("");
    // Only camera, audio and screen streams have a movie to measure. Every other tag, including an
    // absent one, is treated as a slide stream below.
    return tag == model::kTagCamera || tag == model::kTagAudio || tag == model::kTagScreen;
}

// How long the stream's movie lasts on disk: the camera's numbered files, or the screen's movie.
std::optional<double> recordedSeconds(const model::Stream& stream) {
    const std::string tag = stream.Tag().value_or("");
    // Any tag other than screen, camera and audio included, is measured as a numbered sequence.
    if (tag == model::kTagScreen) return readableMovieDuration(stream.FilePath());
    return readableSequenceDuration(stream.FilePath());
}

// Sets end times, length, segments, fault text and State 3 from what is on disk.
void settle(model::Recording& recording) {
    // Read before setState at the end changes it, so the segment rule and the log see the
    // interrupted state.
    const int state = recording.State();
    std::optional<Date> start = recording.dateValue("StartTime");
    std::optional<Date> end;
    const auto streams = recording.Streams();

    for (const auto& stream : streams) {
        if (!isMovieStream(*stream)) continue;
        std::optional<Date> streamStart = stream->dateValue("StartTime");
        // A stream without its own start is taken to start with the recording.
        if (!streamStart) streamStart = start;
        if (!streamStart) {
            core::logf("Recovery: stream %s of recording %s has no start time; its end is left as it is",
                       stream->Guid().value_or("").c_str(), recording.Guid().value_or("").c_str());
            continue;
        }
        std::optional<double> seconds = recordedSeconds(*stream);
        if (!seconds) {
            core::logf("Recovery: no readable movie for stream %s (%s) of recording %s; it keeps no length",
                       stream->Guid().value_or("").c_str(), stream->FilePath().c_str(),
                       recording.Guid().value_or("").c_str());
        }
        // An unreadable movie counts as 0 seconds, so the stream ends where it starts.
        const Date streamEnd = addSeconds(*streamStart, seconds.value_or(0));
        stream->setValueForKey("EndTime", streamEnd);
        if (!end || streamEnd > *end) end = streamEnd;
        // start becomes the earliest of the recording's start and all stream starts, so Length
        // counts from the earliest one.
        if (!start || *streamStart < *start) start = streamStart;
    }
    // With no end at all, start alone serves as both, giving zero length. Example: a camera stream
    // at T+2 s holding 60 s and a screen stream at T holding 58 s give end T+62 s and Length 62 s.
    if (!start) start = end;
    if (start && !end) end = start;
    // An existing StartTime is kept even when a stream started earlier.
    if (start && !recording.dateValue("StartTime")) recording.setValueForKey("StartTime", *start);

    // Slide streams run as long as the recording.
    for (const auto& stream : streams)
        if (!isMovieStream(*stream) && end && !stream->dateValue("EndTime")) stream->setValueForKey("EndTime", *end);

    // Without both dates the length is 0, and no EndTime is set on the recording.
    const double length = start && end ? std::max(0.0, secondsBetween(*start, *end)) : 0.0;
    if (end) recording.setValueForKey("EndTime", *end);
    recording.setValueForKey("Length", core::durationFromTimeInterval(length));

    // A paused recording's segments end at the pause already; a running one's last is still open.
    if (state == model::kStateRecording)
        for (const auto& segment : recording.Segments())
            if (!segment->End()) segment->setValueForKey("End", std::max(segment->Start(), length));

    // FaultString and the Stopped state are set last, after the dates and length.
    recording.setValueForKey("FaultString", std::string(kRecoveredFaultString));
    recording.setState(model::kStateStopped);
    core::logf("Recovered interrupted recording %s (state %d): %s long", recording.Guid().value_or("").c_str(), state,
               recording.Length().value_or("").c_str());
}

}  // namespace

std::vector<std::shared_ptr<model::Recording>> recoverInterruptedRecordings(model::ManagedObjectContext& context,
                                                                           model::RecordingHost& host,
                                                                           core::OperationQueue& stitchingQueue) {
    std::vector<std::shared_ptr<model::Recording>> recovered;
    // Held while the recordings are changed, so that two programs starting together do not both
    // take the same recording.
    std::vector<std::unique_ptr<RecordingLock>> locks;
    // Only recordings in State 2 or 7 are touched; all others are passed over.
    for (const auto& recording : context.all<model::Recording>("Recording")) {
        const int state = recording->State();
        if (state != model::kStateRecording && state != model::kStatePaused) continue;
        const std::string folder = recording->RecordingPath();
        std::error_code ec;
        // A missing folder is not locked, but the recording is still settled from whatever its
        // streams point to.
        if (fs::is_directory(folder, ec)) {
            core::Error error;
            auto lock = RecordingLock::acquire(folder, &error);
            // Only a lock held by another process makes it skip. A lock that failed for another
            // reason is logged, and recovery goes on without it.
            if (!lock && RecordingLock::isHeldElsewhere(folder)) {
                core::logf("Recording %s is still being recorded by another process; leaving it alone",
                           recording->Guid().value_or("").c_str());
                continue;
            }
            // Kept in locks until the function returns, so it covers the manifest, the start of
            // stitching and the save below.
            if (lock)
                locks.push_back(std::move(lock));
            else
                core::logf("Recovering recording %s without its lock: %s", recording->Guid().value_or("").c_str(),
                           error.localizedDescription().c_str());
        }
        settle(*recording);
        // The slide streams' presentation copies and images that were on disk before the stop
        // that never came.
        presentation::registerImpressFiles(*recording);
        presentation::registerSlideStreamFiles(*recording, model::kTagPdf, ".pdf");
        recovered.push_back(recording);
    }
    // With nothing recovered, no manifest is written and the store is not saved.
    if (recovered.empty()) return recovered;

    for (const auto& recording : recovered) {
        writeManifestFile(*recording);
        capture::stitchFiles(recording, host, stitchingQueue);
    }
    // One save for all recordings, after every manifest was written and every stitch started.
    host.saveManagedObjects();
    return recovered;
}

}  // namespace orvanta::control
