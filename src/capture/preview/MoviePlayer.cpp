/*
 * Runs a worker thread that takes requests, merged under the mutex, from the public methods,
 * applies them in `handle`, and while playing keeps one picture decoded ahead and sleeps until it
 * is due. Due times come from an anchor that pairs a steady-clock instant with a movie time and is
 * reset at every seek and play or pause. The pace therefore follows the pictures' timestamps
 * rather than a frame count. Every callback runs on the worker, which the destructor stops and
 * joins.
 */
#include "capture/preview/MoviePlayer.h"

#include <utility>

#include "core/Log.h"

namespace orvanta::capture {

// `thread_` is the last member, so the thread starts only after every field it uses has been
// initialized.
MoviePlayer::MoviePlayer(Callbacks callbacks, MovieFrameReader::Options options)
    : callbacks_(std::move(callbacks)), options_(options), thread_([this] { run(); }) {}

// `stop_` is set under the lock so the waiting thread cannot miss it between its check and its
// wait.
MoviePlayer::~MoviePlayer() {
    {
        std::lock_guard lock(mutex_);
        stop_ = true;
    }
    wake_.notify_all();
    thread_.join();
}

void MoviePlayer::open(const std::string& path) {
    std::lock_guard lock(mutex_);
    // Also drops a pending play, so a new movie always opens paused.
    requests_ = Requests{};  // whatever was asked of the previous movie is moot
    requests_.open = path;
    wake_.notify_all();
}

void MoviePlayer::close() {
    std::lock_guard lock(mutex_);
    requests_ = Requests{};
    requests_.close = true;
    wake_.notify_all();
}

void MoviePlayer::play() {
    std::lock_guard lock(mutex_);
    // Play and pause overwrite the same field, so the last call wins; a pending seek is kept.
    requests_.play = true;
    wake_.notify_all();
}

void MoviePlayer::pause() {
    std::lock_guard lock(mutex_);
    requests_.play = false;
    wake_.notify_all();
}

void MoviePlayer::seek(double seconds) {
    std::lock_guard lock(mutex_);
    requests_.seek = seconds;
    wake_.notify_all();
}

void MoviePlayer::run() {
    for (;;) {
        Requests requests;
        {
            std::unique_lock lock(mutex_);
            auto woken = [this] { return stop_ || requests_.any(); };
            // Playing with a picture ready, it waits until the picture is due or a request comes.
            // Paused, it waits for a request. Playing with no picture ready, it does not wait and
            // goes on to decode one.
            if (playing_ && upcoming_) {
                const auto due = anchorClock_ + std::chrono::duration_cast<Clock::duration>(
                                                    std::chrono::duration<double>(upcoming_->time - anchorTime_));
                wake_.wait_until(lock, due, woken);
            } else if (!playing_) {
                wake_.wait(lock, woken);
            }
            if (stop_) return;
            // Takes every pending request at once and leaves an empty set behind.
            requests = std::exchange(requests_, Requests{});
        }
        handle(std::move(requests));
        if (!playing_ || !reader_) continue;
        if (!upcoming_) {
            // The end of the track, or data that cannot be decoded, stops playback and marks the
            // end, so the next play starts over from 0.
            upcoming_ = reader_->nextFrame();
            if (!upcoming_) {
                atEnd_ = true;
                setPlaying(false);
                continue;
            }
        }
        const auto due = anchorClock_ + std::chrono::duration_cast<Clock::duration>(
                                            std::chrono::duration<double>(upcoming_->time - anchorTime_));
        // A wake-up caused by a request may come early. For example, with an anchor of 2.0 s at
        // clock T, a picture at 2.04 s is due at T+40 ms; before that it stays in `upcoming_`, and
        // the loop waits again.
        if (Clock::now() >= due) {
            show(std::move(*upcoming_));
            upcoming_.reset();
        }
    }
}

void MoviePlayer::handle(Requests requests) {
    // Both reset everything, so opening a file stops playback of the one before.
    if (requests.close || requests.open) {
        reader_.reset();
        upcoming_.reset();
        atEnd_ = false;
        shownTime_ = 0;
        setPlaying(false);
    }
    if (requests.open) {
        core::Error error;
        reader_ = MovieFrameReader::open(*requests.open, options_, &error);
        if (!reader_) {
            core::logf("No preview of %s: %s", requests.open->c_str(), error.localizedDescription().c_str());
            // The reader stays null, so later seeks and plays are ignored until a file opens.
            if (callbacks_.opened) callbacks_.opened(*requests.open, std::nullopt);
            return;
        }
        if (callbacks_.opened) {
            const Movie movie{*requests.open, reader_->width(), reader_->height(), reader_->duration()};
            callbacks_.opened(*requests.open, movie);
        }
        // The first picture is shown at once, while paused.
        if (auto first = reader_->nextFrame()) show(std::move(*first));
    }
    if (!reader_) return;
    // Handled before play, so a merged seek and play anchors at the picture just sought.
    if (requests.seek) {
        upcoming_.reset();
        atEnd_ = false;
        if (auto frame = reader_->seek(*requests.seek)) show(std::move(*frame));
        // If the seek found no picture, the anchor uses the time of the picture shown before.
        anchorAt(shownTime_);
    }
    // Acts only on a real change, so a repeated play does not reset the anchor.
    if (requests.play && *requests.play != playing_) {
        if (*requests.play && atEnd_) {
            upcoming_.reset();
            atEnd_ = false;
            if (auto frame = reader_->seek(0)) show(std::move(*frame));
        }
        anchorAt(shownTime_);
        setPlaying(*requests.play);
    }
}

void MoviePlayer::anchorAt(double movieTime) {
    anchorClock_ = Clock::now();
    anchorTime_ = movieTime;
}

// The time is recorded before the picture is moved into the shared copy handed to the callback.
void MoviePlayer::show(RgbFrame frame) {
    shownTime_ = frame.time;
    if (callbacks_.frame) callbacks_.frame(std::make_shared<const RgbFrame>(std::move(frame)));
}

void MoviePlayer::setPlaying(bool playing) {
    if (playing == playing_) return;
    playing_ = playing;
    if (callbacks_.playingChanged) callbacks_.playingChanged(playing);
}

}  // namespace orvanta::capture
