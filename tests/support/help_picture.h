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

#include <cstdint>
#include <string>
#include <utility>
#include <vector>

// Screenshots (F12) and reading PNG files back arrive with the window's
// work; the tests that look at the help through screenshots wait for both.
#if __has_include("support/png_check.h")
#define VARNETIDE_SCREENSHOTS 1
#include "support/png_check.h"
#endif

namespace vt {

int help_line_colour(const std::string& line);

// The lines of a help text as the file's lines end ("\n"; a "\r" before it dropped).
std::vector<std::string> help_lines(const std::string& text);

// Each line with its colour.
using HelpLines = std::vector<std::pair<std::string, int>>;

HelpLines help_coloured(const std::vector<std::string>& lines);

std::vector<std::uint8_t> help_pane(const HelpLines& lines, int width, int height);

#ifdef VARNETIDE_SCREENSHOTS
// A width x height screen with the help pane's corners at (left, top) and
// (right, bottom), shown through the palette (0x00BBGGRR, 6-bit).
RgbImage help_screen(const HelpLines& lines, int width, int height, int left, int top, int right,
                     int bottom, const std::uint32_t palette[16]);

// "" when the pictures are the same size and hold the same pixels inside the
// rectangle (corners inclusive), else where they first differ.
std::string picture_difference(const RgbImage& shown, const RgbImage& wanted, int left, int top,
                               int right, int bottom);
#endif

}  // namespace vt
