#pragma once

#include <chrono>
#include <stop_token>
#include <string>

namespace orvanta::capture {

// The device validator is a program of its own ("orvanta-validator --device") that opens every
// camera once and asks it for its capabilities and format: a camera whose driver hangs or fails
// hangs or fails that process instead of the recorder. Exit status 0: all cameras answered.

// $ORVANTA_VALIDATOR when set, else the helper "orvanta-validator" of the running program
// (core/ProgramFiles.h: the installed helpers' folder, or the build folder).
std::string validatorPath();

// Runs "<path> --device" (no shell) and waits for it at most `limit`. Returns its exit status
// (128 + the signal when a signal ended it), or -1 when it could not be started, ran longer than
// the limit or was stopped through `stop`; then it is killed with everything it started. A stop
// request is noticed within a few tens of milliseconds, so that the owner of the waiting thread
// can join it without waiting for the device.
int runValidator(const std::string& path, std::chrono::seconds limit, std::stop_token stop = {});

}  // namespace orvanta::capture
