// The pieces of the Wayland screen capture that need no desktop: cursor bitmaps in every byte order
// the desktop may send, the cursor painted over pictures of every layout, the pictures as the movie
// writer reads them, and the pool that bounds pictures in flight.
#include <gtest/gtest.h>

#include <spa/param/video/raw.h>

#include <array>
#include <cstdint>
#include <vector>

extern "C" {
#include <libavutil/pixfmt.h>
}

#include "extras/PicturePool.h"
#include "extras/ScreenPicture.h"

using namespace orvanta;
using namespace orvanta::extras;

TEST(CursorBitmap, EveryByteOrderBecomesBlueGreenRedAlpha) {
    // One pixel: red 200, green 100, blue 50, alpha 128 (premultiplied, as the desktop sends it).
    struct Case {
        std::uint32_t format;
        std::array<std::uint8_t, 4> bytes;
        std::array<std::uint8_t, 4> expected;
    };
    const Case cases[] = {
        {SPA_VIDEO_FORMAT_RGBA, {200, 100, 50, 128}, {50, 100, 200, 128}},
        {SPA_VIDEO_FORMAT_BGRA, {50, 100, 200, 128}, {50, 100, 200, 128}},
        {SPA_VIDEO_FORMAT_ARGB, {128, 200, 100, 50}, {50, 100, 200, 128}},
        {SPA_VIDEO_FORMAT_ABGR, {128, 50, 100, 200}, {50, 100, 200, 128}},
        {SPA_VIDEO_FORMAT_RGBx, {200, 100, 50, 7}, {50, 100, 200, 255}},  // no alpha: opaque
        {SPA_VIDEO_FORMAT_xBGR, {7, 50, 100, 200}, {50, 100, 200, 255}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.format);
        // Two rows of one pixel, 8 bytes apart: the row length is honoured.
        std::vector<std::uint8_t> bitmap(16, 0);
        std::copy(c.bytes.begin(), c.bytes.end(), bitmap.begin());
        std::copy(c.bytes.begin(), c.bytes.end(), bitmap.begin() + 8);
        const capture::CursorImage image = cursorFromBitmap(c.format, 1, 2, 8, bitmap.data());
        ASSERT_EQ(image.width, 1);
        ASSERT_EQ(image.height, 2);
        EXPECT_EQ(std::vector<std::uint8_t>(image.pixels.begin(), image.pixels.begin() + 4),
                  std::vector<std::uint8_t>(c.expected.begin(), c.expected.end()));
        EXPECT_EQ(std::vector<std::uint8_t>(image.pixels.begin() + 4, image.pixels.end()),
                  std::vector<std::uint8_t>(c.expected.begin(), c.expected.end()));
    }
    const std::uint8_t pixel[4] = {1, 2, 3, 4};
    EXPECT_TRUE(cursorFromBitmap(SPA_VIDEO_FORMAT_YUY2, 1, 1, 4, pixel).empty());
    EXPECT_TRUE(cursorFromBitmap(SPA_VIDEO_FORMAT_RGBA, 0, 0, 0, pixel).empty());
    EXPECT_TRUE(cursorFromBitmap(SPA_VIDEO_FORMAT_RGBA, 2, 1, 4, pixel).empty());  // rows shorter than 2 pixels
}

