/*
 * Holds one grab buffer: create sizes it at 4 bytes per pixel, in a shared memory segment when the
 * display allows, else in a vector. readScreenAsyncBegin sends the GetImage request and notes its
 * cookie in mPending. readScreenAsyncFinish waits for that reply, checks the size, copies the
 * pixels when they came through the connection, swaps bytes on MSB-first servers and paints the
 * cursor fetched at begin. discardPendingRead drops a reply never collected, so each reader has at
 * most one outstanding read. readScreenAsyncSynchronized wraps begin and routes the reader to its
 * pool's filled or free queue.
 */
#include "capture/screen/FrameReader.h"

#include <cstring>
#include <utility>
#include <string>

#include "capture/screen/DisplayContext.h"
#include "capture/screen/QueueController.h"
#include "capture/screen/SharedMemorySegment.h"
#include "capture/screen/XcbHandles.h"
#include "core/Log.h"

namespace orvanta::capture {

namespace {

// A plane mask with every bit set, so every bit plane of each pixel is returned.
constexpr std::uint32_t kAllPlanes = ~0u;

// Pixels stored most significant byte first (X, R, G, B) turned into B, G, R, X.
void swapToLsbFirst(std::uint8_t* data, std::size_t bytes) {
    // The i + 3 < bytes test stops before a trailing partial pixel. Example: bytes X R G B at 0..3
    // become B G R X.
    for (std::size_t i = 0; i + 3 < bytes; i += 4) {
        std::swap(data[i], data[i + 3]);
        std::swap(data[i + 1], data[i + 2]);
    }
}

}  // namespace

std::shared_ptr<FrameReader> FrameReader::create(std::shared_ptr<DisplayContext> context, std::uint32_t pixelsWide,
                                                 std::uint32_t pixelsHigh, std::weak_ptr<QueueController> controller) {
    // A zero size would give an empty buffer, so it is refused like a missing context.
    if (!context || pixelsWide == 0 || pixelsHigh == 0) return nullptr;
    std::shared_ptr<FrameReader> reader(new FrameReader());
    reader->mWidth = pixelsWide;
    reader->mHeight = pixelsHigh;
    // Rows are packed without padding. Example: 1920 wide gives 7680 bytes a row and 7680 × 1080 =
    // 8294400 bytes for 1080 rows.
    reader->mBufferRowBytes = pixelsWide * 4;
    const std::size_t size = static_cast<std::size_t>(reader->mBufferRowBytes) * pixelsHigh;
    if (context->hasSharedMemory()) {
        std::string error;
        reader->mSharedMemory = SharedMemorySegment::create(context->connection(), size, &error);
        // A failed segment is not fatal; the reader falls back to the copy buffer below.
        if (!reader->mSharedMemory)
            core::logf("Shared memory for a %ux%u screen grab failed (%s); copying through the connection",
                       pixelsWide, pixelsHigh, error.c_str());
    }
    if (reader->mSharedMemory) {
        reader->mBaseAddress = reader->mSharedMemory->data();
    } else {
        reader->mCopyBuffer.resize(size);
        reader->mBaseAddress = reader->mCopyBuffer.data();
    }
    // mPixelBuffer points into whichever storage was chosen; the vector is never resized
    // afterwards.
    reader->mPixelBuffer = PixelBuffer{reader->mBaseAddress, pixelsWide, pixelsHigh, reader->mBufferRowBytes};
    reader->mFrameQueueController = std::move(controller);
    reader->mDisplayContext = std::move(context);
    return reader;
}

// A read still outstanding has its reply discarded, so the library does not keep it after the
// reader is gone.
FrameReader::~FrameReader() { discardPendingRead(); }

void FrameReader::discardPendingRead() {
    xcb_connection_t* c = mDisplayContext ? mDisplayContext->connection() : nullptr;
    // xcb_discard_reply has the library throw the reply away when it arrives instead of queuing it
    // for a wait that will never come.
    if (c && mPending == PendingRead::SharedMemory) xcb_discard_reply(c, mSharedMemoryCookie.sequence);
    if (c && mPending == PendingRead::Copy) xcb_discard_reply(c, mCopyCookie.sequence);
    mPending = PendingRead::None;
}

bool FrameReader::readScreenAsyncSynchronized(double now, CursorPlace* cursor) {
    // The time is taken before the request is sent, so the frame's time stamp is the moment the
    // grab began.
    mRecordTime = now - mStartTime;
    const bool begun = readScreenAsyncBegin();
    // Read after begin, which has just fetched the cursor; a begin that failed early gives an
    // empty place.
    if (cursor) *cursor = placeOf(mCursorImage);
    // When the pool is gone, the reader goes into no queue and is freed once the last holder lets
    // go.
    if (std::shared_ptr<QueueController> controller = queueController()) {
        if (begun)
            controller->addItemToFilledQ(shared_from_this());
        else
            controller->addItemToFreeQ(shared_from_this());
    }
    return begun;
}

bool FrameReader::readScreenAsyncBegin() {
    // A read begun but never finished is abandoned before a new one starts.
    discardPendingRead();
    // Cleared first, so an early false return leaves no cursor from an earlier grab.
    mCursorImage = CursorImage{};
    xcb_connection_t* c = mDisplayContext->connection();
    if (mDisplayContext->connectionLost()) return false;
    if (mDisplayContext->bitsPerPixel() != 32) return false;  // the picture would not be BGRA

    const xcb_window_t root = mDisplayContext->root();
    // The request carries 16-bit sizes and signed 16-bit coordinates; the area's origin becomes
    // the offset into the root window.
    const auto w = static_cast<std::uint16_t>(mWidth), h = static_cast<std::uint16_t>(mHeight);
    // The recorded monitor's part of the root window.
    const auto x = static_cast<std::int16_t>(mDisplayContext->area().x);
    const auto y = static_cast<std::int16_t>(mDisplayContext->area().y);
    if (mSharedMemory) {
        // The server writes the pixels straight into the segment at offset 0; the reply carries
        // only their size.
        mSharedMemoryCookie = xcb_shm_get_image(c, root, x, y, w, h, kAllPlanes, XCB_IMAGE_FORMAT_Z_PIXMAP,
                                                mSharedMemory->segment(), 0);
        mPending = PendingRead::SharedMemory;
    } else {
        mCopyCookie = xcb_get_image(c, XCB_IMAGE_FORMAT_Z_PIXMAP, root, x, y, w, h, kAllPlanes);
        mPending = PendingRead::Copy;
    }

    // The cursor as it is now; no cursor image when the server cannot say.
    mCursorImage = mDisplayContext->cursor();
    // Sends the grab request now even when no cursor request waited on a reply, so the server
    // works on it while this thread moves on.
    xcb_flush(c);
    // False when the connection broke during these requests; the noted cookie is then dropped by
    // the next begin or by the destructor.
    return !mDisplayContext->connectionLost();
}

const PixelBuffer* FrameReader::readScreenAsyncFinish() {
    xcb_connection_t* c = mDisplayContext->connection();
    const std::size_t expected = static_cast<std::size_t>(mBufferRowBytes) * mHeight;
    // mPending is cleared before waiting, so a failed reply is never discarded a second time.
    const PendingRead pending = mPending;
    mPending = PendingRead::None;
    xcb::ErrorPtr error;
    bool ok = false;
    if (pending == PendingRead::SharedMemory) {
        auto image = xcb::reply<xcb_shm_get_image_reply_t>(c, xcb_shm_get_image_reply, mSharedMemoryCookie, &error);
        // A reply whose byte count differs from width × height × 4 counts as a failed read.
        ok = image && image->size == expected;
        if (image && !ok) core::logf("Screen grab returned %u bytes instead of %zu", image->size, expected);
    } else if (pending == PendingRead::Copy) {
        auto image = xcb::reply<xcb_get_image_reply_t>(c, xcb_get_image_reply, mCopyCookie, &error);
        if (image) {
            // On the copy path the pixels arrive in the reply and are copied into the reader's own
            // buffer only when the length matches exactly.
            const auto length = static_cast<std::size_t>(xcb_get_image_data_length(image.get()));
            ok = length == expected;
            if (ok)
                std::memcpy(mBaseAddress, xcb_get_image_data(image.get()), expected);
            else
                core::logf("Screen grab returned %zu bytes instead of %zu", length, expected);
        }
    }
    if (error) core::logf("Screen grab failed (X error %d)", error->error_code);
    // On failure the cursor is cleared and null is returned; the buffer may hold a partial or
    // older picture.
    if (!ok) {
        mCursorImage = CursorImage{};
        return nullptr;
    }
    // The swap comes before painting, because paintCursor works on B, G, R, X bytes.
    if (!mDisplayContext->imageLsbFirst()) swapToLsbFirst(mBaseAddress, expected);
    // X images are already stored top row first, so unlike a bottom-up frame buffer nothing is
    // flipped here.
    paintCursor(mPixelBuffer, mCursorImage);
    // Cleared after painting, so cursorImage() is empty until the next begin.
    mCursorImage = CursorImage{};
    return &mPixelBuffer;
}

}  // namespace orvanta::capture
