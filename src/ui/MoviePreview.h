#pragma once

#include <memory>
#include <mutex>
#include <optional>
#include <string>

#include <QImage>
#include <QWidget>

#include "capture/preview/MoviePlayer.h"

class QLabel;
class QSlider;
class QToolButton;

namespace orvanta::ui {

// The picture of a movie, scaled to fit and centred on black.
class MoviePicture : public QWidget {
public:
    explicit MoviePicture(QWidget* parent = nullptr);
    void setFrame(std::shared_ptr<const capture::RgbFrame> frame);
    void clear();
    const capture::RgbFrame* frame() const { return frame_.get(); }
    void setPlaceholder(const QString& text);
    QSize sizeHint() const override { return {400, 225}; }

protected:
    void paintEvent(QPaintEvent* event) override;

private:
    std::shared_ptr<const capture::RgbFrame> frame_;
    QImage image_;  // the pixels of frame_, not copied
    QString placeholder_;
};

// A small movie player for previews: the picture, play/pause and a position slider. The movie is
// decoded on the player's own thread; pictures come to this widget on the GUI thread, the newest
// one only when the GUI falls behind.
class MoviePreview : public QWidget {
    Q_OBJECT
public:
    explicit MoviePreview(QWidget* parent = nullptr);
    ~MoviePreview() override;

    // Shows the movie (paused on its first picture); the same file again changes nothing unless it
    // did not open (it may have been written since). None, or a file that does not open as a movie,
    // leaves the preview empty.
    void setMovie(const std::optional<std::string>& path);
    void clear() { setMovie(std::nullopt); }
    const std::optional<std::string>& movie() const { return path_; }
    // Whether a movie is open and shown.
    bool hasMovie() const { return opened_.has_value(); }
    void play();
    void pause();
    bool isPlaying() const { return playing_; }

    MoviePicture* picture() const { return picture_; }
    QToolButton* playButton() const { return play_; }
    QSlider* positionSlider() const { return slider_; }

Q_SIGNALS:
    void movieOpened(bool ok);
    void frameShown(double seconds);
    void playingChanged(bool playing);

private:
    void opened(const std::string& path, const std::optional<capture::MoviePlayer::Movie>& movie);
    void showPendingFrame();
    void showPosition(double seconds);
    void setPlayingState(bool playing);

    MoviePicture* picture_;
    QToolButton* play_;
    QSlider* slider_;
    QLabel* time_;
    std::optional<std::string> path_;
    std::optional<capture::MoviePlayer::Movie> opened_;
    bool opening_ = false;  // path_ is being opened
    bool playing_ = false;

    // Handed over from the player's thread: the newest picture, with the movie it belongs to.
    std::mutex pendingMutex_;
    std::string playerPath_;  // the movie the player has open
    std::shared_ptr<const capture::RgbFrame> pendingFrame_;
    std::string pendingFramePath_;
    bool framePosted_ = false;

    std::unique_ptr<capture::MoviePlayer> player_;  // last: stopped first
};

}  // namespace orvanta::ui
