// The main pane as the help should show a help text, for comparison with
// what the program drew.
//
// help_line_colour gives a line's colour: light red (2) when it names the
// maker "Tessaloran", else yellow (3) when it begins with '-', else white
// (15). help_pane draws the lines with the glyphs of the 8x8 font 12 pixels
// apart from y 5 and 3 pixels in from the left, clipped to a pane of the
// given size: colour numbers row by row, 0 where no glyph pixel is.
// help_screen puts that pane at its place on a screen of colour 0 and shows
// it through a palette; picture_difference compares two pictures.
#pragma once

#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <string>
#include <utility>
#include <vector>

#include "support/png_check.h"

namespace vt {

int help_line_colour(const std::string& line);

// The lines of a help text as the file's lines end ("\n"; a "\r" before it dropped).
std::vector<std::string> help_lines(const std::string& text);

// Each line with its colour.
using HelpLines = std::vector<std::pair<std::string, int>>;

HelpLines help_coloured(const std::vector<std::string>& lines);

std::vector<std::uint8_t> help_pane(const HelpLines& lines, int width, int height);

// A width x height screen with the help pane's corners at (left, top) and
// (right, bottom), shown through the palette (0x00BBGGRR, 6-bit).
inline RgbImage help_screen(const HelpLines& lines, int width, int height, int left, int top,
                            int right, int bottom, const std::uint32_t palette[16]) {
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

// "" when the pictures are the same size and hold the same pixels inside the
// rectangle (corners inclusive), else where they first differ.
inline std::string picture_difference(const RgbImage& shown, const RgbImage& wanted, int left,
                                      int top, int right, int bottom) {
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

}  // namespace vt
