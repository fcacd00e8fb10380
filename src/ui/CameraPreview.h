#pragma once

#include <memory>
#include <mutex>

#include <QFrame>
#include <QImage>

#include "capture/FfmpegHandles.h"
#include "core/Observable.h"

class QLabel;

namespace orvanta::capture {
class VideoFrame;
class VideoRecorder;
}  // namespace orvanta::capture

namespace orvanta::ui {

// The live picture of the chosen camera. Pictures arrive on the camera's thread; only the newest
// waits for the GUI thread, so a busy window shows fewer pictures instead of falling behind. While
// a recording is paused the picture is drawn grey and dimmed under a "Paused" overlay.
class CameraPreview : public QFrame {
public:
    CameraPreview(capture::VideoRecorder& recorder, core::RunLoop& loop, QWidget* parent = nullptr);
    ~CameraPreview() override;

    // The paused look and the overlay.
    void setPaused(bool paused);
    bool isPaused() const { return paused_; }
    QLabel* pauseOverlay() const { return overlay_; }

    // The picture shown now (null when none) and how many pictures have been shown.
    const QImage& image() const { return image_; }
    int picturesShown() const { return picturesShown_; }

    QSize sizeHint() const override;

protected:
    void paintEvent(QPaintEvent* event) override;
    void resizeEvent(QResizeEvent* event) override;

private:
    // What the camera thread leaves for the GUI thread: the newest picture, and whether a call to
    // fetch it is on its way already.
    struct Mailbox {
        std::mutex mutex;
        std::shared_ptr<capture::VideoFrame> newest;
        bool fetchPosted = false;
    };

    void fetchNewest();
    bool convert(capture::VideoFrame& frame);
    void clear();

    std::shared_ptr<Mailbox> mailbox_ = std::make_shared<Mailbox>();
    capture::ff::SwsPtr scaler_;
    QImage image_;
    QImage pausedImage_;
    QLabel* overlay_;
    bool paused_ = false;
    int picturesShown_ = 0;
    core::Subscription frames_;
    core::Subscription device_;
};

}  // namespace orvanta::ui
