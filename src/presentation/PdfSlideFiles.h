#pragma once

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <deque>
#include <filesystem>
#include <functional>
#include <mutex>
#include <string>
#include <thread>

namespace orvanta::presentation {

// Whether the file is a regular file that begins as a PDF does.
bool isPdfFile(const std::filesystem::path& file);

// Copies a file through a temporary name beside the destination (so that a copy cut short is never
// taken for the whole); logs "Error copying file %@ to %@ because of error:\n%@" on failure.
bool copyPresentationFile(const std::filesystem::path& source, const std::filesystem::path& destination);

// Renders every page of the PDF into FOLDER/slide.N.jpg (N from 0), `width` pixels wide, each
// through a temporary name. Stops before the next page once `giveUp` answers true. Returns the
// pages rendered; a document that cannot be read is logged and gives 0.
int renderSlideImages(const std::filesystem::path& pdf, const std::filesystem::path& folder, int width,
                      const std::function<bool()>& giveUp = {});

// The file work of PDF slide streams, off the main loop: for each show, the PDF copied into the
// stream's folder, then its pages rendered there. A file that is not a PDF is not copied. Jobs run one after the other on a thread of
// the object's own, in the order they were added.
//
// Threads: add and finish from one thread (the main loop's); the destructor gives up the pages not
// rendered yet and waits for the page and the copy in progress.
class PdfSlideFiles {
public:
    explicit PdfSlideFiles(int imageWidth = 1920);
    ~PdfSlideFiles();
    PdfSlideFiles(const PdfSlideFiles&) = delete;
    PdfSlideFiles& operator=(const PdfSlideFiles&) = delete;

    // Copies `source` to `copy` and renders the copy's pages into copy's folder.
    void add(std::filesystem::path source, std::filesystem::path copy);
    // Waits for the jobs added so far. Pages still to render when `limit` has passed are given up
    // (logged); a copy in progress is always finished. True when everything was done.
    bool finish(std::chrono::milliseconds limit);

private:
    struct Job {
        std::filesystem::path source, copy;
    };
    void run();

    const int imageWidth_;
    std::mutex mutex_;
    std::condition_variable changed_;
    std::deque<Job> jobs_;
    bool busy_ = false, ending_ = false;
    std::atomic<bool> giveUp_{false};
    std::thread thread_;
};

}  // namespace orvanta::presentation
