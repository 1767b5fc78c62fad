// A batch of model polygons drawn on every core, in horizontal bands.
//
// The loop hands over one batch a pass: for each pane it draws into (a
// layer), its transform, its viewport, how its polygons are drawn and the
// polygons themselves in the list's order. The threads first split the
// batch into runs and make each polygon ready (corners fetched, transformed,
// clipped or, when every corner lies ahead and inside the window, only
// projected; cut to pixels; shaded), filing it under the bands of rows it
// touches. Then each band is drawn by one thread alone, its polygons in the
// list's order, every one cut to the band. A pixel thus sees the writes one
// thread makes, in the order it makes them: the painter's order and the
// depth test leave the same pixels, and the picture is the same byte for
// byte whatever the number of threads. When bands_draw returns, every thread
// is done with the batch.
//
// Usage: bands_fill to take the next polygons from the list, a BandLayer per
// pane, bands_draw; then gfx_touch when it drew.
//
// Callers: the redraw (the main pane's model) and the side pictures. Owns
// the worker threads and the batch's working memory; reads the model, the
// depth buffer and the layers; writes the pixels and depths of the layers'
// viewports only.
#pragma once

#include <cstdint>
#include <vector>

#include "display/gfx.h"
#include "geometry/view.h"
#include "model/store.h"

namespace vt {

// How a layer's polygons are drawn.
enum class BandStyle : std::uint8_t {
    outline,  // outlined in their colour
    filled,   // filled black, then outlined (the sorted order)
    points,   // one pixel at the first point of the clipped outline
    shaded,   // filled at their shade, nearest surface winning
};

struct BandLayer {
    ViewTransform view;
    GfxRegion region;  // the pane's viewport
    BandStyle style = BandStyle::outline;
    std::int16_t color = 0;  // the colour of every polygon; 0: each its own
    const Polygon* const* polygons = nullptr;
    int count = 0;
};

// Takes up to most polygons from cursor on into batch (emptied first),
// stepping stride links each time (1: every polygon); leaves cursor on the
// next one to take, null when the list has ended.
void bands_fill(const Polygon*& cursor, int most, int stride, std::vector<const Polygon*>& batch);

// Draws the layers' polygons; true when a pixel changed. Rows of bands_rows.
constexpr int bands_rows = 8;
bool bands_draw(const BandLayer* layers, int count);

// Threads drawing, the caller's included (1: the caller alone), at most
// bands_threads_most; 0 chooses as the loader does (parallel_threads).
constexpr int bands_threads_most = 16;
void bands_set_threads(int count);
int bands_threads();

// Stops the worker threads; back to the state at program start.
void bands_reset();

}  // namespace vt
