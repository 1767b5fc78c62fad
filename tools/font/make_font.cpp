// Build-time generator of the 8x8 text font: reads a PSF1 console font with a
// Unicode table (gzip-compressed, as Debian ships them), picks the glyph of
// every code page 437 code through its Unicode code point and writes a C++
// source with the 256 x 8 glyph rows (leftmost pixel in the highest bit).
//
// Usage: make_font FONT.psf.gz OUTPUT.cpp
// Prints the codes that the font could not give and that were left blank.
#include <zlib.h>

#include <cstdint>
#include <cstdio>
#include <cstring>
#include <map>
#include <string>
#include <vector>

namespace {

// The Unicode code point that each code page 437 code shows: the graphic
// symbols for 0x01 to 0x1F and 0x7F, a blank for 0x00.
constexpr std::uint16_t cp437_unicode[256] = {
    0x0000, 0x263A, 0x263B, 0x2665, 0x2666, 0x2663, 0x2660, 0x2022,  // 00
    0x25D8, 0x25CB, 0x25D9, 0x2642, 0x2640, 0x266A, 0x266B, 0x263C,  // 08
    0x25BA, 0x25C4, 0x2195, 0x203C, 0x00B6, 0x00A7, 0x25AC, 0x21A8,  // 10
    0x2191, 0x2193, 0x2192, 0x2190, 0x221F, 0x2194, 0x25B2, 0x25BC,  // 18
    0x0020, 0x0021, 0x0022, 0x0023, 0x0024, 0x0025, 0x0026, 0x0027,  // 20
    0x0028, 0x0029, 0x002A, 0x002B, 0x002C, 0x002D, 0x002E, 0x002F,  // 28
    0x0030, 0x0031, 0x0032, 0x0033, 0x0034, 0x0035, 0x0036, 0x0037,  // 30
    0x0038, 0x0039, 0x003A, 0x003B, 0x003C, 0x003D, 0x003E, 0x003F,  // 38
    0x0040, 0x0041, 0x0042, 0x0043, 0x0044, 0x0045, 0x0046, 0x0047,  // 40
    0x0048, 0x0049, 0x004A, 0x004B, 0x004C, 0x004D, 0x004E, 0x004F,  // 48
    0x0050, 0x0051, 0x0052, 0x0053, 0x0054, 0x0055, 0x0056, 0x0057,  // 50
    0x0058, 0x0059, 0x005A, 0x005B, 0x005C, 0x005D, 0x005E, 0x005F,  // 58
    0x0060, 0x0061, 0x0062, 0x0063, 0x0064, 0x0065, 0x0066, 0x0067,  // 60
    0x0068, 0x0069, 0x006A, 0x006B, 0x006C, 0x006D, 0x006E, 0x006F,  // 68
    0x0070, 0x0071, 0x0072, 0x0073, 0x0074, 0x0075, 0x0076, 0x0077,  // 70
    0x0078, 0x0079, 0x007A, 0x007B, 0x007C, 0x007D, 0x007E, 0x2302,  // 78
    0x00C7, 0x00FC, 0x00E9, 0x00E2, 0x00E4, 0x00E0, 0x00E5, 0x00E7,  // 80
    0x00EA, 0x00EB, 0x00E8, 0x00EF, 0x00EE, 0x00EC, 0x00C4, 0x00C5,  // 88
    0x00C9, 0x00E6, 0x00C6, 0x00F4, 0x00F6, 0x00F2, 0x00FB, 0x00F9,  // 90
    0x00FF, 0x00D6, 0x00DC, 0x00A2, 0x00A3, 0x00A5, 0x20A7, 0x0192,  // 98
    0x00E1, 0x00ED, 0x00F3, 0x00FA, 0x00F1, 0x00D1, 0x00AA, 0x00BA,  // A0
    0x00BF, 0x2310, 0x00AC, 0x00BD, 0x00BC, 0x00A1, 0x00AB, 0x00BB,  // A8
    0x2591, 0x2592, 0x2593, 0x2502, 0x2524, 0x2561, 0x2562, 0x2556,  // B0
    0x2555, 0x2563, 0x2551, 0x2557, 0x255D, 0x255C, 0x255B, 0x2510,  // B8
    0x2514, 0x2534, 0x252C, 0x251C, 0x2500, 0x253C, 0x255E, 0x255F,  // C0
    0x255A, 0x2554, 0x2569, 0x2566, 0x2560, 0x2550, 0x256C, 0x2567,  // C8
    0x2568, 0x2564, 0x2565, 0x2559, 0x2558, 0x2552, 0x2553, 0x256B,  // D0
    0x256A, 0x2518, 0x250C, 0x2588, 0x2584, 0x258C, 0x2590, 0x2580,  // D8
    0x03B1, 0x00DF, 0x0393, 0x03C0, 0x03A3, 0x03C3, 0x00B5, 0x03C4,  // E0
    0x03A6, 0x0398, 0x03A9, 0x03B4, 0x221E, 0x03C6, 0x03B5, 0x2229,  // E8
    0x2261, 0x00B1, 0x2265, 0x2264, 0x2320, 0x2321, 0x00F7, 0x2248,  // F0
    0x00B0, 0x2219, 0x00B7, 0x221A, 0x207F, 0x00B2, 0x25A0, 0x00A0,  // F8
};

// Stand-ins for code points a font may lack: the same shape under another
// code point, or (mirrored) the mirror image of another character.
struct Substitute {
    std::uint16_t wanted;
    std::uint16_t instead;
    bool mirrored;
};

constexpr Substitute substitutes[] = {
    {0x0000, 0x0020, false},                           // NUL shows blank
    {0x25BA, 0x25B6, false},                           // black right-pointing pointer / triangle
    {0x25BA, 0x25B8, false}, {0x25C4, 0x25C0, false},  // black left-pointing pointer / triangle
    {0x25C4, 0x25C2, false}, {0x25B2, 0x25B4, false},  // up-pointing triangles
    {0x25BC, 0x25BE, false},                           // down-pointing triangles
    {0x2310, 0x00AC, true},                            // reversed not sign: the not sign mirrored
};

constexpr unsigned char psf1_magic[2] = {0x36, 0x04};
constexpr unsigned psf1_mode_512 = 0x01;
constexpr unsigned psf1_mode_table = 0x02;
constexpr unsigned psf1_mode_sequences = 0x04;
constexpr std::uint16_t psf1_separator = 0xFFFF;
constexpr std::uint16_t psf1_sequence_start = 0xFFFE;

bool read_gzip(const char* path, std::vector<unsigned char>& bytes) {
    gzFile file = gzopen(path, "rb");
    if (file == nullptr) return false;
    unsigned char buffer[16384];
    int got = 0;
    while ((got = gzread(file, buffer, sizeof buffer)) > 0)
        bytes.insert(bytes.end(), buffer, buffer + got);
    const bool ok = got == 0;
    gzclose(file);
    return ok;
}

struct Font {
    std::vector<unsigned char> bytes;
    unsigned glyph_count = 0;
    unsigned height = 0;
    std::map<std::uint16_t, unsigned> glyph_of;  // code point -> first glyph showing it

