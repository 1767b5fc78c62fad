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
// The runs and the bands are taken one at a time by whichever thread is
// free, the caller's among them, so a worker the system keeps waiting holds
// up at most the piece it took. A vertex record is projected once under a
// transform and kept, by each thread, for the faces around it that follow;
// bands_new_picture forgets every projection.
//
// Usage: a BandLayer per pane, bands_take to give it the next polygons of
// the list, bands_draw; then gfx_touch when it drew.
//
// Callers: the redraw (the main pane's model) and the side pictures. Owns
// the worker threads and the batch's working memory; reads the model, the
// depth buffer and the layers; writes the pixels and depths of the layers'
// viewports only.
#pragma once

#include <cstdint>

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
    // The polygons: count of them by number from first on, every stride-th.
    std::int32_t first = 0;
    std::int32_t stride = 1;
    int count = 0;
};

// The layer's polygons from cursor on, at most most of them, every stride-th
// of the list; cursor moves on past them (to polygon_count at the end).
void bands_take(BandLayer& layer, std::int32_t& cursor, int most, std::int32_t stride);

// Draws the layers' polygons; true when a pixel changed. Rows of bands_rows.
constexpr int bands_rows = 8;
bool bands_draw(const BandLayer* layers, int count);

// The model or the framebuffer may have changed since the last batch: no
// corner projected before serves again. Called when a picture begins.
void bands_new_picture();

// Threads drawing, the caller's included (1: the caller alone), at most
// bands_threads_most; 0 chooses: VARNETIDE_THREADS as the loader reads it,
// else the cores the machine has free (the caller alone below two).
constexpr int bands_threads_most = 16;
void bands_set_threads(int count);
int bands_threads();
// The threads 0 would choose now.
int bands_default_threads();

// Stops the worker threads; back to the state at program start.
void bands_reset();

}  // namespace vt
