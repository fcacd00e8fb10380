/*
 * Decodes the chosen video track of a movie with FFmpeg and turns each picture into packed RGB at
 * a size fitted once, when the file is opened. `open` opens the container, picks the best video
 * stream, discards all the others and opens its decoder. The State it hands the reader holds every
 * handle and the decoding state. `nextFrame` and `seek` both pull pictures through `decodeNext`,
 * which feeds packets until the decoder gives one, and through `convert`, which scales with a
 * scaler rebuilt whenever the source format or size changes.
 */
#include "capture/preview/MovieFrameReader.h"

#include <algorithm>
#include <cmath>

#include "capture/FfmpegHandles.h"

extern "C" {
#include <libavutil/imgutils.h>
}

namespace orvanta::capture {

namespace {

// Keeps FFmpeg's code and appends the library's own text for it.
core::Error ffmpegError(int code, const std::string& what) {
    return core::Error("FFmpeg", code, what + ": " + ff::errorText(code));
}

// The largest size of the picture's shape that fits the limits (0: no limit), each side even and
// at least 2.
std::pair<int, int> fittedSize(int width, int height, int maxWidth, int maxHeight) {
    // Starting at 1 means pictures are never enlarged, and the tighter of the two limits wins. For
    // example, 1920x1080 with maxWidth 1280 gives a scale of 2/3 and an output of 1280x720.
    double scale = 1.0;
    if (maxWidth > 0 && width > maxWidth) scale = std::min(scale, static_cast<double>(maxWidth) / width);
    if (maxHeight > 0 && height > maxHeight) scale = std::min(scale, static_cast<double>(maxHeight) / height);
    // Halves, rounds, then doubles, so each side comes out even: 405.0 becomes 202.5, which rounds
    // to 203 and gives 406. The floor of 2 keeps tiny scaled sides from reaching 0.
    auto even = [](double side) { return std::max(2, static_cast<int>(std::lround(side / 2)) * 2); };
    // At scale 1 the source size comes back as it is, odd sides included.
    return scale < 1.0 ? std::pair{even(width * scale), even(height * scale)} : std::pair{width, height};
}

}  // namespace

// Owns every FFmpeg handle through smart pointers, so an early return from `open` frees whatever
// was made so far.
struct MovieFrameReader::State {
    ff::InputContextPtr input;
    ff::CodecContextPtr decoder;
    ff::PacketPtr packet{av_packet_alloc()};
    ff::FramePtr frame{av_frame_alloc()};
    ff::SwsPtr scaler;
    // The source format and size the current scaler was built for; a mismatch rebuilds it.
    int scalerFormat = AV_PIX_FMT_NONE, scalerWidth = 0, scalerHeight = 0;
    // Stays -1 until `open` picks the stream.
    int track = -1;
    int width = 0, height = 0;
    double duration = 0;
    bool drained = false;  // the end of the file was handed to the decoder

    // Uses best_effort_timestamp, then pts, then 0, measured from the stream's start. For example,
    // with time_base 1/90000, start_time 90000 and pts 135000, this gives 45000/90000 = 0.5 s.
    double timeOf(const AVFrame& decoded) const {
        const AVStream* stream = input->streams[track];
        int64_t pts = decoded.best_effort_timestamp;
        if (pts == AV_NOPTS_VALUE) pts = decoded.pts;
        if (pts == AV_NOPTS_VALUE) return 0;
        if (stream->start_time != AV_NOPTS_VALUE) pts -= stream->start_time;
        return static_cast<double>(pts) * av_q2d(stream->time_base);
    }

