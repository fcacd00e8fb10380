#pragma once

#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "core/Error.h"

namespace orvanta::capture {

// One decoded picture: packed 8-bit RGB, rows `stride` bytes apart (a multiple of 4), shown from
// `time` seconds after the start of the movie.
struct RgbFrame {
    int width = 0;
    int height = 0;
    int stride = 0;
    double time = 0;
    std::vector<std::uint8_t> pixels;
};

// Reads the pictures of a movie file's first video track, in order, as RGB frames; pictures larger
// than the size asked for are scaled down to fit it, keeping their shape. Synchronous: whoever
// shows the frames runs it on a thread of their own.
class MovieFrameReader {
public:
    struct Options {
        int maxWidth = 0;   // 0: no limit
        int maxHeight = 0;  // 0: no limit
    };

    // Null, with *error filled, when the file does not open as a movie with a video track that can
    // be decoded.
    static std::unique_ptr<MovieFrameReader> open(const std::string& path, core::Error* error);
    static std::unique_ptr<MovieFrameReader> open(const std::string& path, const Options& options, core::Error* error);
    ~MovieFrameReader();
    MovieFrameReader(const MovieFrameReader&) = delete;
    MovieFrameReader& operator=(const MovieFrameReader&) = delete;

    // The size of the frames this reader yields.
    int width() const;
    int height() const;
    // Seconds from the start of the movie to its end (0 when the file does not say).
    double duration() const;

    // The next picture; none at the end of the track or at data that cannot be decoded.
    std::optional<RgbFrame> nextFrame();
    // Moves to the first picture shown at or after `seconds` and returns it (the last picture when
    // the time lies beyond the end); none when the track has no picture there.
    std::optional<RgbFrame> seek(double seconds);

private:
    struct State;
    explicit MovieFrameReader(std::unique_ptr<State> state);
    std::unique_ptr<State> state_;
};

}  // namespace orvanta::capture
