/*
 * Turns the stored codec presets into encoder options for a recording.
 * MovieWriter::compressionOptions picks the preset resource for the requested codec and parses it
 * with parseCompressionSettings. It falls back to defaultCompressionSettings when the file is
 * absent or unusable, and checks that FFmpeg has the named encoder. makeCompressionOptions then
 * shifts the preset's rate factor or quantiser by the caller's quality and gathers the remaining
 * options. Defaults and a parsed preset are never merged: a readable preset replaces the defaults
 * whole.
 */
#include "capture/CompressionPresets.h"

#include <algorithm>
#include <cmath>
#include <fstream>
#include <sstream>

#include <nlohmann/json.hpp>

extern "C" {
#include <libavcodec/avcodec.h>
}

#include "capture/VideoEncoder.h"
#include "core/Log.h"
#include "core/Resources.h"

namespace orvanta::capture {

namespace {

// The quality at which a preset's crf or qscale applies unchanged.
constexpr std::uint32_t kStoredQuality = 0x300;
// x264's rate factor doubles the bit rate about every 6 steps; MPEG-4's quantiser about every 2.
constexpr double kCrfPerQualityStep = 6.0;
constexpr double kQscalePerQualityStep = 2.0;

// Counts quality steps below the stored level, positive for lower quality: 0x200 gives 1, 0x400
// gives -1 and 0x280 gives 0.5.
double qualitySteps(std::uint32_t quality) {
    return (static_cast<double>(kStoredQuality) - static_cast<double>(quality)) / 0x100;
}

// Option values become the text that FFmpeg dictionaries take: strings as given, booleans as 1 or
// 0, and numbers or anything else as their JSON text, such as 0.5.
std::string optionText(const nlohmann::json& value) {
    if (value.is_string()) return value.get<std::string>();
    if (value.is_boolean()) return value.get<bool>() ? "1" : "0";
    return value.dump();
}

}  // namespace

std::string compressionResourceName(const std::string& codec) { return codec == "avc1" ? "h264" : "mpeg4"; }

StoredCompressionSettings defaultCompressionSettings(const std::string& codec) {
    StoredCompressionSettings settings;
    if (codec == "avc1") {
        settings.codec = "avc1";
        settings.encoder = "libx264";
        settings.crf = 23;
    } else {
        settings.codec = "mp4v";
        settings.encoder = "mpeg4";
        settings.qscale = 4;
    }
    return settings;
}

std::optional<StoredCompressionSettings> parseCompressionSettings(const std::string& text, std::string* error) {
    // Parsing without exceptions yields a discarded value on bad syntax, which is not an object.
    // Malformed text and a top-level array or number therefore end in the same error.
    nlohmann::json json = nlohmann::json::parse(text, nullptr, /*allow_exceptions=*/false);
    if (!json.is_object()) {
        *error = "not a JSON object";
        return std::nullopt;
    }
    StoredCompressionSettings settings;
    // A missing codec or encoder makes at() throw, and a value of the wrong JSON type makes get
    // throw; the catch turns either into the error text. Both crf and qscale may be given.
    try {
        settings.codec = json.at("codec").get<std::string>();
        settings.encoder = json.at("encoder").get<std::string>();
        if (json.contains("pixelFormat")) settings.pixelFormat = json["pixelFormat"].get<std::string>();
        if (json.contains("hardware")) settings.hardware = json["hardware"].get<std::string>();
        if (json.contains("crf")) settings.crf = json["crf"].get<double>();
        if (json.contains("qscale")) settings.qscale = json["qscale"].get<int>();
        if (json.contains("bitRate")) settings.bitRate = json["bitRate"].get<std::int64_t>();
        if (json.contains("keyFrameSeconds")) settings.keyFrameSeconds = json["keyFrameSeconds"].get<double>();
        if (json.contains("options")) {
            const auto& options = json["options"];
            if (!options.is_object()) throw std::invalid_argument("\"options\" is not an object");
            for (const auto& [key, value] : options.items()) settings.options.emplace_back(key, optionText(value));
        }
    } catch (const std::exception& e) {
        *error = e.what();
        return std::nullopt;
    }
    // Checked after the try block because these are range rules, not type errors.
    if (settings.codec.size() != 4) {
        *error = "\"codec\" is not a four-character code";
        return std::nullopt;
    }
    if (settings.encoder.empty() || settings.bitRate < 0 || settings.keyFrameSeconds < 0 ||
        !std::isfinite(settings.keyFrameSeconds)) {
        *error = "\"encoder\", \"bitRate\" or \"keyFrameSeconds\" is out of range";
        return std::nullopt;
    }
    return settings;
}

CompressionOptions makeCompressionOptions(const StoredCompressionSettings& settings, std::uint32_t quality,
                                          std::int32_t frameRate) {
    CompressionOptions options;
    options.codec = settings.codec;
    options.encoderName = settings.encoder;
    options.pixelFormat = settings.pixelFormat;
    options.hardware = settings.hardware;
    options.quality = quality;
    options.frameRate = frameRate;
    options.bitRate = settings.bitRate;
    // Seconds become frames, at least one: 2 s at 30 frames per second gives 60, and 0.01 s at 30
    // gives lround(0.3) = 0, raised to 1. Without a positive frame rate and interval, the
    // key-frame interval stays unset.
    if (settings.keyFrameSeconds > 0 && frameRate > 0)
        options.keyFrameInterval = std::max(1, static_cast<int>(std::lround(settings.keyFrameSeconds * frameRate)));
    std::string flags;
    // crf wins when a preset has both. Example: crf 23 at quality 0x200 gives 23 + 1 × 6 = 29, and
    // at 0x400 gives 17, kept within x264's 1 to 51.
    if (settings.crf) {
        double crf = std::clamp(*settings.crf + qualitySteps(quality) * kCrfPerQualityStep, 1.0, 51.0);
        std::ostringstream text;
        text << crf;
        options.encoderOptions.emplace_back("crf", text.str());
    } else if (settings.qscale) {
        // qscale 4 at quality 0x200 gives 4 + 2 = 6, kept within 1 to 31. It reaches the encoder
        // as global_quality in lambda units, together with the qscale flag.
        long q = std::clamp(std::lround(*settings.qscale + qualitySteps(quality) * kQscalePerQualityStep), 1L, 31L);
        flags = "+qscale";
        options.encoderOptions.emplace_back("global_quality", std::to_string(q * FF_QP2LAMBDA));
    }
    // Preset flags are appended to +qscale, so all flags reach the encoder as one flags entry
    // added at the end.
    for (const auto& [key, value] : settings.options) {
        if (key == "flags") flags += value;
        else options.encoderOptions.emplace_back(key, value);
    }
    if (!flags.empty()) options.encoderOptions.emplace_back("flags", flags);
    return options;
}

std::shared_ptr<const CompressionOptions> MovieWriter::compressionOptions(std::string* codec, std::uint32_t quality,
                                                                          std::int32_t dataRate,
                                                                          std::int32_t frameRate, bool showOptions) {
    // With no codec given, the MPEG-4 preset is used.
    std::string wanted = codec ? *codec : std::string("mp4v");
    StoredCompressionSettings settings = defaultCompressionSettings(wanted);
    std::filesystem::path file = core::resourcePath("presets/" + compressionResourceName(wanted));
    std::error_code ec;
    // An error while checking whether the file exists counts as no file, which leaves the
    // defaults.
    if (std::filesystem::exists(file, ec)) {
        std::ifstream in(file);
        std::stringstream text;
        text << in.rdbuf();
        std::string error;
        // A stream that failed to read skips parsing and is logged as unreadable; a parse error is
        // logged with its message. Either way the defaults stay.
        if (auto stored = in ? parseCompressionSettings(text.str(), &error) : std::nullopt) {
            settings = *stored;
        } else {
            core::logf("SCSetSettingsFromAtomContainer() failed with error %ld", static_cast<long>(AVERROR_INVALIDDATA));
            core::logf("Stored compression settings %s are unusable (%s); using the defaults", file.c_str(),
                       in ? error.c_str() : "cannot be read");
        }
    }
    // Checked here so that a preset naming an encoder this FFmpeg build lacks yields no options,
    // instead of failing later when the encoder opens.
    if (!avcodec_find_encoder_by_name(settings.encoder.c_str())) {
        core::logf("Compression component opening failed: no encoder \"%s\"", settings.encoder.c_str());
        return nullptr;
    }
    if (showOptions)
        core::logf("There is no compression settings dialog; the stored settings for \"%s\" are used",
                   settings.codec.c_str());
    // The data rate comes from the stored settings, not from the caller.
    (void)dataRate;
    // The caller learns the codec actually chosen, which a preset may set differently from the one
    // asked for.
    if (codec) *codec = settings.codec;
    return std::make_shared<const CompressionOptions>(makeCompressionOptions(settings, quality, frameRate));
}

}  // namespace orvanta::capture
