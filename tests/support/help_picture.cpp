// The main pane as the help should show a help text.
#include "support/help_picture.h"

#include "display/gfx.h"

namespace vt {

// Builds the expected help pane from a help text: help_lines splits it, help_coloured pairs each
// line with the colour help_line_colour picks, and help_pane draws the pairs as colour numbers.
// The name test comes first, so a line that begins with '-' and names Tessaloran gets 2, not 3.
int help_line_colour(const std::string& line) {
    if (line.find("Tessaloran") != std::string::npos) return 2;
    if (!line.empty() && line[0] == '-') return 3;
    return 15;
}

std::vector<std::string> help_lines(const std::string& text) {
    std::vector<std::string> lines;
    std::size_t start = 0;
    while (start < text.size()) {
        std::size_t end = text.find('\n', start);
        // A last line without a newline still counts, and start then passes the size: "a\nb" and
        // "a\nb\n" both give two lines.
        if (end == std::string::npos) end = text.size();
        std::string line = text.substr(start, end - start);
        if (!line.empty() && line.back() == '\r') line.pop_back();
        lines.push_back(line);
        start = end + 1;
    }
    return lines;
}

HelpLines help_coloured(const std::vector<std::string>& lines) {
    HelpLines out;
    for (const std::string& line : lines)
        out.push_back({line, help_line_colour(line)});
    return out;
}

std::vector<std::uint8_t> help_pane(const HelpLines& lines, int width, int height) {
    std::vector<std::uint8_t> pixels(static_cast<std::size_t>(width) * height, 0);
    for (std::size_t i = 0; i < lines.size(); ++i) {
        const std::string& text = lines[i].first;
        const int top = 5 + 12 * static_cast<int>(i);
        for (std::size_t k = 0; k < text.size(); ++k) {
            const std::uint8_t* glyph = gfx_glyph(static_cast<std::uint8_t>(text[k]));
            const int left = 3 + 8 * static_cast<int>(k);
            for (int r = 0; r < 8; ++r)
                for (int c = 0; c < 8; ++c) {
                    const int x = left + c, y = top + r;
                    // Bit 0x80 is the leftmost column. The test is made per pixel, so a glyph on
                    // the edge is cut, not left out.
                    if ((glyph[r] & (0x80 >> c)) == 0 || x >= width || y >= height) continue;
                    pixels[static_cast<std::size_t>(y) * width + x] =
                        static_cast<std::uint8_t>(lines[i].second);
                }
        }
    }
    return pixels;
}

}  // namespace vt
