#pragma once

#include <cstdint>
#include <utility>
#include <vector>

#include "capture/VideoFrame.h"

namespace orvanta::capture {

// A frame of a screen that did not change since the frame before: the writer shows the picture
// before it again.
class RepeatFrame final : public VideoFrame {
public:
    using VideoFrame::VideoFrame;
    FrameUpdate update() const override { return {FrameUpdate::Kind::Repeat, 0, 0}; }
    const PixelBuffer* pixelBuffer() override { return nullptr; }
    void releasePixels() override {}
};

// A frame where only a small part of the screen changed (the pointer moved): a BGRA patch laid
// over the picture before it, at (x, y). The frame owns the patch's pixels.
class PatchFrame final : public VideoFrame {
public:
    PatchFrame(std::int64_t timeStamp, std::int32_t timeScale, std::uint32_t x, std::uint32_t y, std::uint32_t width,
               std::uint32_t height, std::vector<std::uint8_t> pixels)
        : VideoFrame(timeStamp, timeScale), x_(x), y_(y), pixels_(std::move(pixels)) {
        buffer_ = PixelBuffer{pixels_.data(), width, height, width * 4};
    }
    FrameUpdate update() const override { return {FrameUpdate::Kind::Patch, x_, y_}; }
    const PixelBuffer* pixelBuffer() override { return &buffer_; }
    void releasePixels() override {}

private:
    std::uint32_t x_, y_;
    std::vector<std::uint8_t> pixels_;
    PixelBuffer buffer_;
};

}  // namespace orvanta::capture
