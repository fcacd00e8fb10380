/*
 * Copies PDFs a presenter showed into the recording's folders and renders each page as a JPEG.
 * PdfSlideFiles queues jobs from add() and runs them one at a time on a worker started by the
 * first add. mutex_ guards jobs_, busy_ and ending_, and changed_ signals new jobs as well as
 * finished ones. giveUp_ is read by renderSlideImages between pages without the lock, so finish()
 * or the destructor can cut rendering short. Each file is written under a ".part" name and
 * renamed, so the final name never holds a partly written file.
 */
#include "presentation/PdfSlideFiles.h"

#include <poppler/cpp/poppler-document.h>
#include <poppler/cpp/poppler-global.h>
#include <poppler/cpp/poppler-image.h>
#include <poppler/cpp/poppler-page-renderer.h>
#include <poppler/cpp/poppler-page.h>

#include <algorithm>
#include <fstream>
#include <memory>
#include <system_error>

#include "core/Log.h"

namespace orvanta::presentation {

namespace fs = std::filesystem;

namespace {

void logPoppler(const std::string& message, void*) { core::logf("poppler: %s", message.c_str()); }

}  // namespace

bool isPdfFile(const fs::path& file) {
    std::error_code error;
    // The error_code overload makes a missing file plain false instead of an exception.
    if (!fs::is_regular_file(file, error)) return false;
    // The header may follow up to 1024 bytes of something else.
    std::ifstream in(file, std::ios::binary);
    std::string start(1024, '\0');
    in.read(start.data(), static_cast<std::streamsize>(start.size()));
    // A short file keeps only the bytes read: a 300-byte file is searched in 300 characters.
    start.resize(static_cast<std::size_t>(in.gcount()));
    return start.find("%PDF-") != std::string::npos;
}

bool copyPresentationFile(const fs::path& source, const fs::path& destination) {
    std::error_code error;
    fs::create_directories(destination.parent_path(), error);
    const fs::path partial = destination.string() + ".part";
    // Overwriting lets a ".part" left by an earlier failure be replaced.
    if (!error) fs::copy_file(source, partial, fs::copy_options::overwrite_existing, error);
    if (!error) fs::rename(partial, destination, error);
    if (error) {
        std::error_code ignored;
        // The partial copy goes on any failure.
        fs::remove(partial, ignored);
        core::logf("Error copying file %s to %s because of error:\n%s", source.c_str(), destination.c_str(),
                   error.message().c_str());
        return false;
    }
    return true;
}

int renderSlideImages(const fs::path& pdf, const fs::path& folder, int width, const std::function<bool()>& giveUp) {
    poppler::set_debug_error_function(logPoppler, nullptr);
    std::unique_ptr<poppler::document> document(poppler::document::load_from_file(pdf.string()));
    // A password-protected PDF gives no images, like an unreadable one.
    if (!document || document->is_locked()) {
        core::logf("%s: %s cannot be read as a PDF; no slide images", __func__, pdf.c_str());
        return 0;
    }
    poppler::page_renderer renderer;
    renderer.set_render_hint(poppler::page_renderer::antialiasing);
    renderer.set_render_hint(poppler::page_renderer::text_antialiasing);
    renderer.set_image_format(poppler::image::format_rgb24);
    const int pages = document->pages();
    int rendered = 0;
    for (int index = 0; index < pages; ++index) {
        if (giveUp && giveUp()) {
            core::logf("%s: the images of pages %d to %d of %s are given up", __func__, index, pages - 1,
                       pdf.c_str());
            break;
        }
        std::unique_ptr<poppler::page> page(document->create_page(index));
        if (!page) continue;
        const poppler::rectf box = page->page_rect();
        // A page turned sideways shows its box height as its width.
        const bool turned = page->orientation() == poppler::page::landscape ||
                            page->orientation() == poppler::page::seascape;
        const double points = turned ? box.height() : box.width();
        // Dots per inch that make the page `width` pixels wide; pages of no size get 72.
        const double dpi = points > 0 ? std::clamp(width * 72.0 / points, 1.0, 2400.0) : 72.0;
        const poppler::image image = renderer.render_page(page.get(), dpi, dpi);
        const fs::path target = folder / ("slide." + std::to_string(index) + ".jpg");
        const fs::path partial = target.string() + ".part";
        std::error_code error;
        // A failed page is left out and the loop goes on, so the count is of images saved, not
        // pages.
        if (!image.is_valid() || !image.save(partial.string(), "jpeg")) {
            core::logf("%s: page %d of %s was not rendered", __func__, index, pdf.c_str());
            fs::remove(partial, error);
            continue;
        }
        fs::rename(partial, target, error);
        if (error) {
            core::logf("%s: %s: %s", __func__, target.c_str(), error.message().c_str());
            continue;
        }
        ++rendered;
    }
    return rendered;
}

PdfSlideFiles::PdfSlideFiles(int imageWidth) : imageWidth_(imageWidth) {}

PdfSlideFiles::~PdfSlideFiles() {
    {
        std::lock_guard lock(mutex_);
        // With ending_ set and the queue empty, the worker returns at its next wait; giveUp_ ends
        // the rendering in progress, and join waits for it.
        ending_ = true;
        jobs_.clear();
    }
    giveUp_ = true;
    changed_.notify_all();
    if (thread_.joinable()) thread_.join();
}

void PdfSlideFiles::add(fs::path source, fs::path copy) {
    {
        std::lock_guard lock(mutex_);
        jobs_.push_back({std::move(source), std::move(copy)});
        // A new job clears a give-up left over from an earlier stop.
        giveUp_ = false;
    }
    if (!thread_.joinable()) thread_ = std::thread([this] { run(); });
    changed_.notify_all();
}

bool PdfSlideFiles::finish(std::chrono::milliseconds limit) {
    std::unique_lock lock(mutex_);
    auto idle = [this] { return jobs_.empty() && !busy_; };
    // wait_for with a predicate returns true as soon as the queue is empty and no job runs.
    if (changed_.wait_for(lock, limit, idle)) return true;
    // The rest of the pages are given up; copies still to make are made all the same.
    giveUp_ = true;
    changed_.wait(lock, idle);
    // Reset so that later jobs render in full.
    giveUp_ = false;
    return false;
}

void PdfSlideFiles::run() {
    std::unique_lock lock(mutex_);
    while (true) {
        changed_.wait(lock, [this] { return ending_ || !jobs_.empty(); });
        if (ending_) return;
        Job job = std::move(jobs_.front());
        jobs_.pop_front();
        // busy_ is set before unlocking, so finish() cannot see an empty queue while this job
        // still runs.
        busy_ = true;
        lock.unlock();
        const auto begin = std::chrono::steady_clock::now();
        if (job.source.empty()) {
            core::logf("PdfCapture: the presenter did not say which file it shows; no copy for %s", job.copy.c_str());
        } else if (!isPdfFile(job.source)) {
            // Only a PDF goes with the recording (and to the server), whatever a program on the bus
            // says it shows.
            core::logf("PdfCapture: %s is not a PDF file; it is not copied", job.source.c_str());
        } else if (copyPresentationFile(job.source, job.copy)) {
            // The images go beside the copy, into the show's folder.
            const int pages = renderSlideImages(job.copy, job.copy.parent_path(), imageWidth_,
                                                [this] { return giveUp_.load(); });
            const auto ms =
                std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now() - begin);
            core::logf("PdfCapture: %s copied, %d slide images in %lld ms", job.copy.c_str(), pages,
                       static_cast<long long>(ms.count()));
        }
        lock.lock();
        // This wakes finish() as well as the worker's own next wait.
        busy_ = false;
        changed_.notify_all();
    }
}

}  // namespace orvanta::presentation
