#include <gtest/gtest.h>

#include <QSlider>
#include <QTest>
#include <QToolButton>

#include "capture/preview/MovieFrameReader.h"
#include "support/TempDir.h"
#include "ui/MoviePreview.h"
#include "ui/StoredRecordings.h"

namespace orvanta::ui::test {
namespace {

using namespace std::chrono_literals;

// One short movie for all the cases here: 2 s at 10 pictures a second, 320×240.
class MoviePreviewTest : public testing::Test {
protected:
    static void SetUpTestSuite() {
        dir_ = std::make_unique<orvanta::test::TempDir>();
        movie_ = dir_->path() / "preview.mov";
        ASSERT_TRUE(makeTestMovie(movie_, 320, 240, 10, 2));
    }
    static void TearDownTestSuite() { dir_.reset(); }

    static inline std::unique_ptr<orvanta::test::TempDir> dir_;
    static inline std::filesystem::path movie_;
};

// The reader yields every picture, in order, at its time, and finds pictures by time.
TEST_F(MoviePreviewTest, ReaderYieldsEveryPictureAndSeeks) {
    core::Error error;
    auto reader = capture::MovieFrameReader::open(movie_.string(), &error);
    ASSERT_NE(reader, nullptr) << error.localizedDescription();
    EXPECT_EQ(reader->width(), 320);
    EXPECT_EQ(reader->height(), 240);
    EXPECT_NEAR(reader->duration(), 2.0, 0.05);
    std::vector<double> times;
    while (auto frame = reader->nextFrame()) {
        EXPECT_EQ(frame->width, 320);
        EXPECT_EQ(frame->height, 240);
        EXPECT_GE(frame->stride, 320 * 3);
        EXPECT_EQ(frame->pixels.size(), static_cast<std::size_t>(frame->stride) * 240);
        times.push_back(frame->time);
    }
    ASSERT_EQ(times.size(), 20u);
    for (std::size_t i = 0; i < times.size(); ++i) EXPECT_NEAR(times[i], 0.1 * static_cast<double>(i), 1e-6);

    struct Seek {
        double to;
        double lands;
    };
    for (auto [to, lands] : {Seek{1.0, 1.0}, Seek{0.55, 0.6}, Seek{0, 0}, Seek{60, 1.9}}) {
        SCOPED_TRACE(to);
        auto frame = reader->seek(to);
        ASSERT_TRUE(frame.has_value());
        EXPECT_NEAR(frame->time, lands, 1e-6);
    }
    // Reading goes on after the picture sought.
    reader->seek(1.0);
    auto next = reader->nextFrame();
    ASSERT_TRUE(next.has_value());
    EXPECT_NEAR(next->time, 1.1, 1e-6);
}

// Pictures larger than asked for are scaled down to fit, keeping their shape; a file that is not a
// movie is refused with a reason.
TEST_F(MoviePreviewTest, ReaderScalesDownAndRefusesOtherFiles) {
    auto reader = capture::MovieFrameReader::open(movie_.string(), {160, 160}, nullptr);
    ASSERT_NE(reader, nullptr);
    auto frame = reader->nextFrame();
    ASSERT_TRUE(frame.has_value());
    EXPECT_EQ(frame->width, 160);
    EXPECT_EQ(frame->height, 120);

    const auto text = dir_->path() / "notes.txt";
    orvanta::test::writeRandomFile(text, 4096, 7);
    for (const auto& path : {text, dir_->path() / "missing.mov"}) {
        core::Error error;
        EXPECT_EQ(capture::MovieFrameReader::open(path.string(), &error), nullptr);
        EXPECT_FALSE(error.localizedDescription().empty());
    }
}

// The widget shows the first picture, moves to the picture the slider is dragged to, plays to the
// end and shows nothing for a file that is not a movie.
TEST_F(MoviePreviewTest, WidgetShowsSeeksAndPlays) {
    MoviePreview preview;
    preview.resize(400, 300);
    preview.show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(&preview));
    double shown = -1;
    QObject::connect(&preview, &MoviePreview::frameShown, [&](double seconds) { shown = seconds; });

    preview.setMovie(movie_.string());
    ASSERT_TRUE(QTest::qWaitFor([&] { return preview.picture()->frame() != nullptr; }, 10000));
    EXPECT_EQ(shown, 0.0);
    EXPECT_EQ(preview.picture()->frame()->width, 320);
    EXPECT_EQ(preview.picture()->frame()->height, 240);
    QSlider* slider = preview.positionSlider();
    EXPECT_EQ(slider->maximum(), 2000);
    EXPECT_TRUE(preview.playButton()->isEnabled());

    // Dragged as a hand does: down, moved, up.
    slider->setSliderDown(true);
    slider->setSliderPosition(1500);
    slider->setSliderDown(false);
    EXPECT_TRUE(QTest::qWaitFor([&] { return std::abs(shown - 1.5) < 1e-6; }, 10000)) << shown;
    EXPECT_FALSE(preview.isPlaying());

    QTest::mouseClick(preview.playButton(), Qt::LeftButton);
    EXPECT_TRUE(QTest::qWaitFor([&] { return preview.isPlaying(); }, 5000));
    // Half a second of movie left: it ends on its last picture and stops.
    EXPECT_TRUE(QTest::qWaitFor([&] { return !preview.isPlaying() && std::abs(shown - 1.9) < 1e-6; }, 10000)) << shown;
    EXPECT_EQ(slider->value(), 1900);

    // A movie not written yet leaves the preview empty; asked again once it is there, it opens.
    const auto later = dir_->path() / "joined-later.mov";
    preview.setMovie(later.string());
    std::optional<bool> opened;
    QObject::connect(&preview, &MoviePreview::movieOpened, [&](bool ok) { opened = ok; });
    EXPECT_TRUE(QTest::qWaitFor([&] { return opened.has_value(); }, 10000));
    EXPECT_EQ(opened, false);
    EXPECT_EQ(preview.picture()->frame(), nullptr);
    EXPECT_FALSE(preview.hasMovie());
    EXPECT_FALSE(preview.playButton()->isEnabled());

    std::filesystem::copy_file(movie_, later);
    opened.reset();
    preview.setMovie(later.string());
    EXPECT_TRUE(QTest::qWaitFor([&] { return opened.has_value(); }, 10000));
    EXPECT_EQ(opened, true);
    EXPECT_TRUE(QTest::qWaitFor([&] { return preview.picture()->frame() != nullptr; }, 10000));
}

}  // namespace
}  // namespace orvanta::ui::test