    const unsigned char* glyph(unsigned index) const {
        return bytes.data() + 4 + static_cast<std::size_t>(index) * height;
    }
};

// Reads the header, the glyphs and the Unicode table; false with a message.
bool parse_psf1(Font& font, std::string& error) {
    const std::vector<unsigned char>& b = font.bytes;
    if (b.size() < 4 || b[0] != psf1_magic[0] || b[1] != psf1_magic[1]) {
        error = "not a PSF1 font";
        return false;
    }
    const unsigned mode = b[2];
    font.height = b[3];
    font.glyph_count = (mode & psf1_mode_512) ? 512 : 256;
    if (font.height != 8) {
        error = "glyphs are " + std::to_string(font.height) + " rows high, not 8";
        return false;
    }
    if ((mode & (psf1_mode_table | psf1_mode_sequences)) == 0) {
        error = "the font has no Unicode table";
        return false;
    }
    std::size_t at = 4 + static_cast<std::size_t>(font.glyph_count) * font.height;
    if (b.size() < at) {
        error = "the font is cut short";
        return false;
    }
    // Per glyph: code points, then optional sequences (each after 0xFFFE),
    // ended by 0xFFFF. Only single code points name a glyph here.
    unsigned index = 0;
    bool in_sequence = false;
    while (index < font.glyph_count && at + 1 < b.size()) {
        const std::uint16_t value = static_cast<std::uint16_t>(b[at] | (b[at + 1] << 8));
        at += 2;
        if (value == psf1_separator) {
            ++index;
            in_sequence = false;
        } else if (value == psf1_sequence_start) {
            in_sequence = true;
        } else if (!in_sequence) {
            font.glyph_of.emplace(value, index);
        }
    }
    return true;
}

std::uint8_t mirror_row(std::uint8_t row) {
    std::uint8_t out = 0;
    for (int bit = 0; bit < 8; ++bit)
        if (row & (1u << bit)) out |= static_cast<std::uint8_t>(0x80u >> bit);
    return out;
}

// The glyph rows for one code point, through the substitutes when needed.
bool find_glyph(const Font& font, std::uint16_t code_point, std::uint8_t rows[8]) {
    auto found = font.glyph_of.find(code_point);
    if (found != font.glyph_of.end()) {
        std::memcpy(rows, font.glyph(found->second), 8);
        return true;
    }
    for (const Substitute& s : substitutes) {
        if (s.wanted != code_point) continue;
        found = font.glyph_of.find(s.instead);
        if (found == font.glyph_of.end()) continue;
        std::memcpy(rows, font.glyph(found->second), 8);
        if (s.mirrored) {
            // Mirror inside the columns the glyph uses, so that a blank
            // spacing column on the right stays on the right.
            std::uint8_t used = 0;
            for (int r = 0; r < 8; ++r)
                used |= rows[r];
            const int shift = (used & 0x01) ? 0 : 1;
            for (int r = 0; r < 8; ++r)
                rows[r] = static_cast<std::uint8_t>(mirror_row(rows[r]) << shift);
        }
        return true;
    }
    std::memset(rows, 0, 8);
    return false;
}

}  // namespace