    // The next decoded picture in `frame`; false at the end or on a decoding failure.
    bool decodeNext() {
        // The decoder is asked first. EAGAIN means it needs input, so one packet is read and the
        // loop asks again.
        for (;;) {
            int rc = avcodec_receive_frame(decoder.get(), frame.get());
            if (rc == 0) return true;
            if (rc != AVERROR(EAGAIN)) return false;
            // After the flush, a decoder that still answers EAGAIN has nothing more, so the loop
            // stops here.
            if (drained) return false;
            rc = av_read_frame(input.get(), packet.get());
            if (rc < 0) {
                // The end, or a tail that cannot be read: what the decoder still holds comes out.
                drained = true;
                avcodec_send_packet(decoder.get(), nullptr);
                continue;
            }
            // Packets of other streams are not sent; `rc` keeps av_read_frame's 0, so the loop
            // simply goes on.
            if (packet->stream_index == track) rc = avcodec_send_packet(decoder.get(), packet.get());
            av_packet_unref(packet.get());
            // EAGAIN and invalid data on sending do not end the reading, so a damaged packet is
            // dropped; any other failure does end it.
            if (rc < 0 && rc != AVERROR(EAGAIN) && rc != AVERROR_INVALIDDATA) return false;
        }
    }

    // None for an empty picture, for a scaler that cannot be made, or when the scaler writes fewer
    // rows than `height`.
    std::optional<RgbFrame> convert(const AVFrame& f) {
        if (f.width <= 0 || f.height <= 0) return std::nullopt;
        // The destination is always width by height RGB24, so the output size stays fixed even if
        // the source size changes mid-stream.
        if (!scaler || scalerFormat != f.format || scalerWidth != f.width || scalerHeight != f.height) {
            scaler.reset(sws_getContext(f.width, f.height, static_cast<AVPixelFormat>(f.format), width, height,
                                        AV_PIX_FMT_RGB24, SWS_BILINEAR, nullptr, nullptr, nullptr));
            scalerFormat = f.format;
            scalerWidth = f.width;
            scalerHeight = f.height;
        }
        if (!scaler) return std::nullopt;
        RgbFrame out;
        out.width = width;
        out.height = height;
        // Rounds the row length up to a multiple of 4: a width of 1278 gives 3834 bytes, padded to
        // 3836.
        out.stride = (width * 3 + 3) / 4 * 4;
        out.time = timeOf(f);
        out.pixels.resize(static_cast<std::size_t>(out.stride) * static_cast<std::size_t>(height));
        // Packed RGB has a single plane.
        uint8_t* planes[4] = {out.pixels.data(), nullptr, nullptr, nullptr};
        int strides[4] = {out.stride, 0, 0, 0};
        // sws_scale returns the number of output rows it wrote.
        if (sws_scale(scaler.get(), f.data, f.linesize, 0, f.height, planes, strides) != height) return std::nullopt;
        return out;
    }
};

// Default options put no limit on the size.
std::unique_ptr<MovieFrameReader> MovieFrameReader::open(const std::string& path, core::Error* error) {
    return open(path, Options{}, error);
}

std::unique_ptr<MovieFrameReader> MovieFrameReader::open(const std::string& path, const Options& options,
                                                         core::Error* error) {
    auto fail = [error](core::Error e) -> std::unique_ptr<MovieFrameReader> {
        if (error) *error = std::move(e);
        return nullptr;
    };
    auto state = std::make_unique<State>();
    // The packet and frame are allocated in State's initializers and checked here before any use.
    if (!state->packet || !state->frame) return fail(core::Error("FFmpeg", AVERROR(ENOMEM), "out of memory"));
    AVFormatContext* context = nullptr;
    // On failure FFmpeg frees the context itself, so it is handed to `state` only after success.
    int rc = avformat_open_input(&context, path.c_str(), nullptr, nullptr);
    if (rc < 0) return fail(ffmpegError(rc, "Cannot open movie " + path));
    // From here on, any fail return closes the file through `state`.
    state->input.reset(context);
    rc = avformat_find_stream_info(context, nullptr);
    if (rc < 0) return fail(ffmpegError(rc, "Cannot read the tracks of movie " + path));
    const AVCodec* codec = nullptr;
    // Returns the stream index, or a negative error, and fills `codec` with the decoder to use.
    rc = av_find_best_stream(context, AVMEDIA_TYPE_VIDEO, -1, -1, &codec, 0);
    if (rc < 0 || !codec) return fail(ffmpegError(rc, "No video track to show in movie " + path));
    state->track = rc;
    AVStream* stream = context->streams[rc];
    // Only the picture track is read.
    for (unsigned i = 0; i < context->nb_streams; ++i)
        context->streams[i]->discard = static_cast<int>(i) == state->track ? AVDISCARD_DEFAULT : AVDISCARD_ALL;
    state->decoder.reset(avcodec_alloc_context3(codec));
    if (!state->decoder) return fail(core::Error("FFmpeg", AVERROR(ENOMEM), "out of memory"));
    rc = avcodec_parameters_to_context(state->decoder.get(), stream->codecpar);
    if (rc >= 0) rc = avcodec_open2(state->decoder.get(), codec, nullptr);
    if (rc < 0) return fail(ffmpegError(rc, "Cannot decode the video of movie " + path));
    // A zero size is refused because fittedSize and the scaler both need positive sides.
    if (stream->codecpar->width <= 0 || stream->codecpar->height <= 0)
        return fail(core::Error("FFmpeg", AVERROR_INVALIDDATA, "The video of movie " + path + " has no size"));
    // The output size is fixed here for the whole life of the reader.
    std::tie(state->width, state->height) =
        fittedSize(stream->codecpar->width, stream->codecpar->height, options.maxWidth, options.maxHeight);
    // Prefers the stream's own duration in its time base (900000 at 1/90000 is 10 s), then the
    // container's, which is in AV_TIME_BASE units; otherwise it stays 0.
    if (stream->duration != AV_NOPTS_VALUE && stream->duration > 0)
        state->duration = static_cast<double>(stream->duration) * av_q2d(stream->time_base);
    else if (context->duration != AV_NOPTS_VALUE && context->duration > 0)
        state->duration = static_cast<double>(context->duration) / AV_TIME_BASE;
    // The constructor is private, so make_unique cannot reach it.
    return std::unique_ptr<MovieFrameReader>(new MovieFrameReader(std::move(state)));
}

MovieFrameReader::MovieFrameReader(std::unique_ptr<State> state) : state_(std::move(state)) {}
MovieFrameReader::~MovieFrameReader() = default;

int MovieFrameReader::width() const { return state_->width; }
int MovieFrameReader::height() const { return state_->height; }
double MovieFrameReader::duration() const { return state_->duration; }

std::optional<RgbFrame> MovieFrameReader::nextFrame() {
    // Also gives none when conversion fails, even though the track may not be over.
    if (!state_->decodeNext()) return std::nullopt;
    auto frame = state_->convert(*state_->frame);
    // Released so the decoder can fill the same frame again.
    av_frame_unref(state_->frame.get());
    return frame;
}

std::optional<RgbFrame> MovieFrameReader::seek(double seconds) {
    State& s = *state_;
    const AVStream* stream = s.input->streams[s.track];
    // Converts seconds to stream ticks and clamps negative times to 0. For example, 2.5 s at
    // time_base 1/1000 gives 2500, plus start_time.
    int64_t target = static_cast<int64_t>(std::max(0.0, seconds) / av_q2d(stream->time_base));
    if (stream->start_time != AV_NOPTS_VALUE) target += stream->start_time;
    // To the key picture at or before the time, then decoded forward to it.
    if (av_seek_frame(s.input.get(), s.track, target, AVSEEK_FLAG_BACKWARD) < 0) return std::nullopt;
    // Drops pictures decoded before the jump and clears `drained`, so reading can go on again
    // after a seek from the end.
    avcodec_flush_buffers(s.decoder.get());
    s.drained = false;
    // Pictures are compared by their time as read (half a millisecond of rounding allowed).
    const double wanted = std::max(0.0, seconds) - 0.0005;
    // Holds the previous picture, so the last one is still at hand when the track ends before
    // `wanted`.
    ff::FramePtr last(av_frame_alloc());
    if (!last) return std::nullopt;
    bool any = false;
    while (s.decodeNext()) {
        if (s.timeOf(*s.frame) >= wanted) {
            auto frame = s.convert(*s.frame);
            av_frame_unref(s.frame.get());
            return frame;
        }
        // Kept in case it is the last one.
        av_frame_unref(last.get());
        av_frame_move_ref(last.get(), s.frame.get());
        any = true;
    }
    // Beyond the end: the last picture.
    return any ? s.convert(*last) : std::nullopt;
}

}  // namespace orvanta::capture
