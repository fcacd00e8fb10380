/*
 * Turns what a PipeWire screen cast delivers into what the movie writer and the cursor painter
 * take. Spa formats map to four byte orders. assign() copies a picture out of shared memory into a
 * tightly packed buffer of its own, and pixelBuffer() exposes that buffer without copying. Cursor
 * bitmaps are reordered into blue-green-red-alpha before paintCursor() draws them over a picture,
 * with an adjustment for red-green-blue pictures.
 */
#include "extras/ScreenPicture.h"

#include <spa/param/video/raw.h>

#include <cstring>
#include <utility>

extern "C" {
#include <libavutil/pixfmt.h>
}

namespace orvanta::extras {

// Only the four 32-bit orders without a leading alpha byte map; any other format yields nothing.
std::optional<PixelLayout> layoutFromSpaFormat(std::uint32_t spaFormat) {
    switch (spaFormat) {
    case SPA_VIDEO_FORMAT_BGRx: return PixelLayout::BGRx;
    case SPA_VIDEO_FORMAT_BGRA: return PixelLayout::BGRA;
    case SPA_VIDEO_FORMAT_RGBx: return PixelLayout::RGBx;
    case SPA_VIDEO_FORMAT_RGBA: return PixelLayout::RGBA;
    default: return std::nullopt;
    }
}

void ScreenPicture::assign(const std::uint8_t* source, std::uint32_t w, std::uint32_t h, std::uint32_t sourceRowBytes,
                           PixelLayout l) {
    width = w;
    height = h;
    layout = l;
    // The copy is tightly packed, with no row padding, whatever the source stride.
    rowBytes = w * 4;
    pixels.resize(static_cast<std::size_t>(rowBytes) * h);
    if (sourceRowBytes == rowBytes) {
        std::memcpy(pixels.data(), source, pixels.size());
        return;
    }
    // The strides differ, so each row is copied on its own and the source's padding is dropped: a
    // 1920-pixel row with a source stride of 7936 copies 7680 bytes and skips 256.
    for (std::uint32_t row = 0; row < h; ++row)
        std::memcpy(pixels.data() + static_cast<std::size_t>(row) * rowBytes,
                    source + static_cast<std::size_t>(row) * sourceRowBytes, rowBytes);
}

capture::PixelBuffer ScreenPicture::pixelBuffer() const {
    capture::PixelBuffer buffer;
    // The writer reads the pixels; it never writes them.
    buffer.data = const_cast<std::uint8_t*>(pixels.data());
    buffer.width = width;
    buffer.height = height;
    buffer.rowBytes = rowBytes;
    // Only red-green-blue layouts set a pixel format and a plane here; blue-green-red layouts keep
    // PixelBuffer's defaults.
    if (layout == PixelLayout::RGBx || layout == PixelLayout::RGBA) {
        buffer.pixelFormat = layout == PixelLayout::RGBx ? AV_PIX_FMT_RGB0 : AV_PIX_FMT_RGBA;
        buffer.planes[0] = buffer.data;
        buffer.planeRowBytes[0] = static_cast<int>(rowBytes);
    }
    return buffer;
}

capture::CursorImage cursorFromBitmap(std::uint32_t spaFormat, std::uint32_t width, std::uint32_t height,
                                      std::uint32_t rowBytes, const std::uint8_t* data) {
    // Where blue, green, red and alpha are in a source pixel; alpha -1: opaque.
    int b, g, r, a;
    switch (spaFormat) {
    case SPA_VIDEO_FORMAT_BGRA: b = 0, g = 1, r = 2, a = 3; break;
    case SPA_VIDEO_FORMAT_BGRx: b = 0, g = 1, r = 2, a = -1; break;
    case SPA_VIDEO_FORMAT_RGBA: r = 0, g = 1, b = 2, a = 3; break;
    case SPA_VIDEO_FORMAT_RGBx: r = 0, g = 1, b = 2, a = -1; break;
    case SPA_VIDEO_FORMAT_ARGB: a = 0, r = 1, g = 2, b = 3; break;
    case SPA_VIDEO_FORMAT_xRGB: a = -1, r = 1, g = 2, b = 3; break;
    case SPA_VIDEO_FORMAT_ABGR: a = 0, b = 1, g = 2, r = 3; break;
    case SPA_VIDEO_FORMAT_xBGR: a = -1, b = 1, g = 2, r = 3; break;
    default: return {};
    }
    capture::CursorImage image;
    // The stride check makes sure every source row holds width whole pixels before the loop reads
    // them.
    if (!data || width == 0 || height == 0 || rowBytes < width * 4) return image;
    image.width = static_cast<int>(width);
    image.height = static_cast<int>(height);
    image.pixels.resize(static_cast<std::size_t>(width) * height * 4);
    std::uint8_t* out = image.pixels.data();
    for (std::uint32_t row = 0; row < height; ++row) {
        const std::uint8_t* in = data + static_cast<std::size_t>(row) * rowBytes;
        // Source bytes are picked by the offsets chosen above: an ARGB pixel's bytes 3, 2, 1 and 0
        // become blue, green, red and alpha.
        for (std::uint32_t column = 0; column < width; ++column, in += 4, out += 4) {
            out[0] = in[b];
            out[1] = in[g];
            out[2] = in[r];
            out[3] = a < 0 ? 255 : in[a];
        }
    }
    return image;
}

void paintCursor(ScreenPicture& picture, const capture::CursorImage& cursor) {
    if (cursor.empty()) return;
    const capture::PixelBuffer frame{picture.pixels.data(), picture.width, picture.height, picture.rowBytes};
    if (picture.layout == PixelLayout::BGRx || picture.layout == PixelLayout::BGRA) {
        capture::paintCursor(frame, cursor);
        return;
    }
    // A red-green-blue picture takes the cursor with red and blue swapped.
    capture::CursorImage swapped = cursor;
    // The i + 3 < size test stops before a partial trailing pixel.
    for (std::size_t i = 0; i + 3 < swapped.pixels.size(); i += 4) std::swap(swapped.pixels[i], swapped.pixels[i + 2]);
    capture::paintCursor(frame, swapped);
}

}  // namespace orvanta::extras