TEST(ScreenPicture, TheCursorIsPaintedInThePicturesOwnByteOrderAndClippedAtItsEdges) {
    struct Case {
        PixelLayout layout;
        std::uint32_t spaFormat;
        int writerFormat;  // the FFmpeg format the writer is told
        std::array<std::uint8_t, 4> blue;  // dark blue in this layout
        std::array<std::uint8_t, 4> red;   // red in this layout
    };
    const Case cases[] = {
        {PixelLayout::BGRx, SPA_VIDEO_FORMAT_BGRx, capture::PixelBuffer::kBGRA, {128, 0, 0, 0}, {0, 0, 255, 0}},
        {PixelLayout::BGRA, SPA_VIDEO_FORMAT_BGRA, capture::PixelBuffer::kBGRA, {128, 0, 0, 255}, {0, 0, 255, 255}},
        {PixelLayout::RGBx, SPA_VIDEO_FORMAT_RGBx, AV_PIX_FMT_RGB0, {0, 0, 128, 0}, {255, 0, 0, 0}},
        {PixelLayout::RGBA, SPA_VIDEO_FORMAT_RGBA, AV_PIX_FMT_RGBA, {0, 0, 128, 255}, {255, 0, 0, 255}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.spaFormat);
        EXPECT_EQ(layoutFromSpaFormat(c.spaFormat), c.layout);
        // A 4x3 picture copied from rows 20 bytes apart (4 bytes of padding each).
        std::vector<std::uint8_t> source(20 * 3, 0xEE);
        for (int y = 0; y < 3; ++y)
            for (int x = 0; x < 4; ++x) std::copy(c.blue.begin(), c.blue.end(), source.begin() + y * 20 + x * 4);
        ScreenPicture picture;
        picture.assign(source.data(), 4, 3, 20, c.layout);
        ASSERT_EQ(picture.rowBytes, 16u);

        // An opaque red 2x2 cursor whose top-left corner is off the picture at (3, -1).
        capture::CursorImage cursor;
        cursor.x = 3;
        cursor.y = -1;
        cursor.width = cursor.height = 2;
        cursor.pixels = {0, 0, 255, 255, 0, 0, 255, 255, 0, 0, 255, 255, 0, 0, 255, 255};
        paintCursor(picture, cursor);
        auto pixel = [&](int x, int y) {
            const std::uint8_t* p = picture.pixels.data() + y * 16 + x * 4;
            return std::array<std::uint8_t, 4>{p[0], p[1], p[2], p[3]};
        };
        EXPECT_EQ(pixel(3, 0), c.red);   // the one pixel of the cursor on the picture
        EXPECT_EQ(pixel(2, 0), c.blue);
        EXPECT_EQ(pixel(3, 1), c.blue);

        const capture::PixelBuffer buffer = picture.pixelBuffer();
        EXPECT_EQ(buffer.pixelFormat, c.writerFormat);
        EXPECT_EQ(buffer.width, 4u);
        EXPECT_EQ(buffer.height, 3u);
        EXPECT_EQ(buffer.rowBytes, 16u);
        if (c.writerFormat != capture::PixelBuffer::kBGRA) {
            EXPECT_EQ(buffer.planes[0], picture.pixels.data());
            EXPECT_EQ(buffer.planeRowBytes[0], 16);
        }
    }
    EXPECT_FALSE(layoutFromSpaFormat(SPA_VIDEO_FORMAT_NV12));
}

// A picture shared by several frames returns to the pool when the last one lets go; no more than
// the limit are in use, so a writer that falls behind gets the newest picture again instead of
// more memory.
TEST(PicturePool, BoundsThePicturesInFlightAndReusesThem) {
    auto pool = PicturePool::create(2);
    std::shared_ptr<ScreenPicture> first = pool->acquire();
    std::shared_ptr<ScreenPicture> second = pool->acquire();
    ASSERT_TRUE(first && second);
    EXPECT_EQ(pool->acquire(), nullptr);
    const std::uint8_t pixel[4] = {1, 2, 3, 4};
    first->assign(pixel, 1, 1, 4, PixelLayout::BGRx);
    const ScreenPicture* address = first.get();
    {
        PictureFrame a(first, 0, 5), b(first, 1, 5);
        first.reset();
        EXPECT_EQ(pool->inUse(), 2u);
        ASSERT_NE(a.pixelBuffer(), nullptr);
        EXPECT_EQ(a.pixelBuffer()->data[0], 1);
        a.releasePixels();
        EXPECT_EQ(a.pixelBuffer(), nullptr);
        EXPECT_EQ(pool->inUse(), 2u);  // b still shows it
        b.releasePixels();
        EXPECT_EQ(pool->inUse(), 1u);
    }
    std::shared_ptr<ScreenPicture> again = pool->acquire();
    EXPECT_EQ(again.get(), address);  // the same memory, reused
    pool.reset();
    again.reset();  // a picture may outlive its pool
}
