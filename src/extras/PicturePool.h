#pragma once

#include <cstddef>
#include <memory>
#include <mutex>
#include <vector>

#include "capture/VideoFrame.h"
#include "extras/ScreenPicture.h"

namespace orvanta::extras {

// Pictures on their way to the movie writer. A picture is shared by every frame that shows it (a
// still screen repeats one picture), and its memory is reused once the last frame lets go. At most
// `limit` pictures are in use at once, so a writer that falls behind cannot take all memory.
class PicturePool : public std::enable_shared_from_this<PicturePool> {
public:
    static std::shared_ptr<PicturePool> create(std::size_t limit);
    // A picture to fill; null when `limit` pictures are in use.
    std::shared_ptr<ScreenPicture> acquire();
    std::size_t inUse() const;

private:
    explicit PicturePool(std::size_t limit) : limit_(limit) {}
    void giveBack(std::unique_ptr<ScreenPicture> picture);

    const std::size_t limit_;
    mutable std::mutex mutex_;
    std::vector<std::unique_ptr<ScreenPicture>> free_;
    std::size_t inUse_ = 0;
};

// One frame of the movie: a shared picture at a time stamp.
class PictureFrame final : public capture::VideoFrame {
public:
    PictureFrame(std::shared_ptr<const ScreenPicture> picture, std::int64_t timeStamp, std::int32_t timeScale)
        : VideoFrame(timeStamp, timeScale), picture_(std::move(picture)), pixels_(picture_->pixelBuffer()) {}

    const capture::PixelBuffer* pixelBuffer() override { return picture_ ? &pixels_ : nullptr; }
    void releasePixels() override { picture_.reset(); }

private:
    std::shared_ptr<const ScreenPicture> picture_;
    capture::PixelBuffer pixels_;
};

}  // namespace orvanta::extras
