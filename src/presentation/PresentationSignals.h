#pragma once

namespace orvanta::presentation {

// The signals between the recorder and the LibreOffice Impress extension on the user's session bus.
//
// The recorder sends, from kRecorderObjectPath on kRecorderInterface:
//   kStartRecordingSignal (s folder): at the start of a recording and every second while it runs;
//   kStopRecordingSignal (): when it stops.
// The extension sends, from kExtensionObjectPath on kExtensionInterface:
//   kSlideChangeSignal (d time stamp in seconds since 1970 UTC, i slide index from 0, s show guid).
inline constexpr const char* kRecorderObjectPath = "/org/orvanta/Recorder";
inline constexpr const char* kRecorderInterface = "org.orvanta.Recorder.Presentation";
inline constexpr const char* kStartRecordingSignal = "OrvantaRecorderStartRecordingNotification";
inline constexpr const char* kStopRecordingSignal = "OrvantaRecorderStopRecordingNotification";

inline constexpr const char* kExtensionObjectPath = "/org/orvanta/ImpressExtensions";
inline constexpr const char* kExtensionInterface = "org.orvanta.ImpressExtensions";
inline constexpr const char* kSlideChangeSignal = "OrvantaKeynoteExtensionsSlideChangeNotification";

}  // namespace orvanta::presentation
