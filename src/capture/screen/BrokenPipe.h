#pragma once

#include <pthread.h>

#include <csignal>

namespace orvanta::capture {

// Keeps SIGPIPE from the calling thread: a write to an X server that has just gone away then fails
// with EPIPE, which the connection reports as lost, instead of ending the process. Threads that
// talk to the display (refresh, grabs, and the writer's, which finishes reads) call it first.
inline void blockBrokenPipeOnThisThread() {
    sigset_t set;
    sigemptyset(&set);
    sigaddset(&set, SIGPIPE);
    pthread_sigmask(SIG_BLOCK, &set, nullptr);
}

}  // namespace orvanta::capture
