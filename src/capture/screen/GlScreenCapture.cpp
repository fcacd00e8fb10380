/*
 * Drives a recording. captureScreenToPath opens the display, builds a reader pool at the monitor's
 * size, creates the MovieWriter and starts a RefreshTicker calling displayLinkCallback. Each
 * callback checks the display, then readAndCompressFrames asks the GrabSchedule for a due slot and
 * posts work to a SerialWorker: a whole grab, a repeat of the last picture, or a pointer check
 * giving a repeat or a cursor patch. Filled readers go to the writer as ScreenVideoFrames;
 * getPixelBuffer and releasePixels finish and return them. mLastTimeStamp keeps time stamps
 * strictly increasing; endRecording stops the ticker, then the grab worker, then the writer.
 */
#include "capture/screen/GlScreenCapture.h"

#include <algorithm>
#include <chrono>
#include <utility>

#include "capture/screen/CaptureSize.h"
#include "capture/screen/FrameReader.h"
#include "capture/screen/QueueController.h"
#include "capture/screen/RefreshTicker.h"
#include "capture/screen/ScreenCaptureErrors.h"
#include "capture/screen/ScreenUpdateFrames.h"
#include "capture/screen/SerialWorker.h"
#include "core/Log.h"
#include "core/RunLoop.h"
#include "core/Settings.h"
#include "core/SettingsKeys.h"

