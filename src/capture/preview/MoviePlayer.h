#pragma once

#include <chrono>
#include <condition_variable>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <thread>

#include "capture/preview/MovieFrameReader.h"

namespace orvanta::capture {

// Plays the pictures of one movie file at their pace, on a thread of its own, for a preview: a
// movie is opened paused on its first picture; play, pause and seek are requests the thread takes up
// at once. The callbacks run on that thread; whoever shows the pictures hands them to their own.
//
// Requests made in a row are merged: of several seeks only the last is done, so a position slider
// that is dragged does not queue up work.
class MoviePlayer {
public:
    struct Movie {
        std::string path;
        int width = 0;
        int height = 0;
        double duration = 0;
    };
    struct Callbacks {
        // After each open: the movie, or none when the file does not open as a movie.
        std::function<void(const std::string& path, const std::optional<Movie>& movie)> opened;
        // Each picture to show now.
        std::function<void(std::shared_ptr<const RgbFrame> frame)> frame;
        // Playing started or stopped (at a pause, a close or the end of the movie).
        std::function<void(bool playing)> playingChanged;
    };

    explicit MoviePlayer(Callbacks callbacks, MovieFrameReader::Options options = {});
    // Stops the thread; no callback runs after it returns.
    ~MoviePlayer();
    MoviePlayer(const MoviePlayer&) = delete;
    MoviePlayer& operator=(const MoviePlayer&) = delete;

    void open(const std::string& path);
    void close();
    // Playing from the end starts again from the beginning.
    void play();
    void pause();
    void seek(double seconds);

private:
    using Clock = std::chrono::steady_clock;
    struct Requests {
        std::optional<std::string> open;
        bool close = false;
        std::optional<double> seek;
        std::optional<bool> play;
        bool any() const { return open || close || seek || play; }
    };

    void run();
    void handle(Requests requests);
    void show(RgbFrame frame);
    void setPlaying(bool playing);
    void anchorAt(double movieTime);

    const Callbacks callbacks_;
    const MovieFrameReader::Options options_;

    std::mutex mutex_;
    std::condition_variable wake_;
    Requests requests_;
    bool stop_ = false;

    // The thread's own.
    std::unique_ptr<MovieFrameReader> reader_;
    std::optional<RgbFrame> upcoming_;  // decoded, waiting for its time
    bool playing_ = false;
    bool atEnd_ = false;
    double shownTime_ = 0;
    Clock::time_point anchorClock_;  // when the picture of anchorTime_ is (or was) due
    double anchorTime_ = 0;

    std::thread thread_;
};

}  // namespace orvanta::capture
