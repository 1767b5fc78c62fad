// PNG files of the frame, written safely.
#include "platform/png_writer.h"

#include <fcntl.h>
#include <png.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <csetjmp>
#include <cstdio>
#include <vector>

namespace vt {

namespace {

// libpng reports through these: errors jump back to the encoder, warnings
// are of no use to the user and are dropped (nothing is printed).
[[noreturn]] void on_png_error(png_structp png, png_const_charp) {
    png_longjmp(png, 1);
}

void on_png_warning(png_structp, png_const_charp) {}

// The number of palette colours the file needs: 16 (4 bits a pixel) while
// every pixel is one of the program's 16 colours, else every entry up to the
// highest in use (8 bits a pixel).
int colors_needed(const VideoFrame& frame) {
    const std::size_t size = static_cast<std::size_t>(frame.width) * frame.height;
    std::uint8_t highest = 0;
    for (std::size_t i = 0; i < size; ++i)
        highest = std::max(highest, frame.pixels[i]);
    if (highest < 16) return 16;
    return std::max<int>(highest + 1, frame.palette_size);
}

// Encodes the frame into the open file: 16 palette colours at 4 bits a
// pixel, or up to 256 at 8 bits. Keeps no C++ objects of its own, because
// libpng's errors leave by longjmp.
bool encode(std::FILE* file, const VideoFrame& frame, int color_count, png_bytep row) {
    png_structp png =
        png_create_write_struct(PNG_LIBPNG_VER_STRING, nullptr, on_png_error, on_png_warning);
    if (png == nullptr) return false;
    png_infop info = png_create_info_struct(png);
    if (info == nullptr) {
        png_destroy_write_struct(&png, nullptr);
        return false;
    }
    if (setjmp(png_jmpbuf(png))) {
        png_destroy_write_struct(&png, &info);
        return false;
    }
    png_init_io(png, file);
    png_set_IHDR(png, info, static_cast<png_uint_32>(frame.width),
                 static_cast<png_uint_32>(frame.height), color_count > 16 ? 8 : 4,
                 PNG_COLOR_TYPE_PALETTE, PNG_INTERLACE_NONE, PNG_COMPRESSION_TYPE_DEFAULT,
                 PNG_FILTER_TYPE_DEFAULT);
    png_color colors[256];
    for (int i = 0; i < color_count; ++i) {
        std::uint32_t entry = frame.palette[i];
        colors[i].red = video_intensity(entry);
        colors[i].green = video_intensity(entry >> 8);
        colors[i].blue = video_intensity(entry >> 16);
    }
    png_set_PLTE(png, info, colors, color_count);
    png_write_info(png, info);
    for (int y = 0; y < frame.height; ++y) {
        const std::uint8_t* pixels = frame.pixels + static_cast<std::size_t>(y) * frame.width;
        if (color_count > 16) {
            png_write_row(png, pixels);
            continue;
        }
        for (int x = 0; x < frame.width; x += 2) {
            std::uint8_t high = pixels[x] & 15;
            std::uint8_t low = x + 1 < frame.width ? pixels[x + 1] & 15 : 0;
            row[x / 2] = static_cast<png_byte>(high << 4 | low);
        }
        png_write_row(png, row);
    }
    png_write_end(png, nullptr);
    png_destroy_write_struct(&png, &info);
    return true;
}

std::string directory_of(const std::string& path) {
    std::size_t slash = path.rfind('/');
    if (slash == std::string::npos) return ".";
    if (slash == 0) return "/";
    return path.substr(0, slash);
}

// The frame in a fresh temporary file in the directory, flushed to the disk;
// its name, or "" (with nothing left behind) on failure.
std::string write_temporary(const VideoFrame& frame, const std::string& directory) {
    if (frame.pixels == nullptr || frame.width <= 0 || frame.height <= 0) return "";
    std::string pattern = directory + "/.varnetide-png-XXXXXX";
    std::vector<char> name(pattern.begin(), pattern.end());
    name.push_back('\0');
    int fd = mkostemp(name.data(), O_CLOEXEC);
    if (fd < 0) return "";
    // mkstemp makes the file private; a picture gets the usual permissions.
    mode_t mask = umask(0);
    umask(mask);
    fchmod(fd, 0666 & ~mask);
    std::FILE* file = fdopen(fd, "wb");
    if (file == nullptr) {
        close(fd);
        unlink(name.data());
        return "";
    }
    std::vector<png_byte> row(static_cast<std::size_t>(frame.width + 1) / 2);
    bool written = encode(file, frame, colors_needed(frame), row.data());
    written = std::fflush(file) == 0 && written;
    written = fsync(fileno(file)) == 0 && written;
    written = std::fclose(file) == 0 && written;
    if (!written) {
        unlink(name.data());
        return "";
    }
    return name.data();
}

// Gives the temporary file its name unless that name exists. errno EEXIST
// when it does.
bool rename_new(const std::string& from, const std::string& to) {
    if (renameat2(AT_FDCWD, from.c_str(), AT_FDCWD, to.c_str(), RENAME_NOREPLACE) == 0) {
        return true;
    }
    if (errno != EINVAL && errno != ENOSYS) return false;
    // A file system without the no-replace rename: a hard link never replaces.
    if (link(from.c_str(), to.c_str()) == 0) {
        unlink(from.c_str());
        return true;
    }
    if (errno == EEXIST) return false;
    // Nor links: look first, then rename.
    struct stat existing {};
    if (lstat(to.c_str(), &existing) == 0) {
        errno = EEXIST;
        return false;
    }
    return std::rename(from.c_str(), to.c_str()) == 0;
}

bool exists(const std::string& path) {
    struct stat status {};
    return lstat(path.c_str(), &status) == 0;
}

}  // namespace

bool png_write_frame(const VideoFrame& frame, const std::string& path) {
    if (exists(path)) return false;
    std::string temporary = write_temporary(frame, directory_of(path));
    if (temporary.empty()) return false;
    if (rename_new(temporary, path)) return true;
    unlink(temporary.c_str());
    return false;
}

bool png_replace_frame(const VideoFrame& frame, const std::string& path) {
    std::string temporary = write_temporary(frame, directory_of(path));
    if (temporary.empty()) return false;
    if (std::rename(temporary.c_str(), path.c_str()) == 0) return true;
    unlink(temporary.c_str());
    return false;
}

std::string png_write_screenshot(const VideoFrame& frame, const std::string& directory) {
    constexpr int last_number = 99999;
    std::string base = directory.empty() ? "." : directory;
    auto name_of = [&](int number) {
        char name[32];
        std::snprintf(name, sizeof name, "screen%03d.png", number);
        return base + "/" + name;
    };
    int number = 1;
    while (number <= last_number && exists(name_of(number)))
        ++number;
    if (number > last_number) return "";
    std::string temporary = write_temporary(frame, base);
    if (temporary.empty()) return "";
    // Another program may take a name meanwhile: then the next one is tried.
    for (; number <= last_number; ++number) {
        std::string name = name_of(number);
        if (rename_new(temporary, name)) return name;
        if (errno != EEXIST) break;
    }
    unlink(temporary.c_str());
    return "";
}

}  // namespace vt
