#include "ui/CameraPreview.h"

#include <QLabel>
#include <QMetaObject>
#include <QPainter>

#include "capture/VideoFrame.h"
#include "capture/camera/VideoRecorder.h"
#include "ui/Bindings.h"

namespace orvanta::ui {

namespace {
constexpr QSize kPreviewSize(320, 180);
}  // namespace

CameraPreview::CameraPreview(capture::VideoRecorder& recorder, core::RunLoop& loop, QWidget* parent)
    : QFrame(parent), overlay_(new QLabel(tr("Paused"), this)) {
    setObjectName("cameraPreview");
    setFrameShape(QFrame::StyledPanel);
    setFixedSize(kPreviewSize);
    overlay_->setObjectName("pauseOverlay");
    overlay_->setAlignment(Qt::AlignCenter);
    overlay_->setStyleSheet(QStringLiteral(
        "QLabel { background: rgba(0, 0, 0, 150); color: white; font-weight: bold; padding: 6px 18px;"
        " border-radius: 6px; }"));
    overlay_->hide();

    // On the camera's thread: keep only the newest picture and ask the GUI thread for it once.
    frames_ = recorder.observePreviewFrames(
        [mailbox = mailbox_, self = this](const std::shared_ptr<capture::VideoFrame>& frame) {
            std::lock_guard lock(mailbox->mutex);
            mailbox->newest = frame;
            if (mailbox->fetchPosted) return;
            mailbox->fetchPosted = true;
            QMetaObject::invokeMethod(self, [self] { self->fetchNewest(); }, Qt::QueuedConnection);
        });
    device_ = bindKey(recorder, "selectedVideoDevice", loop, [this] { clear(); });
}

CameraPreview::~CameraPreview() {
    // No picture arrives once this returns; a fetch already posted dies with this object.
    frames_.reset();
}

QSize CameraPreview::sizeHint() const { return kPreviewSize; }

void CameraPreview::setPaused(bool paused) {
    if (paused == paused_) return;
    paused_ = paused;
    overlay_->setVisible(paused);
    update();
}

void CameraPreview::fetchNewest() {
    std::shared_ptr<capture::VideoFrame> frame;
    {
        std::lock_guard lock(mailbox_->mutex);
        frame = std::move(mailbox_->newest);
        mailbox_->fetchPosted = false;
    }
    // Out of sight (the list is shown, the box unticked) a picture is not worth converting.
    if (!frame || !isVisible() || !convert(*frame)) return;
    ++picturesShown_;
    update();
}

bool CameraPreview::convert(capture::VideoFrame& frame) {
    // A camera frame keeps its pixels for as long as it is held, whatever the writer does with it.
    const capture::PixelBuffer* pixels = frame.pixelBuffer();
    if (!pixels || pixels->width == 0 || pixels->height == 0) return false;
    const int width = static_cast<int>(pixels->width), height = static_cast<int>(pixels->height);
    const QSize target = QSize(width, height).scaled(contentsRect().size(), Qt::KeepAspectRatio);
    if (target.isEmpty()) return false;

    const bool bgra = pixels->pixelFormat == capture::PixelBuffer::kBGRA;
    const auto format = bgra ? AV_PIX_FMT_BGRA : static_cast<AVPixelFormat>(pixels->pixelFormat);
    const std::uint8_t* planes[4] = {};
    int rowBytes[4] = {};
    if (bgra) {
        planes[0] = pixels->data;
        rowBytes[0] = static_cast<int>(pixels->rowBytes);
    } else {
        for (int i = 0; i < 4; ++i) {
            planes[i] = pixels->planes[static_cast<std::size_t>(i)];
            rowBytes[i] = pixels->planeRowBytes[static_cast<std::size_t>(i)];
        }
    }
    scaler_.reset(sws_getCachedContext(scaler_.release(), width, height, format, target.width(), target.height(),
                                       AV_PIX_FMT_BGRA, SWS_BILINEAR, nullptr, nullptr, nullptr));
    if (!scaler_) return false;
    // BGRA bytes are Qt's 32-bit ARGB on a little-endian machine; a new image each time, as the
    // painter may still hold the last one.
    QImage image(target, QImage::Format_ARGB32);
    std::uint8_t* out[4] = {image.bits(), nullptr, nullptr, nullptr};
    int outRowBytes[4] = {static_cast<int>(image.bytesPerLine()), 0, 0, 0};
    if (sws_scale(scaler_.get(), planes, rowBytes, 0, height, out, outRowBytes) <= 0) return false;
    image_ = std::move(image);
    pausedImage_ = QImage();
    return true;
}

void CameraPreview::clear() {
    image_ = QImage();
    pausedImage_ = QImage();
    update();
}

void CameraPreview::resizeEvent(QResizeEvent* event) {
    QFrame::resizeEvent(event);
    overlay_->adjustSize();
    overlay_->move((width() - overlay_->width()) / 2, (height() - overlay_->height()) / 2);
}

void CameraPreview::paintEvent(QPaintEvent* event) {
    QFrame::paintEvent(event);
    QPainter painter(this);
    const QRect area = contentsRect();
    painter.fillRect(area, Qt::black);
    if (image_.isNull()) {
        painter.setPen(QColor(160, 160, 160));
        painter.drawText(area, Qt::AlignCenter, tr("No camera picture"));
        return;
    }
    const QImage* shown = &image_;
    if (paused_) {
        // The paused look: the picture without colour, dimmed.
        if (pausedImage_.isNull()) pausedImage_ = image_.convertToFormat(QImage::Format_Grayscale8);
        shown = &pausedImage_;
        painter.setOpacity(0.55);
    }
    QRect placed(QPoint(0, 0), shown->size());
    placed.moveCenter(area.center());
    painter.drawImage(placed, *shown);
}

}  // namespace orvanta::ui
