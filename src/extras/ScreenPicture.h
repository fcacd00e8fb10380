#pragma once

#include <cstdint>
#include <optional>
#include <vector>

#include "capture/VideoFrame.h"
#include "capture/screen/CursorImage.h"

namespace orvanta::extras {

// The byte orders of 32-bit pictures a screen cast delivers in shared memory.
enum class PixelLayout { BGRx, BGRA, RGBx, RGBA };

// The layout of a PipeWire video format (an spa_video_format value); none for other formats.
std::optional<PixelLayout> layoutFromSpaFormat(std::uint32_t spaFormat);

// A copy of the screen, rows top to bottom, 4 bytes a pixel in its layout.
struct ScreenPicture {
    std::vector<std::uint8_t> pixels;
    std::uint32_t width = 0, height = 0, rowBytes = 0;
    PixelLayout layout = PixelLayout::BGRx;

    // Copies `height` rows of width × 4 bytes, `sourceRowBytes` apart, into this picture.
    void assign(const std::uint8_t* source, std::uint32_t width, std::uint32_t height, std::uint32_t sourceRowBytes,
                PixelLayout layout);
    // The pixels as the movie writer takes them (valid while this picture is unchanged).
    capture::PixelBuffer pixelBuffer() const;
};

// A cursor bitmap of the screen cast's cursor metadata in the frames' blue-green-red-alpha order,
// colours premultiplied by alpha (as the desktop sends them). `spaFormat` is the bitmap's
// spa_video_format: RGBA, BGRA, ARGB or ABGR (and their x variants, taken as opaque). An empty image
// for another format or a bitmap without pixels. `x` and `y` stay 0.
capture::CursorImage cursorFromBitmap(std::uint32_t spaFormat, std::uint32_t width, std::uint32_t height,
                                      std::uint32_t rowBytes, const std::uint8_t* data);

// Paints the cursor (blue-green-red-alpha) over the picture in the picture's own byte order.
void paintCursor(ScreenPicture& picture, const capture::CursorImage& cursor);

}  // namespace orvanta::extras