int main(int argc, char** argv) {
    if (argc != 3) {
        std::fprintf(stderr, "usage: %s FONT.psf.gz OUTPUT.cpp\n", argv[0]);
        return 2;
    }
    Font font;
    if (!read_gzip(argv[1], font.bytes)) {
        std::fprintf(stderr, "%s: cannot read %s\n", argv[0], argv[1]);
        return 1;
    }
    std::string error;
    if (!parse_psf1(font, error)) {
        std::fprintf(stderr, "%s: %s: %s\n", argv[0], argv[1], error.c_str());
        return 1;
    }

    std::uint8_t glyphs[256][8];
    std::string blank_codes;
    for (int code = 0; code < 256; ++code) {
        if (!find_glyph(font, cp437_unicode[code], glyphs[code])) {
            char text[16];
            std::snprintf(text, sizeof text, " 0x%02X", code);
            blank_codes += text;
        }
    }

    std::FILE* out = std::fopen(argv[2], "w");
    if (out == nullptr) {
        std::fprintf(stderr, "%s: cannot write %s\n", argv[0], argv[2]);
        return 1;
    }
    const char* name = std::strrchr(argv[1], '/');
    name = name != nullptr ? name + 1 : argv[1];
    std::fprintf(out,
                 "// Generated by tools/font/make_font from %s; do not edit.\n"
                 "// The 8x8 glyphs of code page 437, 8 rows per code, the leftmost pixel\n"
                 "// in the highest bit.%s%s\n"
                 "#include <cstdint>\n\n"
                 "namespace vt {\n\n"
                 "extern const std::uint8_t gfx_font[256 * 8];\n"
                 "const std::uint8_t gfx_font[256 * 8] = {\n",
                 name,
                 blank_codes.empty() ? "" : " Left blank (not in the font):", blank_codes.c_str());
    for (int code = 0; code < 256; ++code) {
        std::fprintf(out, "   ");
        for (int r = 0; r < 8; ++r)
            std::fprintf(out, " 0x%02X,", glyphs[code][r]);
        std::fprintf(out, "  // %02X\n", code);
    }
    std::fprintf(out, "};\n\n}  // namespace vt\n");
    if (std::fclose(out) != 0) {
        std::fprintf(stderr, "%s: cannot write %s\n", argv[0], argv[2]);
        return 1;
    }
    if (!blank_codes.empty())
        std::printf("make_font: not in %s, left blank:%s\n", name, blank_codes.c_str());
    return 0;
}
