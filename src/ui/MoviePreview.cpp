/*
 * Shows a movie preview: MoviePicture paints the newest decoded picture scaled to fit, and
 * MoviePreview wires a capture::MoviePlayer to a play button, a millisecond position slider and a
 * time label. The player's callbacks run on its own thread and reach the GUI thread through queued
 * calls. Frames pass through a mutex-guarded slot that keeps only the newest picture, tagged with
 * the movie it came from. setMovie starts an open and opened() enables the controls when the
 * answer is for the current path; answers or frames for any other path are dropped.
 */
#include "ui/MoviePreview.h"

#include <cmath>

#include <QHBoxLayout>
#include <QLabel>
#include <QPainter>
#include <QSignalBlocker>
#include <QSlider>
#include <QStyle>
#include <QToolButton>
#include <QVBoxLayout>

namespace orvanta::ui {

namespace {
// Pictures are decoded no larger than this; the preview is smaller still.
constexpr int kMaxFrameWidth = 960;
constexpr int kMaxFrameHeight = 540;

// Whole seconds as m:ss, rounded down and never negative; minutes are not padded, so 75.9 gives
// "1:15" and 605 gives "10:05".
QString clockText(double seconds) {
    const int total = std::max(0, static_cast<int>(std::floor(seconds)));
    return QStringLiteral("%1:%2").arg(total / 60).arg(total % 60, 2, 10, QLatin1Char('0'));
}
}  // namespace

// ---- the picture

MoviePicture::MoviePicture(QWidget* parent) : QWidget(parent) {
    // The paint fills the whole rectangle with black first, so Qt need not clear the background
    // beforehand.
    setAttribute(Qt::WA_OpaquePaintEvent);
    setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Expanding);
    setMinimumSize(160, 90);
}

void MoviePicture::setFrame(std::shared_ptr<const capture::RgbFrame> frame) {
    frame_ = std::move(frame);
    // The QImage points into the frame's pixel buffer with the frame's stride; holding frame_
    // keeps that buffer alive for as long as image_ uses it.
    image_ = frame_ ? QImage(frame_->pixels.data(), frame_->width, frame_->height, frame_->stride,
                             QImage::Format_RGB888)
                    : QImage();
    update();
}

void MoviePicture::clear() { setFrame(nullptr); }

void MoviePicture::setPlaceholder(const QString& text) {
    placeholder_ = text;
    update();
}

void MoviePicture::paintEvent(QPaintEvent*) {
    QPainter painter(this);
    painter.fillRect(rect(), Qt::black);
    // With no picture the placeholder text is shown; setMovie leaves it empty while a movie is
    // opening.
    if (image_.isNull()) {
        painter.setPen(QColor(160, 160, 160));
        painter.drawText(rect(), Qt::AlignCenter | Qt::TextWordWrap, placeholder_);
        return;
    }
    // The largest size with the picture's aspect that fits, then centred: a 960x540 picture in a
    // 400x300 widget becomes 400x225, with black bands above and below.
    QSize size = image_.size().scaled(this->size(), Qt::KeepAspectRatio);
    QRect target(QPoint(0, 0), size);
    target.moveCenter(rect().center());
    painter.setRenderHint(QPainter::SmoothPixmapTransform);
    painter.drawImage(target, image_);
}

// ---- the player

MoviePreview::MoviePreview(QWidget* parent)
    : QWidget(parent),
      picture_(new MoviePicture(this)),
      play_(new QToolButton(this)),
      slider_(new QSlider(Qt::Horizontal, this)),
      time_(new QLabel(this)) {
    picture_->setObjectName("moviePicture");
    play_->setObjectName("playButton");
    slider_->setObjectName("positionSlider");
    play_->setAutoRaise(true);
    play_->setToolTip(tr("Play"));
    // Room for the widest usual time text, so the label does not change width as the digits
    // change.
    time_->setMinimumWidth(fontMetrics().horizontalAdvance(QStringLiteral("00:00 / 00:00")));
    time_->setAlignment(Qt::AlignRight | Qt::AlignVCenter);

    auto* controls = new QHBoxLayout;
    controls->setContentsMargins(0, 0, 0, 0);
    controls->addWidget(play_);
    controls->addWidget(slider_, 1);
    controls->addWidget(time_);
    auto* layout = new QVBoxLayout(this);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->setSpacing(4);
    layout->addWidget(picture_, 1);
    layout->addLayout(controls);

    connect(play_, &QToolButton::clicked, this, [this] { playing_ ? pause() : play(); });
    // A drag seeks as it goes; a click on the groove seeks to where it moved the handle.
    connect(slider_, &QSlider::sliderMoved, this, [this](int ms) {
        // The slider counts milliseconds and the player seeks in seconds.
        if (player_ && opened_) player_->seek(ms / 1000.0);
    });
    connect(slider_, &QSlider::actionTriggered, this, [this](int action) {
        // SliderMove is also reported while dragging, which sliderMoved already handles; for the
        // other actions (single steps, page steps from clicks on the groove) sliderPosition has
        // already moved when this signal arrives.
        if (action == QAbstractSlider::SliderMove || !player_ || !opened_) return;
        player_->seek(slider_->sliderPosition() / 1000.0);
    });

    capture::MoviePlayer::Callbacks callbacks;
    // These run on the player's thread.
    callbacks.opened = [this](const std::string& path, const std::optional<capture::MoviePlayer::Movie>& movie) {
        {
            // Set before the GUI hears of the open, so every frame decoded afterwards is tagged
            // with this movie; a failed open tags later frames with an empty path, which matches
            // no movie.
            std::lock_guard lock(pendingMutex_);
            playerPath_ = movie ? path : std::string();
        }
        QMetaObject::invokeMethod(this, [this, path, movie] { opened(path, movie); }, Qt::QueuedConnection);
    };
    callbacks.frame = [this](std::shared_ptr<const capture::RgbFrame> frame) {
        std::lock_guard lock(pendingMutex_);
        // Only the newest frame waits here; a frame that arrives before the GUI took the last one
        // replaces it.
        pendingFrame_ = std::move(frame);
        pendingFramePath_ = playerPath_;
        // Only one queued call is outstanding at a time; when it runs it takes whichever frame is
        // newest.
        if (framePosted_) return;
        framePosted_ = true;
        QMetaObject::invokeMethod(this, [this] { showPendingFrame(); }, Qt::QueuedConnection);
    };
    callbacks.playingChanged = [this](bool playing) {
        QMetaObject::invokeMethod(this, [this, playing] { setPlayingState(playing); }, Qt::QueuedConnection);
    };
    const capture::MovieFrameReader::Options size{kMaxFrameWidth, kMaxFrameHeight};
    player_ = std::make_unique<capture::MoviePlayer>(std::move(callbacks), size);
    picture_->setPlaceholder(tr("No Preview"));
    setPlayingState(false);
    showPosition(0);
    play_->setEnabled(false);
    slider_->setEnabled(false);
}

