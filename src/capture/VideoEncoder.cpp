/*
 * Opens an FFmpeg video encoder for a movie and turns captured pictures into frames for it. open
 * tries H.264 on a VAAPI device unless software is asked for, otherwise picks a software encoder
 * by name, and sets size, time base and options so frames come out without delay. convert scales a
 * whole picture with swscale into one reused picture; convertPatch overwrites a rectangle of it;
 * repeat restamps it. Each returns a new reference carrying its own time stamp. encode feeds those
 * frames (uploaded to the device first under VAAPI), and a null frame drains the encoder once.
 */
#include "capture/VideoEncoder.h"

#include <cstdlib>
#include <filesystem>

extern "C" {
#include <libavutil/hwcontext.h>
#include <libavutil/imgutils.h>
#include <libavutil/opt.h>
#include <libavutil/pixdesc.h>
}

#include "core/Log.h"

namespace orvanta::capture {

namespace {

// The options' named format, or yuv420p, is kept only if the encoder lists it. An encoder that
// lists no formats gets it as is; otherwise an unlisted one is replaced by the encoder's first
// listed format.
AVPixelFormat choosePixelFormat(const AVCodec* encoder, const CompressionOptions* options) {
    AVPixelFormat wanted = AV_PIX_FMT_YUV420P;
    if (options && !options->pixelFormat.empty()) {
        AVPixelFormat named = av_get_pix_fmt(options->pixelFormat.c_str());
        // An unknown name keeps yuv420p as the wanted format.
        if (named != AV_PIX_FMT_NONE) wanted = named;
        else core::logf("Unknown pixel format \"%s\", using the encoder's", options->pixelFormat.c_str());
    }
    if (!encoder->pix_fmts) return wanted;
    for (const AVPixelFormat* f = encoder->pix_fmts; *f != AV_PIX_FMT_NONE; ++f)
        if (*f == wanted) return wanted;
    return encoder->pix_fmts[0];
}

// Where a picture's pixels are and how they are laid out, as swscale takes them.
struct SourceLayout {
    // Defaults to packed BGRA in a single plane; describeSource fills the planes and strides for
    // other formats.
    AVPixelFormat format = AV_PIX_FMT_BGRA;
    bool fullRange = false;  // YUV with the full 0-255 range (what JPEG cameras give)
    const std::uint8_t* planes[4] = {};
    int strides[4] = {};
};

// The full-range ("J") YUV formats are the ordinary ones with the full range; swscale wants them
// named as the ordinary ones and the range set on the context.
AVPixelFormat withoutFullRange(AVPixelFormat format, bool* fullRange) {
    *fullRange = true;
    // A "J" format maps to its plain twin with fullRange true, e.g. YUVJ420P becomes YUV420P with
    // the full range. Every other format comes back unchanged with fullRange false.
    switch (format) {
    case AV_PIX_FMT_YUVJ420P: return AV_PIX_FMT_YUV420P;
    case AV_PIX_FMT_YUVJ422P: return AV_PIX_FMT_YUV422P;
    case AV_PIX_FMT_YUVJ444P: return AV_PIX_FMT_YUV444P;
    case AV_PIX_FMT_YUVJ440P: return AV_PIX_FMT_YUV440P;
    case AV_PIX_FMT_YUVJ411P: return AV_PIX_FMT_YUV411P;
    default: *fullRange = false; return format;
    }
}

// MPEG-4 video keeps its time base in 16 bits. A finer time scale (a camera's microseconds) is
// coarsened to the nearest time base that fits, a whole multiple of the tick where possible.
AVRational encoderTimeBase(const AVCodec* encoder, std::int32_t timeScale) {
    constexpr int kMaximum = 65535;
    // Only MPEG-4 with more than 65535 ticks a second is changed; 600 stays 1/600.
    if (encoder->id != AV_CODEC_ID_MPEG4 || timeScale <= kMaximum) return AVRational{1, timeScale};
    // Rounded-up ratio of the time scale to the limit. For microseconds (1000000): (1000000 +
    // 65534) / 65535 = 16.
    const std::int64_t factor = (static_cast<std::int64_t>(timeScale) + kMaximum - 1) / kMaximum;
    AVRational coarse{1, 1};
    // Reduces 16/1000000 within the 65535 limit to 1/62500, so one encoder tick is 16
    // microseconds.
    av_reduce(&coarse.num, &coarse.den, factor, timeScale, kMaximum);
    return coarse;
}

// Fills the layout for swscale or says why it cannot. BGRA needs rows of at least 4 bytes per
// pixel (a 1920-wide picture needs 7680). Other formats must be known, not on a device and
// accepted by swscale as input, and each plane needs a pointer and a row at least as long as the
// format's line size.
bool describeSource(const PixelBuffer& pixels, SourceLayout* layout, std::string* error) {
    if (pixels.width == 0 || pixels.height == 0) {
        *error = "the picture has no usable pixels";
        return false;
    }
    if (pixels.pixelFormat == PixelBuffer::kBGRA) {
        if (!pixels.data || pixels.rowBytes < pixels.width * 4) {
            *error = "the picture has no usable pixels";
            return false;
        }
        layout->format = AV_PIX_FMT_BGRA;
        layout->planes[0] = pixels.data;
        layout->strides[0] = static_cast<int>(pixels.rowBytes);
        return true;
    }
    auto format = static_cast<AVPixelFormat>(pixels.pixelFormat);
    const AVPixFmtDescriptor* desc = av_pix_fmt_desc_get(format);
    if (!desc || (desc->flags & AV_PIX_FMT_FLAG_HWACCEL) || !sws_isSupportedInput(format)) {
        *error = "pictures in pixel format " + std::to_string(pixels.pixelFormat) + " (" +
                 (desc ? desc->name : "unknown") + ") cannot be converted";
        return false;
    }
    int planeCount = av_pix_fmt_count_planes(format);
    // At most four planes are copied, the size of the layout's arrays.
    for (int i = 0; i < planeCount && i < 4; ++i) {
        int needed = av_image_get_linesize(format, static_cast<int>(pixels.width), i);
        int stride = pixels.planeRowBytes[static_cast<std::size_t>(i)];
        // The stride's absolute value is compared, so negative strides (rows stored bottom-up)
        // pass when long enough.
        if (!pixels.planes[static_cast<std::size_t>(i)] || needed <= 0 || std::abs(stride) < needed) {
            *error = std::string("the ") + desc->name + " picture's plane " + std::to_string(i) + " is missing or too short";
            return false;
        }
        layout->planes[i] = pixels.planes[static_cast<std::size_t>(i)];
        layout->strides[i] = stride;
    }
    // Done last, so the checks above use the format as given and only swscale sees the plain twin.
    layout->format = withoutFullRange(format, &layout->fullRange);
    return true;
}

// A converter from the source's layout to the encoder's format and size. The source range is set
// before the converter is made: it decides whether a plain copy will do.
ff::SwsPtr makeScaler(std::uint32_t width, std::uint32_t height, const SourceLayout& source,
                      AVPixelFormat targetFormat, int targetWidth, int targetHeight, int flags) {
    // Built option by option, rather than in one call, so that the source range can be set before
    // the context is initialised. Any refused option or a failed init gives null.
    ff::SwsPtr scaler(sws_alloc_context());
    if (!scaler) return nullptr;
    SwsContext* s = scaler.get();
    if (av_opt_set_int(s, "srcw", width, 0) < 0 || av_opt_set_int(s, "srch", height, 0) < 0 ||
        av_opt_set_int(s, "src_format", source.format, 0) < 0 || av_opt_set_int(s, "src_range", source.fullRange, 0) < 0 ||
        av_opt_set_int(s, "dstw", targetWidth, 0) < 0 || av_opt_set_int(s, "dsth", targetHeight, 0) < 0 ||
        av_opt_set_int(s, "dst_format", targetFormat, 0) < 0 || av_opt_set_int(s, "sws_flags", flags, 0) < 0)
        return nullptr;
    if (sws_init_context(s, nullptr, nullptr) < 0) return nullptr;
    return scaler;
}

// Bytes from one pixel to the next in a plane of the format.
int planeStep(const AVPixFmtDescriptor* desc, int plane) {
    // Returns the step of the first component stored in the plane: 1 for each plane of yuv420p, 2
    // for the interleaved chroma plane of NV12. A plane holding no component gets 1.
    for (int c = 0; c < desc->nb_components; ++c)
        if (desc->comp[c].plane == plane) return desc->comp[c].step;
    return 1;
}

}  // namespace

// Any codec other than "avc1" is written as MPEG-4 video; only names other than "mp4v" are logged.
std::string encoderNameForCodec(const std::string& codec) {
    if (codec == "avc1") return "libx264";
    if (codec != "mp4v") core::logf("Unknown video codec \"%s\", writing MPEG-4 video", codec.c_str());
    return "mpeg4";
}

std::unique_ptr<VideoEncoder> VideoEncoder::open(const std::string& codec, const CompressionOptions* options,
                                                 std::uint32_t width, std::uint32_t height, std::int32_t timeScale,
                                                 bool globalHeader, std::string* error) {
    // Options made for another codec say nothing about this one.
    if (options && !options->codec.empty() && options->codec != codec) {
        core::logf("Compression options are for codec \"%s\", not \"%s\"; using the encoder's defaults",
                   options->codec.c_str(), codec.c_str());
        options = nullptr;
    }
    // Without options the hardware choice is "auto", so H.264 still tries VAAPI first.
    const std::string hardware = options ? options->hardware : "auto";
    if (codec == "avc1" && hardware != "software") {
        std::string why;
        // On success the VAAPI encoder is returned as is. On failure, why says what failed and
        // encoding continues in software, even when "vaapi" was asked for.
        if (auto encoder = openVaapi(options, width, height, timeScale, globalHeader, &why)) return encoder;
        core::logf("%s: %s; encoding H.264 in software", hardware == "vaapi" ? "Hardware encoding was asked for"
                                                                             : "No hardware H.264 encoder",
                   why.c_str());
    }
    // A name in the options wins over the one derived from the codec.
    std::string name = options && !options->encoderName.empty() ? options->encoderName : encoderNameForCodec(codec);
    ff::CodecContextPtr context = ff::encoderContext(name, AVMEDIA_TYPE_VIDEO, error);
    if (!context) return nullptr;
    const AVCodec* encoder = context->codec;
    AVPixelFormat format = choosePixelFormat(encoder, options);
    const AVPixFmtDescriptor* desc = av_pix_fmt_desc_get(format);
    // Subsampled chroma needs sizes that divide evenly.
    std::uint32_t alignW = desc ? (1u << desc->log2_chroma_w) : 1, alignH = desc ? (1u << desc->log2_chroma_h) : 1;
    // Rounded down to the alignment: 1281x721 becomes 1280x720, and a 1-pixel side becomes 0 and
    // is refused below.
    std::uint32_t w = width / alignW * alignW, h = height / alignH * alignH;
    if (w == 0 || h == 0) {
        *error = "output size " + std::to_string(width) + "x" + std::to_string(height) + " is too small";
        return nullptr;
    }
    if (w != width || h != height)
        core::logf("Output size %ux%u rounded to %ux%u for the encoder", width, height, w, h);
    context->width = static_cast<int>(w);
    context->height = static_cast<int>(h);
    context->pix_fmt = format;
    context->sample_aspect_ratio = AVRational{1, 1};
    context->time_base = encoderTimeBase(encoder, timeScale);
    // Zero lets FFmpeg choose the number of threads.
    context->thread_count = 0;
    // For containers that keep the codec setup in the stream header rather than in each key frame.
    if (globalHeader) context->flags |= AV_CODEC_FLAG_GLOBAL_HEADER;

    ff::Dictionary dict;
    std::string tune;
    if (options) {
        if (options->frameRate > 0) context->framerate = AVRational{options->frameRate, 1};
        if (options->bitRate > 0) context->bit_rate = options->bitRate;
        if (options->keyFrameInterval > 0) context->gop_size = options->keyFrameInterval;
        // "tune" is taken out of the dictionary so it can be merged with zerolatency below; every
        // other pair goes to the encoder unchanged.
        for (const auto& [key, value] : options->encoderOptions) {
            if (key == "tune")
                tune = value;
            else
                dict.set(key, value);
        }
    }
    // The movie reaches the disk a fragment at a time so that a crash loses at most about a
    // second; an encoder holding frames back (look-ahead, B-frames, frame threads: several seconds
    // at a screen's few frames a second) would add its whole delay to that. x264 is told to hand
    // each frame out as soon as it is in; the psychovisual tuning of the preset stays.
    if (name == "libx264") tune = tune.empty() ? "zerolatency" : tune + ",zerolatency";
    // A preset tune of "film" reaches x264 as "film,zerolatency"; other encoders get the stored
    // tune alone.
    if (!tune.empty()) dict.set("tune", tune);
    if (int rc = avcodec_open2(context.get(), encoder, dict.address()); rc < 0) {
        *error = "cannot open encoder \"" + name + "\": " + ff::errorText(rc);
        return nullptr;
    }
    // Keys still in the dictionary after opening are those the encoder did not use; they are
    // logged, not treated as errors.
    if (std::string left = dict.leftoverKeys(); !left.empty())
        core::logf("Encoder \"%s\" ignored the options %s", name.c_str(), left.c_str());
    core::logf("Encoding video with %s", name.c_str());
    return std::unique_ptr<VideoEncoder>(new VideoEncoder(std::move(context)));
}

std::unique_ptr<VideoEncoder> VideoEncoder::openVaapi(const CompressionOptions* options, std::uint32_t width,
                                                      std::uint32_t height, std::int32_t timeScale, bool globalHeader,
                                                      std::string* why) {
    // A non-empty environment value names another render device.
    const char* named = std::getenv("ORVANTA_VAAPI_DEVICE");
    const std::string device = named && *named ? named : "/dev/dri/renderD128";
    std::error_code ec;
    if (!std::filesystem::exists(device, ec)) {
        *why = "no render device " + device;
        return nullptr;
    }
    AVBufferRef* rawDevice = nullptr;
    // Every failure from here on fills why and returns null, which makes open fall back to
    // software.
    if (int rc = av_hwdevice_ctx_create(&rawDevice, AV_HWDEVICE_TYPE_VAAPI, device.c_str(), nullptr, 0); rc < 0) {
        *why = "VAAPI device " + device + " cannot be opened: " + ff::errorText(rc);
        return nullptr;
    }
    ff::BufferPtr hwDevice(rawDevice);
    ff::CodecContextPtr context = ff::encoderContext("h264_vaapi", AVMEDIA_TYPE_VIDEO, why);
    if (!context) return nullptr;
    // The pictures are converted to NV12 in memory and uploaded to the device frame by frame.
    const std::uint32_t w = width & ~1u, h = height & ~1u;
    // The frames context describes the surfaces that pictures are uploaded into; width and height
    // are rounded down to even for NV12 (1281 becomes 1280).
    ff::BufferPtr frames(av_hwframe_ctx_alloc(hwDevice.get()));
    if (!frames || w == 0 || h == 0) {
        *why = "no frames on the VAAPI device";
        return nullptr;
    }
    auto* framesContext = reinterpret_cast<AVHWFramesContext*>(frames->data);
    framesContext->format = AV_PIX_FMT_VAAPI;
    framesContext->sw_format = AV_PIX_FMT_NV12;
    framesContext->width = static_cast<int>(w);
    framesContext->height = static_cast<int>(h);
    // A pool of 8 surfaces is made up front for the uploads in encode.
    framesContext->initial_pool_size = 8;
    if (int rc = av_hwframe_ctx_init(frames.get()); rc < 0) {
        *why = "VAAPI frames cannot be made: " + ff::errorText(rc);
        return nullptr;
    }
    context->width = static_cast<int>(w);
    context->height = static_cast<int>(h);
    context->pix_fmt = AV_PIX_FMT_VAAPI;
    context->sample_aspect_ratio = AVRational{1, 1};
    context->time_base = AVRational{1, timeScale};
    // The context gets its own reference, while frames is kept in hwFrames_ below so that encode
    // can take surfaces from the same pool.
    context->hw_frames_ctx = av_buffer_ref(frames.get());
    if (globalHeader) context->flags |= AV_CODEC_FLAG_GLOBAL_HEADER;
    ff::Dictionary dict;
    if (options) {
        if (options->frameRate > 0) context->framerate = AVRational{options->frameRate, 1};
        if (options->bitRate > 0) context->bit_rate = options->bitRate;
        if (options->keyFrameInterval > 0) context->gop_size = options->keyFrameInterval;
        // The software encoder's constant quality stands for the hardware's constant quantiser.
        for (const auto& [key, value] : options->encoderOptions)
            if (key == "crf") dict.set("qp", value.substr(0, value.find('.')));
    }
    context->max_b_frames = 0;  // no frames held back (see open())
    if (int rc = avcodec_open2(context.get(), context->codec, dict.address()); rc < 0) {
        *why = "h264_vaapi cannot be opened: " + ff::errorText(rc);
        return nullptr;
    }
    core::logf("Encoding video with h264_vaapi on %s", device.c_str());
    std::unique_ptr<VideoEncoder> encoder(new VideoEncoder(std::move(context)));
    // convert and convertPatch then write NV12 in memory, the format the surfaces were declared to
    // hold.
    encoder->pictureFormat_ = AV_PIX_FMT_NV12;
    encoder->hwFrames_ = std::move(frames);
    return encoder;
}

ff::FramePtr VideoEncoder::convert(const PixelBuffer& pixels, std::int64_t pts, std::string* error) {
    SourceLayout source;
    if (!describeSource(pixels, &source, error)) return nullptr;
    // The converter is rebuilt only when the source size or format differs from the last
    // picture's, so a steady stream of same-sized pictures reuses one converter.
    if (!scaler_ || scalerSourceWidth_ != pixels.width || scalerSourceHeight_ != pixels.height ||
        scalerSourceFormat_ != pixels.pixelFormat) {
        // Shrinking in either direction uses area averaging, otherwise bilinear; e.g. 2880x1800
        // into 1440x900 picks SWS_AREA.
        bool shrinking = pixels.width > static_cast<std::uint32_t>(context_->width) ||
                         pixels.height > static_cast<std::uint32_t>(context_->height);
        scaler_ = makeScaler(pixels.width, pixels.height, source, pictureFormat_, context_->width, context_->height,
                             shrinking ? SWS_AREA : SWS_BILINEAR);
        if (!scaler_) {
            *error = "cannot convert " + std::to_string(pixels.width) + "x" + std::to_string(pixels.height) +
                     " pictures to the encoder's format";
            return nullptr;
        }
        scalerSourceWidth_ = pixels.width;
        scalerSourceHeight_ = pixels.height;
        scalerSourceFormat_ = pixels.pixelFormat;
    }
    if (!writablePicture(error)) return nullptr;
    sws_scale(scaler_.get(), source.planes, source.strides, 0, static_cast<int>(pixels.height), picture_->data,
              picture_->linesize);
    // From now on repeat and, when takesPatches holds, patches may use this picture.
    wholePictureConverted_ = true;
    return stamped(pts, error);
}

bool VideoEncoder::writablePicture(std::string* error) {
    // One picture is converted into again and again; a fresh one only while the encoder still holds
    // the last (a new allocation per frame costs more than the conversion). A fresh one starts as a
    // copy of the last, which patches are laid over.
    if (!picture_) {
        picture_.reset(av_frame_alloc());
        if (!picture_) {
            *error = "out of memory";
            return false;
        }
        // The first picture takes the encoder's format and size, so every later frame matches the
        // opened context.
        picture_->format = pictureFormat_;
        picture_->width = context_->width;
        picture_->height = context_->height;
        if (int rc = av_frame_get_buffer(picture_.get(), 0); rc < 0) {
            picture_.reset();
            *error = ff::errorText(rc);
            return false;
        }
    } else if (int rc = av_frame_make_writable(picture_.get()); rc < 0) {
        *error = ff::errorText(rc);
        return false;
    }
    return true;
}

ff::FramePtr VideoEncoder::stamped(std::int64_t pts, std::string* error) {
    // The returned frame shares picture_'s buffers; while the encoder keeps it, the next
    // writablePicture has to copy.
    ff::FramePtr frame(av_frame_alloc());
    if (!frame || av_frame_ref(frame.get(), picture_.get()) < 0) {
        *error = "out of memory";
        return nullptr;
    }
    frame->pts = pts;
    return frame;
}

ff::FramePtr VideoEncoder::repeat(std::int64_t pts, std::string* error) {
    // Refused until a whole picture has been converted, since a patch or repeat needs a complete
    // picture under it.
    if (!wholePictureConverted_) {
        *error = "there is no picture to repeat yet";
        return nullptr;
    }
    return stamped(pts, error);
}

bool VideoEncoder::takesPatches() const {
    const AVPixFmtDescriptor* desc = av_pix_fmt_desc_get(pictureFormat_);
    // Patches map pixel for pixel onto the picture only when the last whole picture was BGRA,
    // already at the encoder's size and not scaled, and the target format stores pixels in bytes
    // addressable per plane, which palette and bitstream formats do not.
    return wholePictureConverted_ && scalerSourceFormat_ == PixelBuffer::kBGRA && desc &&
           !(desc->flags & (AV_PIX_FMT_FLAG_PAL | AV_PIX_FMT_FLAG_BITSTREAM)) &&
           scalerSourceWidth_ == static_cast<std::uint32_t>(context_->width) &&
           scalerSourceHeight_ == static_cast<std::uint32_t>(context_->height);
}

ff::FramePtr VideoEncoder::convertPatch(const PixelBuffer& patch, std::uint32_t x, std::uint32_t y, std::int64_t pts,
                                        std::string* error) {
    if (!takesPatches()) {
        *error = "the last picture was not converted at its own size, so a patch cannot be laid over it";
        return nullptr;
    }
    const AVPixFmtDescriptor* desc = av_pix_fmt_desc_get(pictureFormat_);
    const std::uint32_t alignW = 1u << desc->log2_chroma_w, alignH = 1u << desc->log2_chroma_h;
    const auto width = static_cast<std::uint32_t>(context_->width);
    const auto height = static_cast<std::uint32_t>(context_->height);
    SourceLayout source;
    if (patch.pixelFormat != PixelBuffer::kBGRA || !describeSource(patch, &source, error)) {
        // describeSource fills the error when it fails; a patch in another format arrives here
        // with none and gets this one.
        if (error->empty()) *error = "a patch must be a BGRA picture";
        return nullptr;
    }
    // Position and size must fall on the chroma grid and inside the picture; under yuv420p, a
    // patch at x = 101 or 3 pixels wide is refused.
    if (x % alignW || y % alignH || patch.width % alignW || patch.height % alignH || x + patch.width > width ||
        y + patch.height > height) {
        *error = "the patch does not fit the picture's pixel grid";
        return nullptr;
    }
    // The patch converter does not scale; it is rebuilt only when the patch size changes.
    if (!patchScaler_ || patchWidth_ != patch.width || patchHeight_ != patch.height) {
        patchScaler_ = makeScaler(patch.width, patch.height, source, pictureFormat_, static_cast<int>(patch.width),
                                  static_cast<int>(patch.height), SWS_BILINEAR);
        if (!patchScaler_) {
            *error = "cannot convert a patch to the encoder's format";
            return nullptr;
        }
        patchWidth_ = patch.width;
        patchHeight_ = patch.height;
    }
    if (!writablePicture(error)) return nullptr;
    std::uint8_t* planes[4] = {};
    int strides[4] = {};
    // Stops at the first plane the picture does not have.
    for (int i = 0; i < 4 && picture_->data[i]; ++i) {
        const bool chroma = i == 1 || i == 2;
        // Chroma planes 1 and 2 are addressed at the subsampled position: an NV12 patch at (100,
        // 50) starts row 25 of plane 1 at byte 50 * 2 = 100.
        const std::uint32_t px = chroma ? x / alignW : x, py = chroma ? y / alignH : y;
        const int bytesPerPixel = planeStep(desc, i);
        planes[i] = picture_->data[i] + static_cast<std::ptrdiff_t>(py) * picture_->linesize[i] +
                    static_cast<std::ptrdiff_t>(px) * bytesPerPixel;
        strides[i] = picture_->linesize[i];
    }
    // Writes straight into picture_ at the computed offsets, so the rest of the picture keeps the
    // last content.
    sws_scale(patchScaler_.get(), source.planes, source.strides, 0, static_cast<int>(patch.height), planes, strides);
    return stamped(pts, error);
}

int VideoEncoder::encode(const AVFrame* frame, const PacketSink& sink) {
    // Once a flush has been sent, every call returns 0 without touching the encoder again.
    if (drained_) return 0;
    // A null frame is the one flush; it drains the encoder's remaining packets to the sink.
    if (!frame) drained_ = true;
    if (frame && hwFrames_) {
        // Up to the device.
        ff::FramePtr uploaded(av_frame_alloc());
        if (!uploaded) return AVERROR(ENOMEM);
        // A device surface is taken from the pool and the NV12 picture copied into it; a negative
        // AVERROR is returned when either step fails.
        if (int rc = av_hwframe_get_buffer(hwFrames_.get(), uploaded.get(), 0); rc < 0) return rc;
        if (int rc = av_hwframe_transfer_data(uploaded.get(), frame, 0); rc < 0) return rc;
        // The transfer copies pixels only, so the time stamp is set by hand.
        uploaded->pts = frame->pts;
        return ff::sendAndReceive(context_.get(), packet_.get(), uploaded.get(), sink);
    }
    // A software frame, or the null flush on either path, goes to the encoder as given.
    return ff::sendAndReceive(context_.get(), packet_.get(), frame, sink);
}

}  // namespace orvanta::capture
