/*
 * Builds a PDF in memory as a list of object bodies numbered from 1, then serializes them while
 * recording each object's byte offset for the cross-reference table. Page i is object 4+2i and its
 * content stream is 5+2i; with 2 pages, Kids reads "4 0 R 6 0 R ". A page count of zero or less
 * gives an empty page tree.
 */
#include "support/TestPdf.h"

#include <fstream>
#include <string>
#include <vector>

namespace orvanta::test {

void writeTestPdf(const std::filesystem::path& file, int pages, int width, int height) {
    // Objects: 1 catalog, 2 page tree, 3 font, then per page its page object and its content.
    std::vector<std::string> objects;
    objects.push_back("<< /Type /Catalog /Pages 2 0 R >>");
    std::string kids;
    for (int i = 0; i < pages; ++i) kids += std::to_string(4 + 2 * i) + " 0 R ";
    objects.push_back("<< /Type /Pages /Kids [" + kids + "] /Count " + std::to_string(pages) + " >>");
    objects.push_back("<< /Type /Font /Subtype /Type1 /BaseFont /Helvetica >>");
    for (int i = 0; i < pages; ++i) {
        // red comes from i%3 and green from (i/3)%3, each 0, 0.5 or 1; for example i=4 gives 0.5,
        // 0.5. Nine pages get distinct colours, and the tenth repeats the first.
        const double red = (i % 3) / 2.0, green = ((i / 3) % 3) / 2.0;
        // The page rectangle is filled, then the page number is drawn in black at a size of
        // height/3, placed at (width/3, height/3); at the defaults that is 200 pt at (266, 200).
        const std::string content = std::to_string(red) + " " + std::to_string(green) + " 0.5 rg 0 0 " +
                                    std::to_string(width) + " " + std::to_string(height) +
                                    " re f 0 0 0 rg BT /F1 " + std::to_string(height / 3) + " Tf " +
                                    std::to_string(width / 3) + " " + std::to_string(height / 3) + " Td (" +
                                    std::to_string(i + 1) + ") Tj ET";
        objects.push_back("<< /Type /Page /Parent 2 0 R /MediaBox [0 0 " + std::to_string(width) + " " +
                          std::to_string(height) + "] /Resources << /Font << /F1 3 0 R >> >> /Contents " +
                          std::to_string(5 + 2 * i) + " 0 R >>");
        // /Length counts only the content bytes, not the line breaks around the stream keywords.
        objects.push_back("<< /Length " + std::to_string(content.size()) + " >>\nstream\n" + content +
                          "\nendstream");
    }
    std::string out = "%PDF-1.4\n";
    std::vector<std::size_t> offsets;
    for (std::size_t i = 0; i < objects.size(); ++i) {
        // The offset is taken before "N 0 obj" is written, because the xref entry must point at
        // that header.
        offsets.push_back(out.size());
        out += std::to_string(i + 1) + " 0 obj\n" + objects[i] + "\nendobj\n";
    }
    const std::size_t xref = out.size();
    out += "xref\n0 " + std::to_string(objects.size() + 1) + "\n0000000000 65535 f \n";
    for (auto offset : offsets) {
        std::string number = std::to_string(offset);
        // Each xref entry is exactly 20 bytes: a 10-digit offset, a 5-digit generation, then "n"
        // followed by a space and a newline.
        out += std::string(10 - number.size(), '0') + number + " 00000 n \n";
    }
    out += "trailer\n<< /Size " + std::to_string(objects.size() + 1) + " /Root 1 0 R >>\nstartxref\n" +
           std::to_string(xref) + "\n%%EOF\n";
    // Binary mode keeps newlines untranslated, so the recorded offsets stay correct.
    std::ofstream(file, std::ios::binary) << out;
}

}  // namespace orvanta::test