MoviePreview::~MoviePreview() {
    // No callback runs once the player is gone; what it posted dies with this object.
    player_.reset();
}

void MoviePreview::setMovie(const std::optional<std::string>& path) {
    // Skipped when the path is the same and it is none, already open or still opening; the same
    // path after a failed open is tried again.
    if (path == path_ && (!path || opened_ || opening_)) return;
    path_ = path;
    opened_.reset();
    opening_ = path.has_value();
    picture_->clear();
    // An empty placeholder while opening, so the black area stays blank until the answer or the
    // first frame arrives.
    picture_->setPlaceholder(path ? QString() : tr("No Preview"));
    setPlayingState(false);
    showPosition(0);
    play_->setEnabled(false);
    slider_->setEnabled(false);
    if (path)
        player_->open(*path);
    else
        player_->close();
}

void MoviePreview::play() {
    // Both act only on an open movie; the button's state follows the player's playingChanged
    // callback, not these calls.
    if (opened_) player_->play();
}

void MoviePreview::pause() {
    if (opened_) player_->pause();
}

void MoviePreview::opened(const std::string& path, const std::optional<capture::MoviePlayer::Movie>& movie) {
    if (path_ != path) return;  // an older request
    opened_ = movie;
    opening_ = false;
    if (!movie) {
        picture_->setPlaceholder(tr("No Preview"));
        Q_EMIT movieOpened(false);
        return;
    }
    {
        QSignalBlocker quiet(slider_);
        // The range is set with signals blocked: a 12.3456 s movie gives 0 to 12346 ms, one-second
        // steps and a page step of max(1000, 1234) = 1234 ms.
        slider_->setRange(0, static_cast<int>(std::lround(movie->duration * 1000)));
        slider_->setSingleStep(1000);
        slider_->setPageStep(std::max(1000, slider_->maximum() / 10));
    }
    play_->setEnabled(true);
    slider_->setEnabled(true);
    showPosition(0);
    Q_EMIT movieOpened(true);
}

void MoviePreview::showPendingFrame() {
    std::shared_ptr<const capture::RgbFrame> frame;
    std::string framePath;
    {
        std::lock_guard lock(pendingMutex_);
        frame = std::move(pendingFrame_);
        framePath = std::move(pendingFramePath_);
        // Cleared under the lock, so the next frame from the player posts a new call.
        framePosted_ = false;
    }
    // The frame is dropped if the open is not yet confirmed, or the preview has moved to another
    // movie or to none since it was decoded.
    if (!frame || !opened_ || !path_ || *path_ != framePath) return;
    const double seconds = frame->time;
    picture_->setFrame(std::move(frame));
    showPosition(seconds);
    Q_EMIT frameShown(seconds);
}

void MoviePreview::showPosition(double seconds) {
    const double duration = opened_ ? opened_->duration : 0;
    time_->setText(clockText(seconds) + QStringLiteral(" / ") + clockText(duration));
    // While the user holds the handle the slider is left alone, though the time text still
    // updates.
    if (slider_->isSliderDown()) return;  // the user's hand is on it
    // Signals stay quiet so this update does not reach anything connected to the slider.
    QSignalBlocker quiet(slider_);
    slider_->setValue(static_cast<int>(std::lround(seconds * 1000)));
}

void MoviePreview::setPlayingState(bool playing) {
    playing_ = playing;
    play_->setIcon(style()->standardIcon(playing ? QStyle::SP_MediaPause : QStyle::SP_MediaPlay));
    play_->setToolTip(playing ? tr("Pause") : tr("Play"));
    Q_EMIT playingChanged(playing);
}

}  // namespace orvanta::ui
