#pragma once

#include <filesystem>

namespace orvanta::test {

// Writes a small PDF of `pages` pages, `width` × `height` points each, showing its page number in
// large type (and drawn in a colour of its own, so that images of the pages differ).
void writeTestPdf(const std::filesystem::path& file, int pages, int width = 800, int height = 600);

}  // namespace orvanta::test
