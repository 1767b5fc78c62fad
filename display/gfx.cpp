// The framebuffer, its viewport, and the drawing operations over it: lines,
// polygons, rectangles, ellipses and text, clipped to the viewport.
//
// Every primitive is cut to the clip box arithmetically before a pixel is
// touched, so its cost follows the pixels it sets, wherever its coordinates
// lie. Under exclusive-or a primitive flips each of its pixels once: lines,
// rectangles, ellipses and text are made of pieces that never meet, and
// polygons (whose sides share corners and may cross) mark the pixels they
// have flipped in a stamp buffer the size of the screen.
#include "display/gfx.h"

#include <algorithm>
#include <cmath>
#include <cstddef>
#include <cstring>
#include <type_traits>

namespace vt {

// The glyphs, generated from a console font at build time (tools/font).
extern const std::uint8_t gfx_font[256 * 8];

namespace {

// How a primitive's pixels meet the screen.
enum class Op {
    set,        // replaced by the colour
    flip,       // exclusive-or; the primitive reaches no pixel twice
    flip_once,  // exclusive-or; pieces may overlap, each pixel is flipped once
};

// Working memory of the primitives, sized with the framebuffer.
struct Scratch {
    std::vector<std::uint16_t> stamps;    // per pixel: the flip_once primitive that last flipped it
    std::uint16_t stamp = 0;              // number of the current flip_once primitive
    std::vector<std::uint8_t> row_marks;  // crossing marks of one row, for polygons of many sides
    std::vector<float> depth;             // per pixel: the depth of gfx_polygon_depth's nearest
    bool drawn = false;                   // the current operation has reached a pixel
};

GfxState state;
Scratch scratch;

// The default palette of a new mode: the PC's 16 colours (0x00BBGGRR, 0 to 63).
constexpr std::uint32_t default_palette[16] = {
    0x000000, 0x2A0000, 0x002A00, 0x2A2A00, 0x00002A, 0x2A002A, 0x00152A, 0x2A2A2A,
    0x151515, 0x3F1515, 0x153F15, 0x3F3F15, 0x15153F, 0x3F153F, 0x153F3F, 0x3F3F3F,
};

// Polygons with up to this many sides are filled from an edge table; longer
// ones from a per-row count of crossings (same pixels, slower).
constexpr int edge_capacity = 64;

// The depth of a pixel no polygon has reached.
constexpr float depth_far = 3.0e38f;

// An inclusive box in screen coordinates.
struct Box {
    int left, top, right, bottom;
};

// What the pixel loops write through: the framebuffer, the viewport's
// origin, and where to note that a pixel was reached. A region drawn by one
// thread alone (gfx_region_*) has a target of its own.
struct Target {
    std::uint8_t* pixels;
    std::uint16_t* stamps;
    std::ptrdiff_t width;
    std::uint8_t color;
    std::uint16_t stamp;
    int origin_x;
    int origin_y;
    float* depth;
    bool* drawn;
};

Box clip_box() {
    return {state.clip_left, state.clip_top, state.clip_right, state.clip_bottom};
}

bool box_empty(const Box& b) {
    return b.left > b.right || b.top > b.bottom;
}

// Screen coordinates of a viewport point.
int screen_x(std::int16_t x) {
    return x + state.origin_x;
}
int screen_y(std::int16_t y) {
    return y + state.origin_y;
}

// The framebuffer's size changed: the frame, the default palette and the
// scratch buffers follow. The serial moves on so that the platform shows the
// new picture.
void frame_make(std::int16_t width, std::int16_t height) {
    const std::uint32_t serial = state.frame.serial;
    state = GfxState{};
    state.width = std::max<std::int16_t>(width, 0);
    state.height = std::max<std::int16_t>(height, 0);
    const std::size_t size = static_cast<std::size_t>(state.width) * state.height;
    state.pixels.assign(size, 0);
    state.clip_right = static_cast<std::int16_t>(state.width - 1);
    state.clip_bottom = static_cast<std::int16_t>(state.height - 1);
    state.frame.pixels = state.pixels.empty() ? nullptr : state.pixels.data();
    state.frame.width = state.width;
    state.frame.height = state.height;
    std::copy(std::begin(default_palette), std::end(default_palette), state.frame.palette);
    state.frame.serial = serial + 1;
    scratch = Scratch{};
    scratch.stamps.assign(size, 0);
    scratch.row_marks.assign(static_cast<std::size_t>(state.width) + 1, 0);
    scratch.depth.assign(size, depth_far);
}

// Each drawing operation opens with begin() and closes with end(), which
// moves the serial on once when any pixel was reached.
Target begin(Op op) {
    scratch.drawn = false;
    if (op == Op::flip_once && !scratch.stamps.empty()) {
        if (++scratch.stamp == 0) {  // the numbers went round: forget the old marks
            std::fill(scratch.stamps.begin(), scratch.stamps.end(), 0);
            scratch.stamp = 1;
        }
    }
    return {state.pixels.data(), scratch.stamps.data(), state.width,
            state.color,         scratch.stamp,         state.origin_x,
            state.origin_y,      scratch.depth.data(),  &scratch.drawn};
}

void end() {
    if (scratch.drawn) ++state.frame.serial;
    scratch.drawn = false;
}

// Replace or exclusive-or, as the plot action says; polygons ask for the
// overlap-safe kind.
Op current_op(bool pieces_overlap) {
    if (state.action != gfx_xor) return Op::set;
    return pieces_overlap ? Op::flip_once : Op::flip;
}

// Calls f with the operation as a compile-time constant.
template <typename F>
void with_op(Op op, F&& f) {
    switch (op) {
        case Op::set:
            f(std::integral_constant<Op, Op::set>{});
            break;
        case Op::flip:
            f(std::integral_constant<Op, Op::flip>{});
            break;
        case Op::flip_once:
            f(std::integral_constant<Op, Op::flip_once>{});
            break;
    }
}

template <Op op>
inline void plot(Target t, std::ptrdiff_t index) {
    if constexpr (op == Op::set) {
        t.pixels[index] = t.color;
    } else if constexpr (op == Op::flip) {
        t.pixels[index] ^= t.color;
    } else {
        if (t.stamps[index] != t.stamp) {
            t.stamps[index] = t.stamp;
            t.pixels[index] ^= t.color;
        }
    }
}

// Columns x0 to x1 of row y, already inside the clip box.
template <Op op>
void span(Target t, int y, int x0, int x1) {
    const std::ptrdiff_t start = y * t.width + x0;
    const std::ptrdiff_t count = x1 - x0 + 1;
    if constexpr (op == Op::set) {
        std::memset(t.pixels + start, t.color, static_cast<std::size_t>(count));
    } else {
        for (std::ptrdiff_t i = start; i < start + count; ++i)
            plot<op>(t, i);
    }
    *t.drawn = true;
}

// Columns x0 to x1 of row y, cut to the box.
template <Op op>
void span_clipped(Target t, const Box& box, int y, int x0, int x1) {
    if (y < box.top || y > box.bottom) return;
    x0 = std::max(x0, box.left);
    x1 = std::min(x1, box.right);
    if (x0 <= x1) span<op>(t, y, x0, x1);
}

// Division rounded toward minus infinity and toward plus infinity (d > 0).
std::int64_t floor_div(std::int64_t n, std::int64_t d) {
    std::int64_t q = n / d;
    if ((n % d != 0) && (n < 0)) --q;
    return q;
}
std::int64_t ceil_div(std::int64_t n, std::int64_t d) {
    return -floor_div(-n, d);
}

// The line from (x0, y0) to (x1, y1), both ends included, cut to the box.
// Along the major axis (the longer one; x on a tie) the line has one pixel
// per step k from the end with the smaller major coordinate, offset along
// the minor axis by k * minor / major rounded to the nearest, halves away
// from that end; so both directions give the same pixels. The cut is exact:
// the pixels set are those of the whole line that lie inside the box, found
// without walking the parts outside it.
template <Op op>
void line(Target t, const Box& box, int x0, int y0, int x1, int y1) {
    const bool x_major = std::abs(x1 - x0) >= std::abs(y1 - y0);
    // Major coordinate a, minor coordinate b.
    int a0 = x_major ? x0 : y0, b0 = x_major ? y0 : x0;
    int a1 = x_major ? x1 : y1, b1 = x_major ? y1 : x1;
    if (a1 < a0) {
        std::swap(a0, a1);
        std::swap(b0, b1);
    }
    const int a_low = x_major ? box.left : box.top, a_high = x_major ? box.right : box.bottom;
    const int b_low = x_major ? box.top : box.left, b_high = x_major ? box.bottom : box.right;
    const std::ptrdiff_t a_stride = x_major ? 1 : t.width;
    const std::ptrdiff_t b_stride = x_major ? t.width : 1;

    const std::int64_t major = a1 - a0;
    const std::int64_t minor = std::abs(b1 - b0);
    const int b_sign = b1 >= b0 ? 1 : -1;

    // Steps whose major coordinate is inside the box.
    std::int64_t k_low = std::max<std::int64_t>(0, a_low - a0);
    std::int64_t k_high = std::min<std::int64_t>(major, a_high - a0);
    if (k_low > k_high) return;
    // Minor offsets inside the box.
    std::int64_t q_low = b_sign > 0 ? b_low - b0 : b0 - b_high;
    std::int64_t q_high = b_sign > 0 ? b_high - b0 : b0 - b_low;
    q_low = std::max<std::int64_t>(q_low, 0);
    q_high = std::min(q_high, minor);
    if (q_low > q_high) return;
    // Step k has offset floor((2 k minor + major) / (2 major)): the steps
    // with offsets in [q_low, q_high] form one run.
    if (minor > 0) {
        if (q_low > 0) k_low = std::max(k_low, ceil_div((2 * q_low - 1) * major, 2 * minor));
        if (q_high < minor)
            k_high = std::min(k_high, ceil_div((2 * q_high + 1) * major, 2 * minor) - 1);
        if (k_low > k_high) return;
    }
    if (major == 0) {
        plot<op>(t, b0 * b_stride + a0 * a_stride);
        *t.drawn = true;
        return;
    }
    const std::int64_t two_major = 2 * major;
    const std::int64_t two_minor = 2 * minor;
    std::int64_t q = 0, error = major;  // at step 0
    if (k_low > 0) {
        const std::int64_t start = 2 * k_low * minor + major;
        q = start / two_major;
        error = start % two_major;
    }
    std::ptrdiff_t index = (b0 + b_sign * q) * b_stride + (a0 + k_low) * a_stride;
    const std::ptrdiff_t minor_step = b_sign * b_stride;
    for (std::int64_t k = k_low; k <= k_high; ++k) {
        plot<op>(t, index);
        index += a_stride;
        error += two_minor;
        if (error >= two_major) {
            error -= two_major;
            index += minor_step;
        }
    }
    *t.drawn = true;
}

// A side of a polygon while it is filled: where it crosses the current row.
// The crossing's column is x = whole + remainder / height exactly.
struct Edge {
    int y_top;           // first row that crosses the side
    int y_end;           // first row below the side
    int whole;           // crossing of the current row, rounded down
    int remainder;       // 0 to height - 1
    int step_whole;      // change per row: step_whole + step_remainder / height
    int step_remainder;  // 0 to height - 1
    int height;
};

// A row's crossing in one number: twice its column rounded down, plus one
// when it lies between columns. Sorting these orders the crossings as far as
// the pixels they bound can tell.
int crossing_key(int whole, int remainder) {
    return 2 * whole + (remainder != 0 ? 1 : 0);
}

// The side from (xa, ya) to (xb, yb), ya < yb, positioned at row y.
Edge edge_at(int xa, int ya, int xb, int yb, int y) {
    Edge e;
    e.y_top = y;
    e.y_end = yb;
    e.height = yb - ya;
    const int dx = xb - xa;
    e.step_whole = dx / e.height;
    if (e.step_whole * e.height > dx) --e.step_whole;  // rounded down, also below 0
    e.step_remainder = dx - e.step_whole * e.height;
    e.whole = xa;
    e.remainder = 0;
    if (y > ya) {  // the offset of a row far below the corner needs 64 bits
        const std::int64_t n = static_cast<std::int64_t>(y - ya) * dx;
        const std::int64_t q = floor_div(n, e.height);
        e.whole = static_cast<int>(xa + q);
        e.remainder = static_cast<int>(n - q * e.height);
    }
    return e;
}

// The pixels between consecutive pairs of sorted crossings of row y: those
// whose centres lie inside the polygon by the even-odd rule or on its sides.
template <Op op>
void fill_row(Target t, const Box& box, int y, int* keys, int count) {
    // Insertion sort: a row of a model polygon has a handful of crossings.
    for (int i = 1; i < count; ++i) {
        const int key = keys[i];
        int j = i;
        for (; j > 0 && keys[j - 1] > key; --j)
            keys[j] = keys[j - 1];
        keys[j] = key;
    }
    for (int i = 0; i + 1 < count; i += 2) {
        const int x0 = (keys[i] + 1) >> 1;  // the left crossing rounded up
        const int x1 = keys[i + 1] >> 1;    // the right crossing rounded down
        span_clipped<op>(t, box, y, x0, x1);
    }
}

// Fills the rows of a polygon of at most edge_capacity sides.
template <Op op>
void fill_from_edges(Target t, const Box& box, int count, const GfxPoint* points, int y_first,
                     int y_last) {
    Edge edges[edge_capacity];
    int edge_count = 0;
    for (int i = 0; i < count; ++i) {
        const GfxPoint& p = points[i];
        const GfxPoint& q = points[i + 1 < count ? i + 1 : 0];
        int xa = p.x + t.origin_x, ya = p.y + t.origin_y, xb = q.x + t.origin_x,
            yb = q.y + t.origin_y;
        if (ya == yb) continue;  // level sides cross no row; the outline draws them
        if (ya > yb) {
            std::swap(xa, xb);
            std::swap(ya, yb);
        }
        if (yb <= y_first || ya > y_last) continue;
        edges[edge_count++] = edge_at(xa, ya, xb, yb, std::max(ya, y_first));
    }
    int keys[edge_capacity];
    for (int y = y_first; y <= y_last; ++y) {
        int key_count = 0;
        for (int i = 0; i < edge_count; ++i) {
            Edge& e = edges[i];
            if (y < e.y_top || y >= e.y_end) continue;
            keys[key_count++] = crossing_key(e.whole, e.remainder);
            e.whole += e.step_whole;
            e.remainder += e.step_remainder;
            if (e.remainder >= e.height) {
                e.remainder -= e.height;
                ++e.whole;
            }
        }
        fill_row<op>(t, box, y, keys, key_count);
    }
}

// Fills the rows of a polygon of any number of sides without an edge table:
// per row, each crossing flips a mark at the first column that has it on its
// left, and the pixels with an odd count of crossings on their left are
// filled. This leaves out only pixels exactly on a side, which fill_row
// includes; the outline drawn after the fill sets those in both cases.
template <Op op>
void fill_from_marks(Target t, const Box& box, int count, const GfxPoint* points, int y_first,
                     int y_last) {
    std::uint8_t* marks = scratch.row_marks.data();
    for (int y = y_first; y <= y_last; ++y) {
        int low = box.right + 1, high = box.left - 1;
        for (int i = 0; i < count; ++i) {
            const GfxPoint& p = points[i];
            const GfxPoint& q = points[i + 1 < count ? i + 1 : 0];
            int xa = p.x + t.origin_x, ya = p.y + t.origin_y, xb = q.x + t.origin_x,
                yb = q.y + t.origin_y;
            if (ya > yb) {
                std::swap(xa, xb);
                std::swap(ya, yb);
            }
            if (y < ya || y >= yb) continue;
            const Edge e = edge_at(xa, ya, xb, yb, y);
            // Crossings left of the box count from its first column on.
            const int c = std::max(e.whole + 1, box.left);
            if (c > box.right) continue;
            marks[c] ^= 1;
            low = std::min(low, c);
            high = std::max(high, c);
        }
        bool odd = false;
        int run_start = 0;
        for (int c = low; c <= high; ++c) {
            if (marks[c] == 0) continue;
            marks[c] = 0;
            odd = !odd;
            if (odd)
                run_start = c;
            else
                span<op>(t, y, run_start, c - 1);
        }
        if (odd) span<op>(t, y, run_start, box.right);
    }
}

template <Op op>
void polygon_outline(Target t, const Box& box, int count, const GfxPoint* points) {
    for (int i = 0; i < count; ++i) {
        const GfxPoint& p = points[i];
        const GfxPoint& q = points[i + 1 < count ? i + 1 : 0];
        line<op>(t, box, p.x + t.origin_x, p.y + t.origin_y, q.x + t.origin_x, q.y + t.origin_y);
    }
}

template <Op op>
void polygon_fill(Target t, const Box& box, int count, const GfxPoint* points) {
    int y_min = points[0].y + t.origin_y, y_max = y_min;
    for (int i = 1; i < count; ++i) {
        y_min = std::min(y_min, points[i].y + t.origin_y);
        y_max = std::max(y_max, points[i].y + t.origin_y);
    }
    // The lowest row crosses no side in the half-open count; the outline covers it.
    const int y_first = std::max(y_min, box.top);
    const int y_last = std::min(y_max - 1, box.bottom);
    if (y_first <= y_last) {
        if (count <= edge_capacity)
            fill_from_edges<op>(t, box, count, points, y_first, y_last);
        else
            fill_from_marks<op>(t, box, count, points, y_first, y_last);
    }
    polygon_outline<op>(t, box, count, points);
}

// The inscribed ellipse of a rectangle, in doubled units from its centre:
// a pixel's offsets are X = |2 x - (left + right)| and Y likewise, the
// extreme pixels' centres lie at X = across (the width - 1) and Y = down.
struct EllipseFit {
    std::int64_t across;
    std::int64_t down;
};

// Whether the pixel at doubled offsets (X, Y) belongs to the filled ellipse:
// its centre comes within half a pixel of the ellipse through the extreme
// pixels' centres, measured along the row or along the column (so that the
// flat top and sides of a small circle keep more than one pixel).
bool ellipse_inside(const EllipseFit& e, std::int64_t x, std::int64_t y) {
    using Wide = __int128;
    const Wide a2 = static_cast<Wide>(e.across) * e.across;
    const Wide b2 = static_cast<Wide>(e.down) * e.down;
    const Wide limit = a2 * b2;
    const Wide xr = std::max<std::int64_t>(x - 1, 0), yr = std::max<std::int64_t>(y - 1, 0);
    return xr * xr * b2 + static_cast<Wide>(y) * y * a2 <= limit ||
           static_cast<Wide>(x) * x * b2 + yr * yr * a2 <= limit;
}

// Columns cut off on each side of the row at doubled offset Y (0 to down).
int ellipse_indent(const EllipseFit& e, std::int64_t y) {
    const std::int64_t parity = e.across & 1;
    std::int64_t x = e.across;
    if (e.down > 0) {
        // A close guess from the two conditions, then exact steps.
        const double a = static_cast<double>(e.across), b = static_cast<double>(e.down);
        const double dy = static_cast<double>(y),
                     dy1 = static_cast<double>(std::max<std::int64_t>(y - 1, 0));
        const double by_row = 1 + a * std::sqrt(std::max(0.0, 1 - (dy / b) * (dy / b)));
        const double by_column = a * std::sqrt(std::max(0.0, 1 - (dy1 / b) * (dy1 / b)));
        x = static_cast<std::int64_t>(std::floor(std::max(by_row, by_column)));
        x = std::clamp<std::int64_t>(x, parity, e.across);
        if ((x & 1) != parity) --x;
        if (x < parity) x = parity;
        while (x > parity && !ellipse_inside(e, x, y))
            x -= 2;
        while (x + 2 <= e.across && ellipse_inside(e, x + 2, y))
            x += 2;
    }
    return static_cast<int>((e.across - x) / 2);
}

template <Op op>
void ellipse(Target t, const Box& box, bool filled, int left, int top, int right, int bottom) {
    const EllipseFit e{right - left, bottom - top};
    const int y_first = std::max(top, box.top);
    const int y_last = std::min(bottom, box.bottom);
    for (int y = y_first; y <= y_last; ++y) {
        const std::int64_t dy = std::abs(2 * static_cast<std::int64_t>(y) - top - bottom);
        const int k = ellipse_indent(e, dy);
        if (filled || dy + 2 > e.down) {
            span_clipped<op>(t, box, y, left + k, right - k);
            continue;
        }
        // The border: pixels with a neighbour outside, which lies either
        // beside the row's ends or in the next row outwards.
        const int k_out = ellipse_indent(e, dy + 2);
        const int reach = std::max(k, k_out - 1);
        if (left + reach + 1 >= right - reach) {
            span_clipped<op>(t, box, y, left + k, right - k);
        } else {
            span_clipped<op>(t, box, y, left + k, left + reach);
            span_clipped<op>(t, box, y, right - reach, right - k);
        }
    }
}

template <Op op>
void rectangle(Target t, const Box& box, bool filled, int left, int top, int right, int bottom) {
    const int y_first = std::max(top, box.top);
    const int y_last = std::min(bottom, box.bottom);
    for (int y = y_first; y <= y_last; ++y) {
        if (filled || y == top || y == bottom) {
            span_clipped<op>(t, box, y, left, right);
        } else {
            span_clipped<op>(t, box, y, left, left);
            if (right != left) span_clipped<op>(t, box, y, right, right);
        }
    }
}

template <Op op>
void text(Target t, const Box& box, int x, int y, const char* s) {
    const int row_first = std::max(0, box.top - y);
    const int row_last = std::min(7, box.bottom - y);
    if (row_first > row_last) return;
    for (; *s != '\0'; ++s, x += 8) {
        if (x + 7 < box.left || x > box.right) continue;
        const std::uint8_t* glyph = gfx_font + static_cast<std::uint8_t>(*s) * 8;
        // Columns of the cell inside the box, as a mask of glyph bits.
        const int c0 = std::max(0, box.left - x), c1 = std::min(7, box.right - x);
        const unsigned mask = (0xFFu >> c0) & (0xFFu << (7 - c1));
        for (int r = row_first; r <= row_last; ++r) {
            const unsigned bits = glyph[r] & mask;
            if (bits == 0) continue;
            const std::ptrdiff_t row = (y + r) * t.width + x;
            for (int c = c0; c <= c1; ++c)
                if (bits & (0x80u >> c)) plot<op>(t, row + c);
            *t.drawn = true;
        }
    }
}

// The columns of row y that a convex polygon (screen coordinates) covers,
// its sides included: [*low, *high]; false when the row misses it.
bool convex_row(int count, const int* xs, const int* ys, int y, int* low, int* high) {
    int lo = 0, hi = -1;
    bool any = false;
    for (int i = 0; i < count; ++i) {
        const int j = i + 1 < count ? i + 1 : 0;
        int xa = xs[i], ya = ys[i], xb = xs[j], yb = ys[j];
        if (ya > yb) {
            std::swap(xa, xb);
            std::swap(ya, yb);
        }
        if (y < ya || y > yb) continue;
        int left, right;
        if (ya == yb) {
            left = std::min(xa, xb);
            right = std::max(xa, xb);
        } else {
            const std::int64_t n = static_cast<std::int64_t>(y - ya) * (xb - xa);
            const std::int64_t d = yb - ya;
            left = static_cast<int>(xa + ceil_div(n, d));
            right = static_cast<int>(xa + floor_div(n, d));
        }
        if (!any || left < lo) lo = left;
        if (!any || right > hi) hi = right;
        any = true;
    }
    *low = lo;
    *high = hi;
    return any && lo <= hi;
}

// One pixel of a depth-tested fill, in the target's colour.
inline void depth_plot(const Target& t, std::ptrdiff_t i, float d) {
    float& stored = t.depth[i];
    if (d < stored) {
        stored = d;
        t.pixels[i] = t.color;
        *t.drawn = true;
    }
}

inline float depth_at(const Target& t, const GfxDepthPlane& plane, int x, int y) {
    const float vx = static_cast<float>(x - t.origin_x) + 0.5f;
    const float vy = static_cast<float>(y - t.origin_y) + 0.5f;
    return std::clamp(plane.a * vx + (plane.b * vy + plane.c), plane.low, plane.high);
}

// A triangle whose bounding box [x0, x1] x [y0, y1] (already within the clip
// box) is small: every pixel of the box tested against the three sides, a
// pixel on a side included. Coordinates differ by little, so 32 bits hold
// the products.
void depth_fill_small_triangle(const Target& t, const int* xs, const int* ys, int x0, int x1,
                               int y0, int y1, const GfxDepthPlane& plane) {
    const std::ptrdiff_t width = t.width;
    for (int y = y0; y <= y1; ++y) {
        for (int x = x0; x <= x1; ++x) {
            const int e0 = (xs[1] - xs[0]) * (y - ys[0]) - (ys[1] - ys[0]) * (x - xs[0]);
            const int e1 = (xs[2] - xs[1]) * (y - ys[1]) - (ys[2] - ys[1]) * (x - xs[1]);
            const int e2 = (xs[0] - xs[2]) * (y - ys[2]) - (ys[0] - ys[2]) * (x - xs[2]);
            const bool inside = (e0 >= 0 && e1 >= 0 && e2 >= 0) || (e0 <= 0 && e1 <= 0 && e2 <= 0);
            if (inside) depth_plot(t, y * width + x, depth_at(t, plane, x, y));
        }
    }
}

// Bounding boxes up to this many pixels are tested pixel by pixel.
constexpr int small_box_pixels = 64;

// Fills a convex polygon of screen points with depth testing.
void depth_fill_convex(const Target& t, const Box& box, int count, const int* xs, const int* ys,
                       const GfxDepthPlane& plane) {
    int y_min = ys[0], y_max = ys[0], x_min = xs[0], x_max = xs[0];
    for (int i = 1; i < count; ++i) {
        y_min = std::min(y_min, ys[i]);
        y_max = std::max(y_max, ys[i]);
        x_min = std::min(x_min, xs[i]);
        x_max = std::max(x_max, xs[i]);
    }
    const std::ptrdiff_t width = t.width;
    if (x_max - x_min < 8 && y_max - y_min < 8 &&
        (x_max - x_min + 1) * (y_max - y_min + 1) <= small_box_pixels) {
        const int x0 = std::max(x_min, box.left), x1 = std::min(x_max, box.right);
        const int y0 = std::max(y_min, box.top), y1 = std::min(y_max, box.bottom);
        if (x0 > x1 || y0 > y1) return;
        if (x_min == x_max && y_min == y_max) {  // a point: its pixel
            depth_plot(t, y0 * width + x0, depth_at(t, plane, x0, y0));
            return;
        }
        // A fan of triangles covers the convex polygon, sides included.
        for (int i = 1; i + 1 < count; ++i) {
            const int tx[3] = {xs[0], xs[i], xs[i + 1]};
            const int ty[3] = {ys[0], ys[i], ys[i + 1]};
            depth_fill_small_triangle(t, tx, ty, x0, x1, y0, y1, plane);
        }
        return;
    }
    y_min = std::max(y_min, box.top);
    y_max = std::min(y_max, box.bottom);
    std::uint8_t* pixels = t.pixels;
    float* depth = t.depth;
    for (int y = y_min; y <= y_max; ++y) {
        int x0, x1;
        if (!convex_row(count, xs, ys, y, &x0, &x1)) continue;
        x0 = std::max(x0, box.left);
        x1 = std::min(x1, box.right);
        if (x0 > x1) continue;
        const float vy = static_cast<float>(y - t.origin_y) + 0.5f;
        const float row = plane.b * vy + plane.c;
        const std::ptrdiff_t base = y * width;
        for (int x = x0; x <= x1; ++x) {
            const float vx = static_cast<float>(x - t.origin_x) + 0.5f;
            const float d = std::clamp(plane.a * vx + row, plane.low, plane.high);
            const std::ptrdiff_t i = base + x;
            if (d < depth[i]) {
                depth[i] = d;
                pixels[i] = t.color;
                *t.drawn = true;
            }
        }
    }
}

// The ordered-dither thresholds of a 4 x 4 tile, by screen row and column,
// in sixteenths: neighbouring pixels get thresholds far apart, so a level
// between two shades shows as an even mix of both.
constexpr std::uint8_t dither_tile[4][4] = {
    {0, 8, 2, 10}, {12, 4, 14, 6}, {3, 11, 1, 9}, {15, 7, 13, 5}};

// Fills a convex polygon of screen points with depth testing, each pixel
// at its own level of the shade plane.
// A pixel's level and depth come from its own coordinates alone, so that
// the polygon cut to any boxes gives the same pixels.
void depth_fill_shaded(const Target& t, const Box& box, int count, const int* xs, const int* ys,
                       const GfxDepthPlane& plane, const GfxShadePlane& shade, std::uint8_t first) {
    int y_min = ys[0], y_max = ys[0];
    for (int i = 1; i < count; ++i) {
        y_min = std::min(y_min, ys[i]);
        y_max = std::max(y_max, ys[i]);
    }
    y_min = std::max(y_min, box.top);
    y_max = std::min(y_max, box.bottom);
    const std::ptrdiff_t width = t.width;
    std::uint8_t* pixels = t.pixels;
    float* depth = t.depth;
    const float top_level = static_cast<float>(std::max(shade.levels, 1) - 1);
    const float low = std::clamp(shade.low, 0.0f, top_level);
    const float high = std::clamp(shade.high, low, top_level);
    // Thresholds centred on 0 and scaled by the dither's strength.
    float offsets[4][4];
    for (int r = 0; r < 4; ++r)
        for (int c = 0; c < 4; ++c)
            offsets[r][c] =
                0.5f + shade.dither * ((static_cast<float>(dither_tile[r][c]) + 0.5f) / 16 - 0.5f);
    for (int y = y_min; y <= y_max; ++y) {
        int x0, x1;
        if (!convex_row(count, xs, ys, y, &x0, &x1)) continue;
        x0 = std::max(x0, box.left);
        x1 = std::min(x1, box.right);
        if (x0 > x1) continue;
        const float vy = static_cast<float>(y - t.origin_y) + 0.5f;
        const float row = plane.b * vy + plane.c;
        const float shade_row = shade.b * vy + shade.c;
        const float* offset = offsets[y & 3];
        const std::ptrdiff_t base = y * width;
        for (int x = x0; x <= x1; ++x) {
            const float vx = static_cast<float>(x - t.origin_x) + 0.5f;
            const float d = std::clamp(plane.a * vx + row, plane.low, plane.high);
            const std::ptrdiff_t i = base + x;
            if (!(d < depth[i])) continue;
            const float v = std::clamp(shade.a * vx + shade_row, low, high) + offset[x & 3];
            const int level = std::clamp(static_cast<int>(v), 0, static_cast<int>(top_level));
            depth[i] = d;
            pixels[i] = static_cast<std::uint8_t>(first + level);
            *t.drawn = true;
        }
    }
}

// Twice the signed area of the corner at b between the sides a-b and b-c.
std::int64_t turn(int xa, int ya, int xb, int yb, int xc, int yc) {
    return static_cast<std::int64_t>(xb - xa) * (yc - yb) -
           static_cast<std::int64_t>(yb - ya) * (xc - xb);
}

}  // namespace

const GfxState& gfx_state() {
    return state;
}

void gfx_reset() {
    state = GfxState{};
    scratch = Scratch{};
}

void gfx_init(std::int16_t width, std::int16_t height) {
    frame_make(width, height);
}

std::uint8_t gfx_pixel(int x, int y) {
    if (x < 0 || y < 0 || x >= state.width || y >= state.height) return 0;
    return state.pixels[static_cast<std::size_t>(y) * state.width + x];
}

std::int16_t gfx_set_mode(std::int16_t mode) {
    switch (mode) {
        case gfx_mode_640:
            frame_make(640, 480);
            break;
        case gfx_mode_800:
            frame_make(800, 600);
            break;
        case gfx_mode_1024:
            frame_make(1024, 768);
            break;
        case gfx_mode_text: {
            video_mode(nullptr);  // before the pixels go
            const std::uint32_t serial = state.frame.serial;
            gfx_reset();
            state.frame.serial = serial + 1;
            return 1;
        }
        default:
            return 0;
    }
    state.mode = mode;
    video_mode(&state.frame);
    return 1;
}

void gfx_set_ground(std::uint8_t under, std::uint8_t between) {
    state.frame.ground = under & 15;
    state.frame.ground_between = between & 15;
}

void gfx_remap_palette(const std::uint32_t colors[16]) {
    std::copy(colors, colors + 16, state.frame.palette);
    ++state.frame.serial;
}

void gfx_remap_palette_range(int first, int count, const std::uint32_t* colors) {
    first = std::max(first, 16);
    count = std::min(count, 256 - first);
    if (count <= 0 || colors == nullptr) return;
    std::copy(colors, colors + count, state.frame.palette + first);
    state.frame.palette_size = std::max<std::uint16_t>(state.frame.palette_size,
                                                       static_cast<std::uint16_t>(first + count));
    ++state.frame.serial;
}

void gfx_set_color(std::int16_t color) {
    state.color = static_cast<std::uint8_t>(color & 15);
}

void gfx_set_plot_action(std::int16_t action) {
    state.action = action;
}

void gfx_move_to(std::int16_t x, std::int16_t y) {
    state.pen_x = x;
    state.pen_y = y;
}

void gfx_line_to(std::int16_t x, std::int16_t y) {
    const Box box = clip_box();
    if (!box_empty(box)) {
        const Op op = current_op(false);
        const Target t = begin(op);
        with_op(op, [&](auto o) {
            line<decltype(o)::value>(t, box, screen_x(state.pen_x), screen_y(state.pen_y),
                                     screen_x(x), screen_y(y));
        });
        end();
    }
    state.pen_x = x;
    state.pen_y = y;
}

void gfx_polygon(std::int16_t control, std::int16_t count, const GfxPoint* points) {
    const Box box = clip_box();
    if (count < 3 || points == nullptr || box_empty(box)) return;
    if (control != gfx_border && control != gfx_fill) return;
    const Op op = current_op(true);
    const Target t = begin(op);
    with_op(op, [&](auto o) {
        if (control == gfx_fill)
            polygon_fill<decltype(o)::value>(t, box, count, points);
        else
            polygon_outline<decltype(o)::value>(t, box, count, points);
    });
    end();
}

namespace {

// The box of a rectangle given by two corners in either order, in screen
// coordinates.
Box screen_corners(std::int16_t x1, std::int16_t y1, std::int16_t x2, std::int16_t y2) {
    return Box{std::min(screen_x(x1), screen_x(x2)), std::min(screen_y(y1), screen_y(y2)),
               std::max(screen_x(x1), screen_x(x2)), std::max(screen_y(y1), screen_y(y2))};
}

}  // namespace

void gfx_rectangle(std::int16_t control, std::int16_t x1, std::int16_t y1, std::int16_t x2,
                   std::int16_t y2) {
    const Box box = clip_box();
    if (box_empty(box) || (control != gfx_border && control != gfx_fill)) return;
    const Box c = screen_corners(x1, y1, x2, y2);
    const Op op = current_op(false);
    const Target t = begin(op);
    with_op(op, [&](auto o) {
        rectangle<decltype(o)::value>(t, box, control == gfx_fill, c.left, c.top, c.right,
                                      c.bottom);
    });
    end();
}

void gfx_ellipse(std::int16_t control, std::int16_t x1, std::int16_t y1, std::int16_t x2,
                 std::int16_t y2) {
    const Box box = clip_box();
    if (box_empty(box) || (control != gfx_border && control != gfx_fill)) return;
    const Box c = screen_corners(x1, y1, x2, y2);
    const Op op = current_op(false);
    const Target t = begin(op);
    with_op(op, [&](auto o) {
        ellipse<decltype(o)::value>(t, box, control == gfx_fill, c.left, c.top, c.right, c.bottom);
    });
    end();
}

void gfx_set_viewport(std::int16_t x1, std::int16_t y1, std::int16_t x2, std::int16_t y2) {
    const std::int16_t left = std::min(x1, x2);
    const std::int16_t top = std::min(y1, y2);
    const std::int16_t right = std::max(x1, x2);
    const std::int16_t bottom = std::max(y1, y2);
    state.origin_x = left;
    state.origin_y = top;
    state.clip_left = std::max<std::int16_t>(left, 0);
    state.clip_top = std::max<std::int16_t>(top, 0);
    state.clip_right = std::min<std::int16_t>(right, static_cast<std::int16_t>(state.width - 1));
    state.clip_bottom = std::min<std::int16_t>(bottom, static_cast<std::int16_t>(state.height - 1));
}

void gfx_clear(std::int16_t area) {
    const Box box = area == 1 ? clip_box() : Box{0, 0, state.width - 1, state.height - 1};
    if (box_empty(box)) return;
    for (int y = box.top; y <= box.bottom; ++y) {
        std::uint8_t* row = state.pixels.data() + static_cast<std::size_t>(y) * state.width;
        std::fill(row + box.left, row + box.right + 1, std::uint8_t{0});
    }
    ++state.frame.serial;
}

void gfx_text(const char* s) {
    if (s == nullptr) return;
    const std::size_t length = std::strlen(s);
    const Box box = clip_box();
    if (!box_empty(box) && length > 0) {
        const Op op = current_op(false);
        const Target t = begin(op);
        with_op(op, [&](auto o) {
            text<decltype(o)::value>(t, box, screen_x(state.pen_x), screen_y(state.pen_y), s);
        });
        end();
    }
    // The pen is 16-bit, as its coordinates are.
    state.pen_x = static_cast<std::int16_t>(state.pen_x + 8 * static_cast<int>(length));
}

void gfx_depth_clear() {
    const Box box = clip_box();
    if (box_empty(box) || scratch.depth.empty()) return;
    for (int y = box.top; y <= box.bottom; ++y) {
        float* row = scratch.depth.data() + static_cast<std::size_t>(y) * state.width;
        std::fill(row + box.left, row + box.right + 1, depth_far);
    }
}

bool gfx_depth_nearer(GfxPoint pixel, float depth) {
    const int x = screen_x(pixel.x), y = screen_y(pixel.y);
    if (x < state.clip_left || x > state.clip_right || y < state.clip_top || y > state.clip_bottom)
        return false;
    return depth < scratch.depth[static_cast<std::size_t>(y) * state.width + x];
}

bool gfx_depth_hidden(std::int16_t count, const GfxPoint* points, float depth) {
    if (count < 1) return false;
    int x_min = points[0].x, x_max = points[0].x, y_min = points[0].y, y_max = points[0].y;
    for (int i = 1; i < count; ++i) {
        x_min = std::min<int>(x_min, points[i].x);
        x_max = std::max<int>(x_max, points[i].x);
        y_min = std::min<int>(y_min, points[i].y);
        y_max = std::max<int>(y_max, points[i].y);
    }
    if (x_max - x_min >= 8 || y_max - y_min >= 8) return false;
    const int x0 = std::max(screen_x(static_cast<std::int16_t>(x_min)), int{state.clip_left});
    const int x1 = std::min(screen_x(static_cast<std::int16_t>(x_max)), int{state.clip_right});
    const int y0 = std::max(screen_y(static_cast<std::int16_t>(y_min)), int{state.clip_top});
    const int y1 = std::min(screen_y(static_cast<std::int16_t>(y_max)), int{state.clip_bottom});
    for (int y = y0; y <= y1; ++y) {
        const float* row = scratch.depth.data() + static_cast<std::size_t>(y) * state.width;
        for (int x = x0; x <= x1; ++x)
            if (row[x] > depth) return false;
    }
    return true;
}

namespace {

// The depth-tested fill of gfx_polygon_depth into a target, cut to the box.
void depth_polygon(const Target& t, const Box& box, std::int16_t count, const GfxPoint* points,
                   const GfxDepthPlane& plane) {
    if (count < 1 || count > 16 || points == nullptr || box_empty(box)) return;
    int xs[16], ys[16];
    for (int i = 0; i < count; ++i) {
        xs[i] = points[i].x + t.origin_x;
        ys[i] = points[i].y + t.origin_y;
    }
    if (count == 4) {
        // A concave quadrilateral: its two triangles, split at the corner that
        // turns against the others.
        std::int64_t turns[4];
        int positive = 0, negative = 0;
        for (int i = 0; i < 4; ++i) {
            const int a = (i + 3) & 3, c = (i + 1) & 3;
            turns[i] = turn(xs[a], ys[a], xs[i], ys[i], xs[c], ys[c]);
            positive += turns[i] > 0;
            negative += turns[i] < 0;
        }
        if (positive > 0 && negative > 0) {
            const bool odd_one_negative = negative < positive;
            int r = 0;
            for (int i = 0; i < 4; ++i)
                if ((odd_one_negative && turns[i] < 0) || (!odd_one_negative && turns[i] > 0)) {
                    r = i;
                    break;
                }
            const int order[4] = {r, (r + 1) & 3, (r + 2) & 3, (r + 3) & 3};
            const int tx1[3] = {xs[order[0]], xs[order[1]], xs[order[2]]};
            const int ty1[3] = {ys[order[0]], ys[order[1]], ys[order[2]]};
            const int tx2[3] = {xs[order[0]], xs[order[2]], xs[order[3]]};
            const int ty2[3] = {ys[order[0]], ys[order[2]], ys[order[3]]};
            depth_fill_convex(t, box, 3, tx1, ty1, plane);
            depth_fill_convex(t, box, 3, tx2, ty2, plane);
            return;
        }
    }
    depth_fill_convex(t, box, count, xs, ys, plane);
}

// The target of a region drawn by one thread alone, noting into drawn.
Target region_target(const GfxRegion& region, std::uint8_t color, bool* drawn) {
    return {state.pixels.data(), nullptr,         state.width,          color, 0,
            region.origin_x,     region.origin_y, scratch.depth.data(), drawn};
}

Box region_box(const GfxRegion& region) {
    return {region.left, region.top, region.right, region.bottom};
}

}  // namespace

void gfx_polygon_depth(std::int16_t count, const GfxPoint* points, const GfxDepthPlane& plane,
                       std::uint8_t entry) {
    if (gfx_region_polygon_depth(gfx_region(), count, points, plane, entry)) ++state.frame.serial;
}

GfxRegion gfx_region() {
    return {state.clip_left,   state.clip_top, state.clip_right,
            state.clip_bottom, state.origin_x, state.origin_y};
}

void gfx_set_region(const GfxRegion& region) {
    state.clip_left = region.left;
    state.clip_top = region.top;
    state.clip_right = region.right;
    state.clip_bottom = region.bottom;
    state.origin_x = region.origin_x;
    state.origin_y = region.origin_y;
}

bool gfx_region_polygon(const GfxRegion& region, std::int16_t control, std::uint8_t color,
                        std::int16_t count, const GfxPoint* points) {
    const Box box = region_box(region);
    if (count < 3 || count > edge_capacity || points == nullptr || box_empty(box)) return false;
    bool drawn = false;
    const Target t = region_target(region, color, &drawn);
    if (control == gfx_fill)
        polygon_fill<Op::set>(t, box, count, points);
    else if (control == gfx_border)
        polygon_outline<Op::set>(t, box, count, points);
    return drawn;
}

bool gfx_region_pixel(const GfxRegion& region, std::uint8_t color, GfxPoint point) {
    const int x = point.x + region.origin_x, y = point.y + region.origin_y;
    if (x < region.left || x > region.right || y < region.top || y > region.bottom) return false;
    state.pixels[static_cast<std::size_t>(y) * state.width + x] = color;
    return true;
}

bool gfx_region_polygon_depth(const GfxRegion& region, std::int16_t count, const GfxPoint* points,
                              const GfxDepthPlane& plane, std::uint8_t entry) {
    if (scratch.depth.empty()) return false;
    bool drawn = false;
    depth_polygon(region_target(region, entry, &drawn), region_box(region), count, points, plane);
    return drawn;
}

void gfx_touch() {
    ++state.frame.serial;
}

void gfx_polygon_shaded(std::int16_t count, const GfxPoint* points, const GfxDepthPlane& plane,
                        const GfxShadePlane& shade, std::uint8_t first) {
    if (gfx_region_polygon_shaded(gfx_region(), count, points, plane, shade, first))
        ++state.frame.serial;
}

bool gfx_region_polygon_shaded(const GfxRegion& region, std::int16_t count, const GfxPoint* points,
                               const GfxDepthPlane& plane, const GfxShadePlane& shade,
                               std::uint8_t first) {
    const Box box = region_box(region);
    if (count < 1 || count > 16 || points == nullptr || box_empty(box) || scratch.depth.empty())
        return false;
    bool drawn = false;
    const Target t = region_target(region, first, &drawn);
    int xs[16], ys[16];
    for (int i = 0; i < count; ++i) {
        xs[i] = points[i].x + t.origin_x;
        ys[i] = points[i].y + t.origin_y;
    }
    depth_fill_shaded(t, box, count, xs, ys, plane, shade, first);
    return drawn;
}

void gfx_set_busy(bool busy) {
    state.frame.busy = busy ? 1 : 0;
}

const std::uint8_t* gfx_glyph(std::uint8_t code) {
    return gfx_font + code * 8;
}

}  // namespace vt