namespace orvanta::capture {

namespace {

constexpr double kDefaultRefreshRate = 60.0;
constexpr std::uint32_t kHighQuality = 0x300;
constexpr std::int32_t kDataRate = 512000;

// A broken connection and a display that merely failed to answer get different messages, both as
// display-unavailable errors.
core::Error connectionLostError(const DisplayContext& context) {
    if (context.connectionLost())
        return displayUnavailableError("The connection to the X display \"" + context.displayName() + "\" was lost.");
    return displayUnavailableError("The X display \"" + context.displayName() + "\" does not answer.");
}

// Seconds on the steady clock, used when the environment gives no clock.
double steadySeconds() {
    // Offset by one second so that the clock is never 0 (0 means "not started").
    return std::chrono::duration<double>(std::chrono::steady_clock::now().time_since_epoch()).count() + 1.0;
}

}  // namespace

GlScreenCapture::GlScreenCapture(ScreenCaptureEnvironment environment)
    : environment_(std::move(environment)),
      settings_(*environment_.settings),
      mainLoop_(*environment_.mainLoop) {
    // A clock can be given in the environment; otherwise the steady clock is used, so now() always
    // has one to call.
    if (!environment_.clock) environment_.clock = steadySeconds;
}

// endRecording only parks the ticker; it is destroyed here, after recording has ended.
GlScreenCapture::~GlScreenCapture() {
    endRecording();
    mRetiredDisplayLink.reset();
}

double GlScreenCapture::now() const { return environment_.clock(); }

// The monitor is chosen by name, in the settings (ScreenCaptureMonitor), not by index.
void GlScreenCapture::setScreen(unsigned index) { (void)index; }

void GlScreenCapture::setStopRecordingHandler(StopRecordingHandler handler) {
    std::lock_guard lock(mErrorMutex);
    mStopRecordingHandler = std::move(handler);
}

// The handler is copied under the error lock and posted to the main loop, so it runs on that loop
// and outside the lock. The error is stored even when no handler is set, for lastError().
void GlScreenCapture::fail(const core::Error& error) {
    StopRecordingHandler handler;
    {
        std::lock_guard lock(mErrorMutex);
        mLastError = error;
        handler = mStopRecordingHandler;
    }
    if (handler) mainLoop_.post([handler, error] { handler(error); });
}

std::optional<core::Error> GlScreenCapture::lastError() const {
    std::lock_guard lock(mErrorMutex);
    return mLastError;
}

bool GlScreenCapture::isRecording() const {
    std::lock_guard lock(mLock);
    return mIsRecording;
}

DisplayRect GlScreenCapture::displayRect() const {
    std::lock_guard lock(mLock);
    return mDisplayRect;
}

double GlScreenCapture::frameInterval() const {
    std::lock_guard lock(mLock);
    return mFrameInterval;
}

std::shared_ptr<QueueController> GlScreenCapture::frameQueueController() const {
    std::lock_guard lock(mPoolMutex);
    return mFrameQueueController;
}

double GlScreenCapture::refreshRate() const {
    std::lock_guard lock(mLock);
    return mDisplayLink ? mDisplayLink->rate() : 0.0;
}

ScreenCaptureStatistics GlScreenCapture::statistics() const {
    // Each counter is loaded on its own, so the figures need not describe one single instant.
    return {grabsStarted_.load(), grabsSkipped_.load(), grabsFailed_.load(), framesDropped_.load(),
            framesQueued_.load(), picturesRepeated_.load(), cursorRepaints_.load()};
}

void GlScreenCapture::captureScreenToPath(const std::string& path) {
    core::logf("%s entering", ORV_FUNC);
    // A recording in progress is ended first, before mLock is taken here.
    if (isRecording()) endRecording();
    std::lock_guard lock(mLock);
    // The ticker parked by the previous endRecording is destroyed here, on this thread.
    mRetiredDisplayLink.reset();

    // 1. The display and a reader pool at its size.
    mIsRecording = true;
    // mIsRecording must already be true: setGLContextSynchronized discards any context while not
    // recording.
    if (auto error = initializeDisplayContext()) {
        mIsRecording = false;
        setGLContextSynchronized(nullptr);
        fail(*error);
        return;
    }

    // 2. Frame rate.
    std::int64_t rate = settings_.integerForKey(core::kScreenCaptureFrameRate);
    // A missing or non-positive setting falls back to the default. Example: 30 gives an interval
    // of 1/30 ≈ 0.0333 s.
    if (rate <= 0) {
        core::logf("ScreenCaptureFrameRate is %lld; using %lld", static_cast<long long>(rate),
                   static_cast<long long>(core::kDefaultScreenCaptureFrameRate));
        rate = core::kDefaultScreenCaptureFrameRate;
    }
    mFrameInterval = 1.0 / static_cast<double>(rate);

    // 3. Encoder options; the stored settings may choose another codec.
    std::string codec = "avc1";
    // compressionOptions may replace the codec through the pointer.
    auto options = MovieWriter::compressionOptions(&codec, kHighQuality, kDataRate, static_cast<std::int32_t>(rate),
                                                   /*showOptions=*/false);

    // 4. Output size.
    const CaptureSize size = captureOutputSize(static_cast<std::uint32_t>(mDisplayRect.width),
                                               static_cast<std::uint32_t>(mDisplayRect.height));

    // 5. The writer; a file that cannot be created is reported through the delegate at once.
    {
        // Cleared before the writer is built, so any error raised while it is constructed, through
        // this object as delegate and fail(), is the one lastError() sees below.
        std::lock_guard errorLock(mErrorMutex);
        mLastError.reset();
    }
    mExporterObj.reset();
    mExporterObj = std::make_unique<MovieWriter>(path, codec, size.width, size.height, options, this);

    // 6. Start the refresh callbacks.
    if (lastError()) {
        mIsRecording = false;
        mExporterObj.reset();
        setGLContextSynchronized(nullptr);
        return;
    }
    // A start time of 0 means the first due callback sets it.
    mStartTime = 0;
    mLastTime = 0;
    // -1 lets the first frame, time stamp 0, pass the strictly-later test in handFrameToWriter.
    mLastTimeStamp = -1;
    // The first frame must be a whole grab; there is no earlier picture to repeat or patch.
    mNeedsWholePicture = true;
    mCursorInPicture = {};
    mOutputSize = size;
    mGrabWorker = std::make_unique<SerialWorker>();
    // A refresh rate the server does not report is taken as 60 Hz; the schedule gets both the
    // frame interval and the refresh period.
    const double refresh = mGLContext->refreshRate() > 0 ? mGLContext->refreshRate() : kDefaultRefreshRate;
    mSchedule = GrabSchedule(mFrameInterval, 1.0 / refresh);
    // Without driveRefresh no ticker is made here, and nothing in this file calls
    // displayLinkCallback.
    if (environment_.driveRefresh)
        mDisplayLink = std::make_unique<RefreshTicker>(refresh, [this] { displayLinkCallback(); });
    core::logf("Screen capture of %gx%g at %lld frames per second into %ux%u \"%s\"", mDisplayRect.width,
               mDisplayRect.height, static_cast<long long>(rate), size.width, size.height, path.c_str());
}

std::optional<core::Error> GlScreenCapture::initializeDisplayContext() {
    // Builds the options from the environment and the ScreenCaptureMonitor setting. A display that
    // cannot be opened and one whose bounds cannot be read each return an error after clearing the
    // context and pool; success installs a new context and pool.
    std::string reason;
    DisplayContext::Options options;
    options.allowSharedMemory = environment_.allowSharedMemory;
    options.trackDamage = environment_.followScreenChanges;
    options.monitor = settings_.stringForKey(core::kScreenCaptureMonitor).value_or("");
    std::shared_ptr<DisplayContext> context = DisplayContext::open(environment_.displayName, options, &reason);
    if (!context) {
        core::logf("Error initializing display context: No Full-Screen Renderer");
        core::logf("%s", reason.c_str());
        setGLContextSynchronized(nullptr);
        return displayUnavailableError(reason);
    }
    if (!context->mainDisplayBounds()) {
        setGLContextSynchronized(nullptr);
        return connectionLostError(*context);
    }
    // Also builds the reader pool at the monitor's current size.
    setGLContextSynchronized(std::move(context));
    return std::nullopt;
}

void GlScreenCapture::setGLContextSynchronized(std::shared_ptr<DisplayContext> context) {
    std::lock_guard lock(mLock);
    // When not recording, the context is dropped, so a late call after endRecording installs no
    // pool.
    if (!mIsRecording) context.reset();
    std::shared_ptr<QueueController> pool;
    if (context) {
        // Fresh bounds replace mDisplayRect; if they cannot be read, the old rect sizes the pool.
        if (auto bounds = context->mainDisplayBounds()) mDisplayRect = *bounds;
        pool = QueueController::create(kReaderCount, context, static_cast<std::uint32_t>(mDisplayRect.width),
                                       static_cast<std::uint32_t>(mDisplayRect.height));
    }
    mGLContext = std::move(context);
    std::shared_ptr<QueueController> previous;
    {
        std::lock_guard poolLock(mPoolMutex);
        // Swapped under the pool lock; the previous pool is released when previous goes out of
        // scope, after that lock is gone.
        previous = std::exchange(mFrameQueueController, std::move(pool));
    }
    // The previous pool goes here, outside the pool lock. Its readers that are still in flight are
    // dropped when they come back.
}

// Runs on each refresh tick. Checks in order: a broken connection, a depth other than 32 bits,
// unreadable bounds, changed bounds. Changed bounds rebuild the context and pool at the new size;
// the writer keeps its output size. Returns false only when a failure ended the recording.
bool GlScreenCapture::displayLinkCallback() {
    std::optional<core::Error> failure;
    {
        std::lock_guard lock(mLock);
        if (!mIsRecording) return true;
        if (mGLContext && mGLContext->connectionLost()) {
            failure = connectionLostError(*mGLContext);
        } else if (mGLContext && mGLContext->bitsPerPixel() != 32) {
            failure = colorDepthError();
        } else if (mGLContext) {
            auto bounds = mGLContext->mainDisplayBounds();
            if (!bounds) {
                failure = connectionLostError(*mGLContext);
            } else if (*bounds != mDisplayRect) {
                core::logf("Main display changed from %gx%g+%g+%g to %gx%g+%g+%g", mDisplayRect.width,
                           mDisplayRect.height, mDisplayRect.x, mDisplayRect.y, bounds->width, bounds->height,
                           bounds->x, bounds->y);
                mDisplayRect = *bounds;
                // A rebuild that fails ends the recording below, like any other failure.
                failure = initializeDisplayContext();
            }
        }
        if (!failure) {
            if (mGLContext) readAndCompressFrames(now());
            return true;
        }
    }
    // The failure is handled after mLock is released, because endRecording takes that lock several
    // times and waits for the ticker.
    core::logf("Screen capture ends: %s", failure->localizedFailureReason().c_str());
    endRecording();
    fail(*failure);
    return false;
}

// Runs under mLock on the refresh thread. Grab work goes to the grab worker, and at most one
// filled reader is handed to the writer per call.
void GlScreenCapture::readAndCompressFrames(double now) {
    std::shared_ptr<QueueController> pool = frameQueueController();
    if (!pool) return;
    if (mStartTime == 0) mStartTime = now;

    std::int64_t missed = 0;
    // due() also reports how many slots went by unserved, through missed.
    if (mSchedule.due(now - mStartTime, &missed)) {
        mLastTime = now;
        // Slots the refresh thread was held up past still get a frame each: the picture before, at
        // the slot's time, so the movie keeps its rate.
        for (std::int64_t k = mSchedule.nextSlot() - 1 - missed; k < mSchedule.nextSlot() - 1; ++k) {
            const double seconds = static_cast<double>(k) * mSchedule.interval();
            mGrabWorker->post([this, seconds] { repeatPicture(frameTimeStamp(seconds, kTimeScale)); });
        }
        // What changed since the last frame decides its kind: a whole grab when anything on the
        // screen did, otherwise the pointer is looked at on the grab thread.
        const bool changed = mGLContext->takeDamage();
        // exchange(false) consumes the flag; failures elsewhere set it again to force the next
        // whole grab.
        if (mNeedsWholePicture.exchange(false) || changed) {
            if (std::shared_ptr<FrameReader> reader = pool->removeOldestItemFromFreeQ()) {
                reader->setBufferReadTime(mStartTime);
                ++grabsStarted_;
                mGrabWorker->post([this, reader] { grabWholeScreen(*reader); });
            } else {
                // No reader is free (the encoder is behind): the picture before stands in, and the
                // change is grabbed at the next slot.
                ++grabsSkipped_;
                mNeedsWholePicture = true;
                // The repeat's time stamp is taken when the worker runs it, not when it is posted.
                mGrabWorker->post([this, start = mStartTime] {
                    repeatPicture(frameTimeStamp(this->now() - start, kTimeScale));
                });
            }
        } else {
            // The context and pool are captured by shared_ptr, so the worker still holds them if
            // they are replaced meanwhile.
            mGrabWorker->post([this, context = mGLContext, pool, start = mStartTime] {
                followPointer(*context, pool, start);
            });
        }
    }

    // One filled reader per tick; the rest go at later ticks, or in repeatPicture and
    // followPointer, which hand them all.
    if (std::shared_ptr<FrameReader> reader = pool->removeOldestItemFromFilledQ())
        handToWriter(*pool, std::move(reader));
}

// Runs on the grab thread. A grab that began records the cursor place the picture will show; a
// failed one forces a whole grab at the next slot.
void GlScreenCapture::grabWholeScreen(FrameReader& reader) {
    CursorPlace cursor;
    if (reader.readScreenAsyncSynchronized(now(), &cursor)) {
        mCursorInPicture = cursor;
    } else {
        ++grabsFailed_;
        mNeedsWholePicture = true;
    }
}

// Compares the cursor now with the one in the last picture. An equal place gives a repeat; a
// different one gives a patch when possible. When neither works, a whole grab runs at once on this
// thread, or a repeat when no reader is free.
void GlScreenCapture::followPointer(DisplayContext& context, const std::shared_ptr<QueueController>& pool,
                                    double startTime) {
    const CursorImage cursor = context.cursor();
    const std::int64_t timeStamp = frameTimeStamp(now() - startTime, kTimeScale);
    std::shared_ptr<VideoFrame> frame;
    if (placeOf(cursor) == mCursorInPicture) {
        frame = std::make_shared<RepeatFrame>(timeStamp, kTimeScale);
    } else if (patchesPossible(context, *pool)) {
        frame = cursorPatch(context, *pool, cursor, timeStamp);
    }
    if (!frame) {
        // The pointer moved, and no patch can show it: the whole screen is grabbed after all.
        std::shared_ptr<FrameReader> reader = pool->removeOldestItemFromFreeQ();
        if (!reader) {
            ++grabsSkipped_;
            mNeedsWholePicture = true;
            repeatPicture(timeStamp);
            return;
        }
        reader->setBufferReadTime(startTime);
        ++grabsStarted_;
        grabWholeScreen(*reader);
        return;
    }
    // Writer hand-off and mCursorInPicture change under mLock, like the other paths to the writer.
    std::lock_guard lock(mLock);
    // Whole grabs made before this frame go first.
    handFilledFramesToWriter();
    if (!handFrameToWriter(frame)) return;
    // cursorPatch may itself return a repeat when the area to repaint is empty.
    if (frame->update().kind == FrameUpdate::Kind::Repeat) {
        ++picturesRepeated_;
    } else {
        ++cursorRepaints_;
        mCursorInPicture = placeOf(cursor);
    }
}

// All five conditions must hold: pool size equal to the output size, even width, even height, and
// little-endian image bytes.
bool GlScreenCapture::patchesPossible(const DisplayContext& context, const QueueController& pool) const {
    // A pointer that moved is painted over the last picture only where pictures are written at the
    // display's size, on the even grid of the encoder's colour planes, as little-endian BGRA.
    return pool.pixelsWide() == mOutputSize.width && pool.pixelsHigh() == mOutputSize.height &&
           mOutputSize.width % 2 == 0 && mOutputSize.height % 2 == 0 && context.imageLsbFirst();
}

// Filled readers go first, so whole grabs made before this repeat keep their order.
void GlScreenCapture::repeatPicture(std::int64_t timeStamp) {
    std::lock_guard lock(mLock);
    handFilledFramesToWriter();
    if (handFrameToWriter(std::make_shared<RepeatFrame>(timeStamp, kTimeScale))) ++picturesRepeated_;
}

std::shared_ptr<VideoFrame> GlScreenCapture::cursorPatch(DisplayContext& context, const QueueController& pool,
                                                         const CursorImage& cursor, std::int64_t timeStamp) const {
    // The area of the cursor in the last picture and of the cursor now, on the even pixel grid the
    // encoder's half-size colour planes need.
    const CursorPlace before = mCursorInPicture, now = placeOf(cursor);
    const auto width = static_cast<int>(pool.pixelsWide()), height = static_cast<int>(pool.pixelsHigh());
    int left = width, top = height, right = 0, bottom = 0;
    for (const CursorPlace& place : {before, now}) {
        if (place.width <= 0 || place.height <= 0) continue;
        left = std::min(left, place.x);
        top = std::min(top, place.y);
        right = std::max(right, place.x + place.width);
        bottom = std::max(bottom, place.y + place.height);
    }
    left = std::max(0, left) & ~1;
    top = std::max(0, top) & ~1;
    right = std::min(width, (right + 1) & ~1);
    bottom = std::min(height, (bottom + 1) & ~1);
    // Neither cursor covers any pixel of the picture, so nothing needs repainting.
    if (right <= left || bottom <= top) return std::make_shared<RepeatFrame>(timeStamp, kTimeScale);

    xcb_connection_t* c = context.connection();
    const auto w = static_cast<std::uint16_t>(right - left), h = static_cast<std::uint16_t>(bottom - top);
    auto image = xcb::reply<xcb_get_image_reply_t>(
        c, xcb_get_image_reply,
        xcb_get_image(c, XCB_IMAGE_FORMAT_Z_PIXMAP, context.root(), static_cast<std::int16_t>(left + context.area().x),
                      static_cast<std::int16_t>(top + context.area().y), w, h, ~0u));
    const std::size_t bytes = static_cast<std::size_t>(w) * h * 4;
    // A reply of the wrong length gives null, and the caller falls back to a whole grab.
    if (!image || static_cast<std::size_t>(xcb_get_image_data_length(image.get())) != bytes) return nullptr;
    std::vector<std::uint8_t> pixels(xcb_get_image_data(image.get()), xcb_get_image_data(image.get()) + bytes);
    // Moved into the patch's own coordinates before painting.
    CursorImage shifted = cursor;
    shifted.x -= left;
    shifted.y -= top;
    paintCursor(PixelBuffer{pixels.data(), w, h, static_cast<std::uint32_t>(w) * 4}, shifted);
    return std::make_shared<PatchFrame>(timeStamp, kTimeScale, static_cast<std::uint32_t>(left),
                                        static_cast<std::uint32_t>(top), w, h, std::move(pixels));
}

// Frames must have time stamps strictly after the last one handed over; others, and any frame when
// there is no writer, are dropped and counted.
bool GlScreenCapture::handFrameToWriter(const std::shared_ptr<VideoFrame>& frame) {
    if (frame->timeStamp() <= mLastTimeStamp || !mExporterObj) {
        ++framesDropped_;
        return false;
    }
    mLastTimeStamp = frame->timeStamp();
    ++framesQueued_;
    mExporterObj->compressFrameOnSeparateThread(frame);
    return true;
}

void GlScreenCapture::handToWriter(QueueController& pool, std::shared_ptr<FrameReader> reader) {
    // A dropped reader goes back to the free queue instead of being lost from the pool.
    const std::int64_t timeStamp = frameTimeStamp(reader->bufferReadTime(), kTimeScale);
    if (timeStamp <= mLastTimeStamp || !mExporterObj) {
        // Two grabs within one time unit: the later one would not come after the earlier.
        ++framesDropped_;
        pool.addItemToFreeQ(std::move(reader));
        return;
    }
    // The frame holds the reader while the writer uses it; this object is passed along with it.
    handFrameToWriter(std::make_shared<ScreenVideoFrame>(std::move(reader), timeStamp, kTimeScale, this));
}

// Hands every filled reader over, oldest first, so time stamps stay in order.
void GlScreenCapture::handFilledFramesToWriter() {
    std::shared_ptr<QueueController> pool = frameQueueController();
    if (!pool) return;
    while (std::shared_ptr<FrameReader> reader = pool->removeOldestItemFromFilledQ())
        handToWriter(*pool, std::move(reader));
}

// Called with a filled reader. On failure the reader goes back to its pool and the next slot is a
// whole grab.
const PixelBuffer* GlScreenCapture::getPixelBuffer(const std::shared_ptr<FrameReader>& reader) {
    const PixelBuffer* pixels = reader->readScreenAsyncFinish();
    if (!pixels) {
        ++grabsFailed_;
        mNeedsWholePicture = true;
        releasePixels(reader);
    }
    return pixels;
}

// Only a reader of the current pool returns to a free queue.
void GlScreenCapture::releasePixels(const std::shared_ptr<FrameReader>& reader) {
    std::shared_ptr<QueueController> pool = reader->queueController();
    // A reader of a pool that has been replaced (the display changed size) is simply dropped.
    if (pool && pool == frameQueueController()) pool->addItemToFreeQ(reader);
}

void GlScreenCapture::endRecording() {
    std::unique_ptr<RefreshTicker> ticker;
    {
        std::lock_guard lock(mLock);
        // With nothing left to end, a second call returns at once.
        if (!mIsRecording && !mExporterObj && !mDisplayLink && !mGrabWorker && !mGLContext) return;
        core::logf("%s entering", ORV_FUNC);
        mIsRecording = false;
        // The ticker is moved out under the lock but stopped outside it, so a callback waiting for
        // mLock can finish.
        ticker = std::move(mDisplayLink);
    }
    // Wait for a refresh callback in progress, unless this is that callback.
    if (ticker) {
        ticker->stop();
        std::lock_guard lock(mLock);
        // Parked; destroyed by the next captureScreenToPath or by the destructor.
        mRetiredDisplayLink = std::move(ticker);  // destroyed later, from another thread
    }

    std::unique_ptr<SerialWorker> grabs;
    {
        std::lock_guard lock(mLock);
        grabs = std::move(mGrabWorker);
    }
    // Stopped outside mLock, since grab tasks take that lock to reach the writer.
    if (grabs) grabs->stop();  // grabs already begun finish into the filled queue

    std::unique_ptr<MovieWriter> writer;
    {
        std::lock_guard lock(mLock);
        // Remaining filled readers are handed over before the writer is moved out, so they make it
        // into the movie.
        handFilledFramesToWriter();
        writer = std::move(mExporterObj);
    }
    if (writer) {
        // The movie is finished outside mLock.
        writer->writeAndCloseMovie();
        writer.reset();
    }
    std::lock_guard lock(mLock);
    // mIsRecording is false by now, so the context and pool are both cleared.
    setGLContextSynchronized(nullptr);
}

// A writer error goes to the stop handler through fail(); the recording is not ended here.
void GlScreenCapture::movieWriterFailedWithError(MovieWriter& writer, const core::Error& error) {
    (void)writer;
    core::logf("%s %s (%s)", ORV_FUNC, error.localizedDescription().c_str(), error.localizedFailureReason().c_str());
    fail(error);
}

}  // namespace orvanta::capture
