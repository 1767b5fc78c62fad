// The main pane as the help should show a help text.
#include "support/help_picture.h"

#include <algorithm>
#include <cstdio>

#include "display/gfx.h"

namespace vt {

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
                    if ((glyph[r] & (0x80 >> c)) == 0 || x >= width || y >= height) continue;
                    pixels[static_cast<std::size_t>(y) * width + x] =
                        static_cast<std::uint8_t>(lines[i].second);
                }
        }
    }
    return pixels;
}

#ifdef VARNETIDE_SCREENSHOTS
RgbImage help_screen(const HelpLines& lines, int width, int height, int left, int top, int right,
                     int bottom, const std::uint32_t palette[16]) {
    const int pane_width = right - left + 1, pane_height = bottom - top + 1;
    const std::vector<std::uint8_t> pane = help_pane(lines, pane_width, pane_height);
    std::vector<std::uint8_t> pixels(static_cast<std::size_t>(width) * height, 0);
    for (int y = 0; y < pane_height; ++y)
        for (int x = 0; x < pane_width; ++x)
            pixels[static_cast<std::size_t>(top + y) * width + left + x] =
                pane[static_cast<std::size_t>(y) * pane_width + x];
    VideoFrame frame;
    frame.pixels = pixels.data();
    frame.width = width;
    frame.height = height;
    for (int i = 0; i < 16; ++i)
        frame.palette[i] = palette[i];
    return frame_rgb(frame);
}

std::string picture_difference(const RgbImage& shown, const RgbImage& wanted, int left, int top,
                               int right, int bottom) {
    if (shown.width != wanted.width || shown.height != wanted.height)
        return "shown " + std::to_string(shown.width) + "x" + std::to_string(shown.height) +
               ", wanted " + std::to_string(wanted.width) + "x" + std::to_string(wanted.height);
    int differing = 0;
    std::string first;
    for (int y = top; y <= bottom; ++y)
        for (int x = left; x <= right; ++x) {
            const std::size_t at = (static_cast<std::size_t>(y) * shown.width + x) * 3;
            if (std::equal(&shown.rgb[at], &shown.rgb[at] + 3, &wanted.rgb[at])) continue;
            if (differing++ == 0) {
                char text[96];
                std::snprintf(text, sizeof text,
                              "first at (%d, %d): %02x%02x%02x, wanted %02x%02x%02x", x, y,
                              shown.rgb[at], shown.rgb[at + 1], shown.rgb[at + 2], wanted.rgb[at],
                              wanted.rgb[at + 1], wanted.rgb[at + 2]);
                first = text;
            }
        }
    if (differing == 0) return "";
    return std::to_string(differing) + " pixels differ, " + first;
}
#endif

}  // namespace vt
