/*
 * Records one movie file from video frames and sound chunks through MovieOutput. Each track's
 * encoder opens on its first frame or chunk. Packets wait in pending_ until both tracks have some,
 * one has waited kTrackWaitSeconds, or finish forces it, because the header fixes the track list.
 * finish drains the encoders, writes the header and closes the file. It then writes an empty movie
 * if no track was made, or else remuxes into a self-contained copy, cutting sound that outlasts
 * the video. The first write error is reported once and stops all later writing.
 */
#include "capture/MovieSession.h"

#include <algorithm>
#include <cmath>

#include "capture/DurableFiles.h"
#include "capture/MovieRemux.h"
#include "core/Log.h"

namespace orvanta::capture {

namespace {

// Gives a frame's pixels back to their owner exactly once: early, as soon as the copy is made, or
// at the end of the scope at the latest.
class PixelRelease {
public:
    // Holds a reference, so the frame must outlive it.
    explicit PixelRelease(VideoFrame& frame) : frame_(frame) {}
    ~PixelRelease() { release(); }
    PixelRelease(const PixelRelease&) = delete;
    PixelRelease& operator=(const PixelRelease&) = delete;
    // Calling it again after the first time does nothing, so the pixels go back only once.
    void release() {
        if (!released_) {
            released_ = true;
            frame_.releasePixels();
        }
    }

private:
    VideoFrame& frame_;
    bool released_ = false;
};

}  // namespace

MovieSession::MovieSession(std::string path, std::unique_ptr<MovieOutput> output, std::string codec,
                           std::uint32_t width, std::uint32_t height,
                           std::shared_ptr<const CompressionOptions> options, FailureHandler onFailure)
    : path_(std::move(path)),
      output_(std::move(output)),
      codec_(std::move(codec)),
      width_(width),
      height_(height),
      options_(std::move(options)),
      onFailure_(std::move(onFailure)) {}

// A session dropped without finish still drains its encoders and closes the file.
MovieSession::~MovieSession() {
    if (!finished_) finish();
}

void MovieSession::fail(int code, const std::string& what) {
    // Only the first failure is logged and handed to onFailure_. Later ones are silent, and
    // takePacket refuses every write from then on.
    if (failed_) return;
    failed_ = true;
    std::string reason = what + ": " + ff::errorText(code) + " (error " + std::to_string(code) + ")";
    core::logf("Movie %s: %s; the movie keeps what was written before", path_.c_str(), reason.c_str());
    if (onFailure_) onFailure_(code, reason);
}

bool MovieSession::startVideo(const VideoFrame& frame, const PixelBuffer& pixels) {
    // Once refused, video stays off for the whole session, so the refusal is logged only once.
    if (videoRefused_) return false;
    if (output_->headerWritten()) {
        core::logf("Video arrived after the tracks of %s were fixed; it is not recorded", path_.c_str());
        videoRefused_ = true;
        return false;
    }
    std::uint32_t width = width_, height = height_;
    if (width == 0 || height == 0) {
        // No output size given: the movie takes the size of its first picture.
        core::logf("No output size for %s; using the first frame's", path_.c_str());
        width = pixels.width;
        height = pixels.height;
    }
    // Finer clocks than the movie format is made for (a camera's microseconds) are counted in
    // 1/90000 s.
    constexpr std::int32_t kMaxTrackTimeScale = 90000;
    // A camera clock of 1000000 ticks per second becomes 90000; a clock of 600 stays 600.
    const std::int32_t timeScale = std::min(frame.timeScale(), kMaxTrackTimeScale);
    std::string error;
    video_ = VideoEncoder::open(codec_, options_.get(), width, height, timeScale, true, &error);
    if (!video_) {
        core::logf("Creating the video encoder for %s failed: %s", path_.c_str(), error.c_str());
        videoRefused_ = true;
        return false;
    }
    int track = output_->addTrack(video_->context());
    if (track < 0) {
        core::logf("NewMovieTrack failed with error %i", track);
        video_.reset();
        videoRefused_ = true;
        return false;
    }
    videoTrack_ = track;
    timeScale_ = timeScale;
    // The first frame's time, in track ticks, is subtracted from every later frame so the movie
    // starts at zero. Example: 1500000 at 1/1000000 becomes 135000 at 1/90000, and that frame gets
    // pts 0.
    firstTimeStamp_ = av_rescale_q(frame.timeStamp(), AVRational{1, frame.timeScale()}, AVRational{1, timeScale_});
    return true;
}

bool MovieSession::startAudio(const AudioInputFormat& format) {
    if (audioRefused_) return false;
    if (output_->headerWritten()) {
        core::logf("Sound arrived after the tracks of %s were fixed; it is not recorded", path_.c_str());
        audioRefused_ = true;
        return false;
    }
    std::string error;
    AudioCompression settings = options_ ? options_->audio : AudioCompression{};
    audio_ = AudioEncoder::open(settings, format, true, &error);
    if (!audio_) {
        core::logf("QTSoundDescriptionCreate failed (%d): %s", -1, error.c_str());
        audioRefused_ = true;
        return false;
    }
    int track = output_->addTrack(audio_->context());
    if (track < 0) {
        core::logf("NewMovieTrack failed with error %ld", static_cast<long>(track));
        audio_.reset();
        audioRefused_ = true;
        return false;
    }
    audioTrack_ = track;
    return true;
}

// Uses the last gap between frames when known. Otherwise it uses the preset's frame rate (90000 /
// 30 = 3000 ticks), or else an assumed 30 frames per second. The result is never below one tick.
std::int64_t MovieSession::frameDuration() const {
    if (lastInterval_ > 0) return lastInterval_;
    if (options_ && options_->frameRate > 0)
        return std::max<std::int64_t>(1, std::llround(static_cast<double>(timeScale_) / options_->frameRate));
    return std::max<std::int64_t>(1, timeScale_ / 30);
}

std::int64_t MovieSession::encoderFrameDuration() const {
    // Kept at one tick at least, so a coarse encoder time base never gives a packet zero duration.
    return std::max<std::int64_t>(1, av_rescale_q(frameDuration(), AVRational{1, timeScale_}, video_->timeBase()));
}

void MovieSession::addFrame(VideoFrame& frame) {
    const FrameUpdate update = frame.update();
    // A repeat reuses the encoder's last picture, so its pixels are never read.
    const PixelBuffer* pixels = update.kind == FrameUpdate::Kind::Repeat ? nullptr : frame.pixelBuffer();
    // Made before the early returns so that every path, dropped frames included, gives the pixels
    // back.
    PixelRelease release(frame);
    if (failed_ || finished_) return;
    if (!pixels && update.kind != FrameUpdate::Kind::Repeat) {
        core::logf("Frame at %lld/%d has no pixels; dropped", static_cast<long long>(frame.timeStamp()),
                   frame.timeScale());
        return;
    }
    if (frame.timeScale() <= 0) {
        core::logf("Frame with time scale %d dropped", frame.timeScale());
        return;
    }
    if (!video_) {
        // A repeat or a patch needs a picture before it.
        if (update.kind != FrameUpdate::Kind::Whole) {
            core::logf("Frame at %lld/%d has no picture before it; dropped", static_cast<long long>(frame.timeStamp()),
                       frame.timeScale());
            return;
        }
        // Only a whole picture can open the encoder, and opening it sets the time scale and origin
        // used below.
        if (!startVideo(frame, *pixels)) return;
    }
    std::int64_t pts =
        av_rescale_q(frame.timeStamp(), AVRational{1, frame.timeScale()}, AVRational{1, timeScale_}) - firstTimeStamp_;
    // The encoder may count in coarser ticks than the frames (see VideoEncoder::timeBase).
    const AVRational timeBase = video_->timeBase();
    const std::int64_t encoderPts = av_rescale_q(pts, AVRational{1, timeScale_}, timeBase);
    // Frames must advance in both clocks. With time scale 90000 and an encoder base of 1/30, pts
    // 3000 and 3500 both round to encoder tick 1, so the second frame is dropped.
    if (lastPts_ != AV_NOPTS_VALUE &&
        (pts <= lastPts_ || encoderPts <= av_rescale_q(lastPts_, AVRational{1, timeScale_}, timeBase))) {
        core::logf("Frame at %lld/%d dropped: it is not later than the frame before",
                   static_cast<long long>(frame.timeStamp()), frame.timeScale());
        return;
    }
    std::string error;
    ff::FramePtr picture;
    switch (update.kind) {
    case FrameUpdate::Kind::Whole: picture = video_->convert(*pixels, encoderPts, &error); break;
    case FrameUpdate::Kind::Patch:
        picture = video_->convertPatch(*pixels, update.x, update.y, encoderPts, &error);
        break;
    case FrameUpdate::Kind::Repeat: picture = video_->repeat(encoderPts, &error); break;
    }
    // The conversion has copied the pixels, so they go back before the slower encoding.
    release.release();
    if (!picture) {
        core::logf("ICMCompressionSessionEncodeFrame() failed with error %ld (%s)", -1L, error.c_str());
        return;
    }
    // Updated only for frames that reached the encoder, so a dropped frame does not change the gap
    // used as frame duration.
    if (lastPts_ != AV_NOPTS_VALUE) lastInterval_ = pts - lastPts_;
    lastPts_ = pts;
    int rc = video_->encode(picture.get(), [&](AVPacket* packet) {
        // Each packet lasts one frame duration, the last gap seen, which also gives the final
        // frame its length.
        packet->duration = encoderFrameDuration();
        return takePacket(packet, videoTrack_, timeBase);
    });
    if (rc < 0 && !failed_) core::logf("ICMCompressionSessionEncodeFrame() failed with error %ld", static_cast<long>(rc));
}

void MovieSession::addAudio(const AudioChunk& chunk) {
    if (failed_ || finished_) return;
    if (!audio_ && !startAudio(chunk.format)) return;
    // One encoder serves one input format. Chunks in any other format are dropped, and the change
    // is logged once.
    if (!(chunk.format == audio_->input())) {
        if (!audioFormatLogged_)
            core::logf("Sound for %s changed its format (%d Hz, %d channels); such sound is dropped", path_.c_str(),
                       chunk.format.sampleRate, chunk.format.channels);
        audioFormatLogged_ = true;
        return;
    }
    // Counts whole frames only: 4096 bytes at 4 bytes per frame gives 1024, and a trailing partial
    // frame is discarded.
    int frames = static_cast<int>(chunk.data.size() / static_cast<std::size_t>(chunk.format.bytesPerFrame()));
    AVRational timeBase = audio_->context()->time_base;
    int rc = audio_->encode(chunk.data.data(), frames,
                            [&](AVPacket* packet) { return takePacket(packet, audioTrack_, timeBase); });
    if (rc < 0 && !failed_) core::logf("AddMediaSample2(soundMedia) failed (%d)", rc);
}

// Gives the span between the earliest and latest pending time stamps of one track, in seconds:
// video packets at 0 and 150 in 1/30 give 5. A track with no pending packets, or track -1, gives
// 0.
double MovieSession::pendingSeconds(int track) const {
    std::int64_t first = AV_NOPTS_VALUE, last = AV_NOPTS_VALUE;
    AVRational timeBase{1, 1};
    for (const Pending& p : pending_) {
        if (p.track != track || p.packet->pts == AV_NOPTS_VALUE) continue;
        if (first == AV_NOPTS_VALUE || p.packet->pts < first) first = p.packet->pts;
        if (last == AV_NOPTS_VALUE || p.packet->pts > last) last = p.packet->pts;
        timeBase = p.timeBase;
    }
    if (first == AV_NOPTS_VALUE) return 0;
    return static_cast<double>(last - first) * av_q2d(timeBase);
}

int MovieSession::writeHeaderWhenReady(bool force) {
    // Nothing to do once the header is written, or before any track exists.
    if (output_->headerWritten() || output_->trackCount() == 0) return 0;
    auto has = [this](int track) {
        return std::any_of(pending_.begin(), pending_.end(), [track](const Pending& p) { return p.track == track; });
    };
    bool bothReady = videoTrack_ >= 0 && audioTrack_ >= 0 && has(videoTrack_) && has(audioTrack_);
    bool waitedLongEnough =
        pendingSeconds(videoTrack_) >= kTrackWaitSeconds || pendingSeconds(audioTrack_) >= kTrackWaitSeconds;
    // Without force, waiting lasts until both tracks have packets or one has held
    // kTrackWaitSeconds. A source that never starts therefore cannot keep the other track's
    // packets in memory forever.
    if (!force && !bothReady && !waitedLongEnough) return 0;

    if (int rc = output_->writeHeader(timeScale_); rc < 0) {
        fail(rc, "Writing the movie header failed");
        return rc;
    }
    // The list is moved out and cleared so pending_ is empty for packets arriving after the
    // header. The held packets are written in the order they were taken.
    std::vector<Pending> pending = std::move(pending_);
    pending_.clear();
    for (Pending& p : pending) {
        if (int rc = output_->writePacket(p.packet.get(), p.track, p.timeBase); rc < 0) {
            fail(rc, "Writing to the movie file failed");
            return rc;
        }
    }
    return 0;
}

int MovieSession::takePacket(AVPacket* packet, int track, AVRational timeBase) {
    if (failed_) return AVERROR(EIO);
    if (!output_->headerWritten()) {
        // The encoder loop unreferences the packet after this returns, so a held packet must be a
        // clone.
        ff::PacketPtr copy(av_packet_clone(packet));
        if (!copy) return AVERROR(ENOMEM);
        pending_.push_back(Pending{std::move(copy), track, timeBase});
        // Any held packet may be the one that makes the header ready, and an error from that write
        // ends the encoder loop.
        return writeHeaderWhenReady(false);
    }
    if (int rc = output_->writePacket(packet, track, timeBase); rc < 0) {
        fail(rc, "Writing to the movie file failed");
        return rc;
    }
    return 0;
}

std::optional<double> MovieSession::soundCut() const {
    // A cut needs both tracks and at least one encoded frame.
    if (!video_ || !audio_ || lastPts_ == AV_NOPTS_VALUE) return std::nullopt;
    // Video ends one frame duration after its last frame. Last pts 897000 with duration 3000 at
    // 90000 gives 10.0 s; 480000 sound samples at 44100 Hz give about 10.88 s, so the sound is cut
    // at 10.0.
    double videoEnd = static_cast<double>(lastPts_ + frameDuration()) / timeScale_;
    double soundEnd = static_cast<double>(audio_->samplesEncoded()) / audio_->context()->sample_rate;
    if (soundEnd <= videoEnd) return std::nullopt;
    core::logf("Sound track ran long, soundTrackDur = %ld, videoTrackDur = %ld", std::lround(soundEnd * 1000),
               std::lround(videoEnd * 1000));
    return videoEnd;
}

void MovieSession::finish() {
    if (finished_) return;
    finished_ = true;
    // A null frame drains the packets the encoder still holds.
    if (video_ && !failed_) {
        AVRational timeBase = video_->timeBase();
        int rc = video_->encode(nullptr, [&](AVPacket* packet) {
            packet->duration = encoderFrameDuration();
            return takePacket(packet, videoTrack_, timeBase);
        });
        if (rc < 0 && !failed_) core::logf("ICMCompressionSessionCompleteFrames() failed with error %i", rc);
    } else if (!video_) {
        core::logf("ICMCompressionSessionCompleteFrames() failed with error %i: %s has no video", -1, path_.c_str());
    }
    if (audio_ && !failed_) {
        AVRational timeBase = audio_->context()->time_base;
        int rc = audio_->flush([&](AVPacket* packet) { return takePacket(packet, audioTrack_, timeBase); });
        if (rc < 0 && !failed_) core::logf("AddMediaSample2(soundMedia) failed (%d)", rc);
    }
    // Forced so that tracks still waiting for each other are written, even if the other track
    // never produced a packet.
    if (!failed_) writeHeaderWhenReady(true);
    // Read before output_->finish, which clears the header flag.
    bool hasTracks = output_->trackCount() > 0;
    bool headerWritten = output_->headerWritten();
    if (int rc = output_->finish(); rc < 0) fail(rc, "AddMovieToStorage() failed");
    if (failed_) return;
    // A session that never made a track still leaves an empty movie at the path.
    if (!hasTracks) {
        std::string error;
        if (!writeEmptyMovie(path_, &error)) core::logf("AddMovieToStorage() failed with error %i: %s", -1, error.c_str());
        return;
    }
    // Only a file with a written header holds media worth rewriting.
    if (headerWritten) makeSelfContained();
}

void MovieSession::makeSelfContained() {
    // The copy goes to a temporary file beside the movie and then replaces it, so a failed rewrite
    // leaves the written movie in place.
    std::string temporary = path_ + ".tmp";
    std::string error;
    RemuxPlan plan;
    plan.soundEndSeconds = soundCut();
    if (video_) {
        plan.videoTimeScale = timeScale_;
        plan.videoFrameDuration = frameDuration();
    }
    if (!remuxMovie(path_, temporary, plan, &error)) {
        core::logf("Could not rewrite %s as a self-contained movie (%s); it stays as written", path_.c_str(),
                   error.c_str());
        return;
    }
    core::Error moveError;
    if (!moveFileDurably(temporary, path_, &moveError)) {
        core::logf("Could not replace %s by its self-contained copy (%s); it stays as written", path_.c_str(),
                   moveError.localizedDescription().c_str());
        std::error_code ec;
        // Errors while removing the temporary file are ignored.
        std::filesystem::remove(temporary, ec);
    }
}

}  // namespace orvanta::capture
