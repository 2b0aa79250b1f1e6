// SPDX-License-Identifier: GPL-2.0-or-later
// graph.cpp - one frame of the traffic graph, for both time bases.
//
//   sample buffer       one value per column, re-allocated on a width change
//   units and scale     64-bit unit conversion, the 1-2-5 full-scale rule
//   trace spans         the stepped trace as one vertical run per column,
//                       painted band by band in a frame
//   GraphDrawTrace      label text and the stepped trace
//   GraphDrawLegend     colour boxes, labels, their rectangles, underline
//   frame               GraphDraw: the rows handed in, in drawing order
#include "graph/graph.h"

#include <algorithm>
#include <cinttypes>
#include <climits>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "graph/readout.h"
#include "platform/debuglog.h"

const char* const ScaleSuffixes[27] = {
    "",    "0", "00", "K",   "0K", "00K", "M",   "0M", "00M", "G",   "0G", "00G", "T",   "0T",
    "00T", "P", "0P", "00P", "E",  "0E",  "00E", "Z",  "0Z",  "00Z", "Y",  "0Y",  "00Y",
};

namespace {

// ---------------------------------------------------------------- span buffers

void FreeBuffers(GraphRenderer* r) {
    free(r->spanTop);
    free(r->spanBottom);
    free(r->spanCovered);
    free(r->values);
    free(r->has);
    free(r->averaged);
    free(r->stackBase);
    free(r->stackSum);
    r->stackBase = r->stackSum = nullptr;
    free(r->rowsOf);
    r->rowsOf = nullptr;
    r->spanTop = r->spanBottom = nullptr;
    r->spanCovered = nullptr;
    r->values = r->averaged = nullptr;
    r->has = nullptr;
    r->sampleWidth = 0;
    r->valueWidth = 0;
}

// The span rows for a frame of the given width and the values of the rows'
// columns (valueWidth >= width), made anew only when a width changed.
int EnsureSpanBuffers(GraphRenderer* r, int width, int valueWidth) {
    if (r->spanTop && r->sampleWidth == width && r->valueWidth == valueWidth) return 1;
    FreeBuffers(r);
    size_t w = static_cast<size_t>(width);
    size_t v = static_cast<size_t>(valueWidth);
    size_t traces = kGraphMaxTraces;
    r->spanTop = static_cast<int32_t*>(malloc(w * traces * sizeof(int32_t)));
    r->spanBottom = static_cast<int32_t*>(malloc(w * traces * sizeof(int32_t)));
    r->spanCovered = static_cast<uint64_t*>(malloc(w * sizeof(uint64_t)));
    r->values = static_cast<double*>(malloc(v * sizeof(double)));
    r->averaged = static_cast<double*>(malloc(v * sizeof(double)));
    r->stackBase = static_cast<double*>(malloc(w * sizeof(double)));
    r->stackSum = static_cast<double*>(malloc(w * sizeof(double)));
    r->has = static_cast<uint8_t*>(malloc(v));
    r->rowsOf = static_cast<int32_t*>(malloc(w * sizeof(int32_t)));
    if (!r->spanTop || !r->spanBottom || !r->spanCovered || !r->values || !r->averaged || !r->has || !r->rowsOf ||
        !r->stackBase || !r->stackSum) {
        DEBUG_LOG("err,out of memory,width=%d", width);
        FreeBuffers(r);
        return 0;
    }
    r->sampleWidth = width;
    r->valueWidth = valueWidth;
    return 1;
}

// ---------------------------------------------------------------- units and scale

// The columns N sampling intervals of the style's moving average span on
// columns of columnTime: at least one, at most 1 + kGraphAverageColumnsMax.
int GraphAverageColumns(const GraphStyle* style, int64_t columnTime) {
    if (style->movingAverage <= 1) return 1;
    const long double interval = style->averageInterval > 0 ? style->averageInterval : columnTime;
    const long double span = style->movingAverage * interval / (columnTime > 0 ? columnTime : 1);
    if (span >= 1.0L + kGraphAverageColumnsMax) return 1 + kGraphAverageColumnsMax;
    const int n = static_cast<int>(span + 0.5L);
    return n < 1 ? 1 : n;
}

// A raw count (bytes or packets of one column) in the entry's unit: 64-bit,
// multiply first, then divide by the column duration, truncating. Unknown
// units (and a duration below 1, which no setting produces) plot 0.
int64_t ToUnit(uint64_t raw, int32_t unit, int64_t interval) {
    switch (unit) {
        case UnitByte:
        case UnitPacket: return static_cast<int64_t>(raw);
        case UnitBps:
            if (interval <= 0) return 0;
            return static_cast<int64_t>(raw * 8000000u) / interval;
        case UnitPps:
            if (interval <= 0) return 0;
            return static_cast<int64_t>(raw * 1000000u) / interval;
        default: return 0;
    }
}

const char* UnitWord(int32_t unit) {
    switch (unit) {
        case UnitByte: return "bytes";
        case UnitBps: return "bps";
        case UnitPacket: return "packets";
        case UnitPps: return "pps";
        default: return "";
    }
}

// The full scale F of the entry and its text. Automatic: the smallest value
// of the 1-2-5 series at or above the column maximum, by the logarithm in
// double precision (a maximum on a series value may take the next one as the
// rounding of log10 falls). Fixed: the stored scale, drawn as 1 when it is 0
// or less so that no division by zero or sign flip reaches the trace.
double ScaleOfMax(int64_t m, char* text, size_t size);

double FullScale(const uint64_t* buffer, int W, int64_t interval, const FilterEntry* entry, char* text, size_t size) {
    if (!entry->autoScale) {
        snprintf(text, size, "%" PRId64, entry->scale);
        return entry->scale > 0 ? static_cast<double>(entry->scale) : 1.0;
    }
    int64_t maxRaw = 0;
    for (int j = 0; j < W; ++j) {
        int64_t v = static_cast<int64_t>(buffer[j]);
        if (v > maxRaw) maxRaw = v;
    }
    return ScaleOfMax(ToUnit(static_cast<uint64_t>(maxRaw), entry->unit, interval), text, size);
}

// The 1-2-5 full scale at or above a maximum m, and its text ("50K").
double ScaleOfMax(int64_t m, char* text, size_t size) {
    double d = m > 0 ? static_cast<double>(m) : 1.0;
    double lg = log10(d);
    double e = floor(lg);
    double f = lg - e;
    int exponent = static_cast<int>(e);
    double scale;
    char digit;
    if (f == 0) {
        scale = pow(10.0, e);
        digit = '1';
    } else if (f <= log10(2.0)) {
        scale = 2 * pow(10.0, e);
        digit = '2';
    } else if (f <= log10(5.0)) {
        scale = 5 * pow(10.0, e);
        digit = '5';
    } else {
        scale = pow(10.0, e + 1);
        digit = '1';
        ++exponent;
    }
    // an int64 maximum stays below 10^19, so the exponent is at most 19
    snprintf(text, size, "%c%s", digit, ScaleSuffixes[exponent]);
    return scale;
}

// Row of a value: 0 on the bottom row, F on the top row, above F off the
// top. Rows beyond -1 and H are pulled in to -1 and H: they stay off the
// buffer, so the clipped joins write the same pixels, and the conversion
// to int never overflows.
int RowOf(int64_t value, double fullScale, int H) {
    double q = static_cast<double>(value) / fullScale * static_cast<double>(H - 1);
    if (q > static_cast<double>(H)) q = static_cast<double>(H);
    if (q < -1.0) q = -1.0;
    return H - 1 - static_cast<int>(q);
}

// ---------------------------------------------------------------- trace spans

// The stepped trace as it lands on the buffer. Point j (x = W - 1 - j) is
// joined to point j - 1 by a vertical run in the column of the higher of
// the two, so column x holds its own point and the runs down to whichever
// neighbour lies lower: one run from y_j to the largest of y_(j-1), y_j,
// y_(j+1). emit(x, top, bottom) gets each column's run clipped to the rows
// (top > bottom when it lies off the buffer).
//
// A column that holds traffic stands at least one row above the bottom,
// however small its value against the full scale (a packet in a column of
// days is a rate of micro-bits per second): it never looks like a column
// without any.
int CountRow(uint64_t raw, int32_t unit, int64_t interval, double fullScale, int H) {
    const int row = RowOf(ToUnit(raw, unit, interval), fullScale, H);
    const bool known = UnitWord(unit)[0] != '\0';
    return known && raw > 0 && row >= H - 1 && H > 1 ? H - 2 : row;
}

template <typename Emit>
void TraceSpans(const uint64_t* buffer, int W, int H, int32_t unit, int64_t interval, double fullScale, Emit emit) {
    if (W <= 0) return;
    int previous = 0;
    int current = CountRow(buffer[0], unit, interval, fullScale, H);
    for (int j = 0; j < W; ++j) {
        int next = j + 1 < W ? CountRow(buffer[j + 1], unit, interval, fullScale, H) : current;
        int bottom = current;
        if (j > 0 && previous > bottom) bottom = previous;
        if (next > bottom) bottom = next;
        emit(W - 1 - j, current < 0 ? 0 : current, bottom > H - 1 ? H - 1 : bottom);
        previous = current;
        current = next;
    }
}

// Paints the frame's waiting traces in their order. The buffer is walked in
// bands of rows small enough to stay in cache: a column run touches one
// cache line per row, and painting every trace over one band before moving
// to the next turns 16 passes over the whole picture into one. Within a
// band the traces come from the last to the first, and each column writes
// only the rows no later trace has taken, so every pixel gets at most one
// write however much the traces overlap, and ends in the colour of the
// last trace over it.
void PaintSpans(GraphRenderer* r, DrawSurface* surface) {
    int W = surface->width;
    int H = surface->height;
    size_t stride = static_cast<size_t>(W);
    int band = 65536 / W;
    if (band < 8) band = 8;
    if (band > 64) band = 64;  // one bit a row of the band
    uint64_t* covered = r->spanCovered;
    for (int first = 0; first < H; first += band) {
        int last = first + band - 1 < H - 1 ? first + band - 1 : H - 1;
        int any = 0;
        for (int k = r->spanCount - 1; k >= 0; --k) {
            if (r->spanLastRow[k] < first || r->spanFirstRow[k] > last) continue;
            if (!any) memset(covered, 0, stride * sizeof(uint64_t));
            any = 1;
            const int32_t* top = r->spanTop + static_cast<size_t>(k) * stride;
            const int32_t* bottom = r->spanBottom + static_cast<size_t>(k) * stride;
            uint32_t color = r->spanColor[k];
            for (int x = 0; x < W; ++x) {
                int lo = top[x] > first ? top[x] : first;
                int hi = bottom[x] < last ? bottom[x] : last;
                if (lo > hi) continue;
                int n = hi - lo + 1;
                uint64_t run = (n == 64 ? ~0ull : (1ull << n) - 1) << (lo - first);
                uint64_t fresh = run & ~covered[x];
                covered[x] |= run;
                while (fresh) {
                    int r = __builtin_ctzll(fresh);
                    uint64_t rest = ~(fresh >> r);
                    int length = rest ? __builtin_ctzll(rest) : 64 - r;
                    uint32_t* p = surface->pixels + static_cast<size_t>(first + r) * stride + x;
                    for (int y = 0; y < length; ++y, p += stride) *p = color;
                    fresh &= r + length >= 64 ? 0 : ~0ull << (r + length);
                }
            }
        }
    }
    r->spanCount = 0;
}

// The full scale and the legend label of a trace (the label goes into
// r->labels[index]).
double TraceLabel(GraphRenderer* r, const uint64_t* buffer, int W, int64_t interval, const FilterEntry* entry,
                  int index, const char* errorText) {
    char scaleText[32];
    double fullScale = FullScale(buffer, W, interval, entry, scaleText, sizeof scaleText);
    char label[kLegendLabelSize];
    if (errorText && errorText[0]) {
        snprintf(label, sizeof label, "error: %.255s", errorText);
    } else {
        snprintf(label, sizeof label, "%s %s : %.255s", scaleText, UnitWord(entry->unit), FilterShownText(entry));
    }
    if (index >= 0 && index < FilterSetMax) {
        memcpy(r->labels[index], label, strlen(label) + 1);
        memcpy(r->legendScale[index], scaleText, strlen(scaleText) + 1);
        r->legendUnit[index] = entry->unit;
        r->legendPercentile[index][0] = '\0';
    }
    return fullScale;
}

// A trace in the frame's queue from spans computed by fill(top, bottom).
template <typename Fill>
void QueueSpans(GraphRenderer* r, DrawSurface* surface, uint32_t color, Fill fill) {
    if (r->spanCount >= kGraphMaxTraces) return;
    int W = surface->width;
    size_t base = static_cast<size_t>(r->spanCount) * static_cast<size_t>(W);
    int32_t* top = r->spanTop + base;
    int32_t* bottom = r->spanBottom + base;
    int firstRow = surface->height, lastRow = -1;
    fill([&](int x, int lo, int hi) {
        top[x] = lo;
        bottom[x] = hi;
        if (lo > hi) return;
        if (lo < firstRow) firstRow = lo;
        if (hi > lastRow) lastRow = hi;
    });
    r->spanFirstRow[r->spanCount] = firstRow;
    r->spanLastRow[r->spanCount] = lastRow;
    r->spanColor[r->spanCount++] = color;
}

// GraphDrawTrace for a frame: the label at once, the trace queued for
// PaintSpans.
void QueueTrace(GraphRenderer* r, DrawSurface* surface, const uint64_t* buffer, const FilterEntry* entry, int index,
                const char* errorText, int visible, int64_t interval) {
    double fullScale = TraceLabel(r, buffer, surface->width, interval, entry, index, errorText);
    if (!visible) return;
    QueueSpans(r, surface, entry->color, [&](auto emit) {
        TraceSpans(buffer, surface->width, surface->height, entry->unit, interval, fullScale, emit);
    });
}

// ---------------------------------------------------------------- values

// The general path: a trace of plotted values (doubles, with gaps), for a
// calculation, a log scale, a moving average or a style other than the
// line. The designed trace above stays the line of plain counts.

// A value of a calculation's field with its unit: time in s, ms, us or ns
// by its size, other values with K, M, G, T below 1000 of them, three
// significant digits.
}  // namespace

void GraphFieldValueText(double v, int32_t kind, char* out, size_t size) {
    if (kind == CalcKindTime) {
        static const struct {
            double at;
            const char* unit;
        } kTime[] = {{1.0, "s"}, {1e-3, "ms"}, {1e-6, "\xc2\xb5s"}, {1e-9, "ns"}};
        for (const auto& t : kTime) {
            if (fabs(v) >= t.at || t.at == 1e-9) {
                snprintf(out, size, "%.3g %s", v / t.at, t.unit);
                return;
            }
        }
    }
    static const char kPrefixes[] = " KMGTPE";
    int k = 0;
    while (fabs(v) >= 999.5 && k < 6) {
        v /= 1000.0;
        ++k;
    }
    if (k == 0) {
        snprintf(out, size, "%.3g", v);
    } else {
        snprintf(out, size, "%.3g%c", v, kPrefixes[k]);
    }
}

namespace {

// The row's plotted values per column into r->values / r->has.
void RowValues(GraphRenderer* r, const GraphRow* row, int W, int64_t interval) {
    const FilterEntry* e = &row->entry;
    if (e->calc == CalcNone) {
        const uint64_t* counts = e->unit == UnitPacket || e->unit == UnitPps ? row->packets : row->bytes;
        for (int j = 0; j < W; ++j) {
            r->values[j] = static_cast<double>(ToUnit(counts[j], e->unit, interval));
            r->has[j] = 1;
        }
        return;
    }
    for (int j = 0; j < W; ++j) {
        long double v;
        r->has[j] = static_cast<uint8_t>(CalcValue(&row->calc[j], e->calc, &v));
        r->values[j] = r->has[j] ? CalcPlotted(v, row->calcKind) : 0.0;
    }
}

// The columns of the rows that hold real intervals: those counted (below
// rows->known) that do not lie wholly before the axis starts (before the
// first packet nothing was there to count).
int RealColumns(const GraphView* view, const GraphRows* rows) {
    int limit = rows->known < rows->width ? rows->known : rows->width;
    if (!view->timeKnown) return limit;
    const int64_t c = view->columnTime > 0 ? view->columnTime : 1;
    int64_t first = view->axisStart / c - (view->axisStart % c < 0 ? 1 : 0);  // the column holding axisStart
    int64_t newest = GraphViewColumnStart(view, 0) / c;
    int64_t reach = newest - first + 1;  // columns from the newest back to it
    if (reach < 0) reach = 0;
    return reach < limit ? static_cast<int>(reach) : limit;
}

// Each of the view's columns 0..W-1 becomes the mean of its value and of
// the n - 1 older columns' (past the view too), over those that hold a
// real interval and a value. A column whose window holds none has no value
// (a gap) for a calculation and 0 for counts.
void MovingAverage(GraphRenderer* r, const GraphView* view, const GraphRows* rows, int W, int n, int counts) {
    const int real = RealColumns(view, rows);
    const int total = rows->width;
    auto taken = [&](int j) { return j < real && r->has[j]; };
    double sum = 0;
    int have = 0;
    // from the oldest column to the newest, a window sliding over j .. j+n-1
    for (int j = total - 1; j >= 0; --j) {
        if (taken(j)) {
            sum += r->values[j];
            ++have;
        }
        int leaving = j + n;
        if (leaving < total && taken(leaving)) {
            sum -= r->values[leaving];
            --have;
        }
        if (j < W) {
            r->averaged[j] = have ? sum / have : 0.0;
            r->rowsOf[j] = have > 0 || counts;  // whether it has a value, until the copy below
        }
    }
    for (int j = 0; j < W; ++j) {
        r->values[j] = r->averaged[j];
        r->has[j] = static_cast<uint8_t>(r->rowsOf[j]);
    }
}

// The full scale of the values and its text with the row's unit word
// ("50K bps", "20 ms").
double ValuesScale(const GraphRenderer* r, const GraphRow* row, int W, char* text, size_t size) {
    const FilterEntry* e = &row->entry;
    if (!e->autoScale) {
        snprintf(text, size, "%" PRId64 "%s%s", e->scale, e->calc == CalcNone && UnitWord(e->unit)[0] ? " " : "",
                 e->calc == CalcNone ? UnitWord(e->unit) : "");
        return e->scale > 0 ? static_cast<double>(e->scale) : 1.0;
    }
    double m = 0;
    for (int j = 0; j < W; ++j) {
        if (r->has[j] && r->values[j] > m) m = r->values[j];
    }
    if (e->calc == CalcNone) {
        char digits[32];
        double scale = ScaleOfMax(static_cast<int64_t>(ceil(m)), digits, sizeof digits);
        snprintf(text, size, "%s %s", digits, UnitWord(e->unit));
        return scale;
    }
    if (m <= 0) m = 1e-300;
    double lg = floor(log10(m));
    double base = pow(10.0, lg);
    double f = m / base;
    double scale = (f <= 1.0 ? 1.0 : f <= 2.0 ? 2.0 : f <= 5.0 ? 5.0 : 10.0) * base;
    if (m == 1e-300) scale = 1.0;
    GraphFieldValueText(scale, row->calcKind, text, size);
    return scale;
}

// Row of a plotted value, linear or logarithmic (five decades under the
// full scale; zero and below on the bottom row), pulled into -1 .. H as
// RowOf does.
int RowOfValue(double v, double fullScale, int H, int logScale) {
    double q;
    if (logScale) {
        double lo = fullScale / 1e5;
        q = v <= lo ? 0.0 : (log10(v) - log10(lo)) / (log10(fullScale) - log10(lo));
    } else {
        q = v / fullScale;
    }
    q *= static_cast<double>(H - 1);
    if (q > static_cast<double>(H)) q = static_cast<double>(H);
    if (q < -1.0) q = -1.0;
    return H - 1 - static_cast<int>(q);
}

// The columns' runs of a trace of values in a style. rows[j] is column j's
// row, or INT32_MIN for no value. emit(x, top, bottom) as TraceSpans.
template <typename Emit>
void ValueSpans(const int32_t* rows, int W, int H, int32_t style, Emit emit) {
    const int32_t none = INT32_MIN;
    for (int j = 0; j < W; ++j) {
        int x = W - 1 - j;
        int y = rows[j];
        if (y == none) {
            emit(x, 1, 0);
            continue;
        }
        int top = y, bottom = y;
        switch (style) {
            case StyleImpulse:
            case StyleBar: bottom = H - 1; break;
            case StyleDots: bottom = y + 1; break;
            case StyleStep:
                // the join to the older point stands in this (the newer) column
                if (j + 1 < W && rows[j + 1] != none) {
                    top = y < rows[j + 1] ? y : rows[j + 1];
                    bottom = y > rows[j + 1] ? y : rows[j + 1];
                }
                break;
            default: {
                // the designed joins: each in the column of the higher point
                int older = j + 1 < W ? rows[j + 1] : none;
                int newer = j > 0 ? rows[j - 1] : none;
                if (newer != none && newer > bottom) bottom = newer;
                if (older != none && older > bottom) bottom = older;
                break;
            }
        }
        if (top > bottom) std::swap(top, bottom);
        emit(x, top < 0 ? 0 : top, bottom > H - 1 ? H - 1 : bottom);
    }
}

// The general trace of a row and its legend label.
// A row's plotted values of the view's columns into r->values / r->has:
// its values, averaged when the style says so.
void PlottedValues(GraphRenderer* r, const GraphStyle* style, const GraphView* view, const GraphRows* rows,
                   const GraphRow* row, int W) {
    const int64_t interval = view->columnTime;
    if (style->movingAverage > 1) {
        RowValues(r, row, rows->width, interval);
        MovingAverage(r, view, rows, W, GraphAverageColumns(style, interval), row->entry.calc == CalcNone);
    } else {
        RowValues(r, row, W, interval);
    }
}

// 1 for a row drawn in the stack of its unit: stacked, counted, present
// and shown.
int Stacked(const GraphRow* row) {
    return row->entry.style == StyleStacked && row->entry.calc == CalcNone && row->present && row->visible &&
           !row->message[0];
}

// A stacked row (rows->filter[index]): r->stackBase gets the stacked rows
// before it of its unit, r->stackSum the whole stack of that unit; r->values
// ends with the row's own values.
void StackOf(GraphRenderer* r, const GraphStyle* style, const GraphView* view, const GraphRows* rows, int index,
             int W) {
    const int32_t unit = rows->filter[index].entry.unit;
    for (int j = 0; j < W; ++j) r->stackBase[j] = r->stackSum[j] = 0.0;
    for (int k = 0; k < rows->count; ++k) {
        const GraphRow* other = &rows->filter[k];
        if (k == index || !Stacked(other) || other->entry.unit != unit) continue;
        PlottedValues(r, style, view, rows, other, W);
        for (int j = 0; j < W; ++j) {
            r->stackSum[j] += r->values[j];
            if (k < index) r->stackBase[j] += r->values[j];
        }
    }
    PlottedValues(r, style, view, rows, &rows->filter[index], W);
    for (int j = 0; j < W; ++j) r->stackSum[j] += r->values[j];
}

void QueueValueTrace(GraphRenderer* r, DrawSurface* surface, const GraphStyle* style, const GraphView* view,
                     const GraphRows* rows, const GraphRow* row, int index) {
    const int W = surface->width, H = surface->height;
    const FilterEntry* e = &row->entry;
    const int stacked = index >= 0 && index < rows->count && row == &rows->filter[index] && Stacked(row);
    // the percentile of the intervals' own values, before any average
    double percentile = 0;
    int hasPercentile = 0;
    if (e->percentile && !row->message[0] && !(row->refused & RefusedFilter)) {
        RowValues(r, row, W, view->columnTime);
        const int real = RealColumns(view, rows);
        hasPercentile = GraphPercentile95(r->values, r->has, real < W ? real : W, r->averaged, &percentile);
    }
    if (index >= 0 && index < FilterSetMax) {
        r->legendPercentile[index][0] = '\0';
        if (hasPercentile && e->calc != CalcNone) {
            GraphFieldValueText(percentile, row->calcKind, r->legendPercentile[index],
                                sizeof r->legendPercentile[index]);
        } else if (hasPercentile) {
            GraphReadoutValueText(static_cast<int64_t>(std::llround(percentile)), e->unit, r->legendPercentile[index],
                                  sizeof r->legendPercentile[index]);
        }
    }
    char scaleText[64];
    double fullScale;
    if (stacked) {
        // one scale for the whole stack: that of its highest column
        StackOf(r, style, view, rows, index, W);
        for (int j = 0; j < W; ++j) std::swap(r->values[j], r->stackSum[j]);
        for (int j = 0; j < W; ++j) r->has[j] = 1;
        fullScale = ValuesScale(r, row, W, scaleText, sizeof scaleText);
        for (int j = 0; j < W; ++j) std::swap(r->values[j], r->stackSum[j]);
    } else {
        PlottedValues(r, style, view, rows, row, W);
        fullScale = ValuesScale(r, row, W, scaleText, sizeof scaleText);
    }
    char label[kLegendLabelSize];
    if (row->message[0]) {
        snprintf(label, sizeof label, "error: %.255s", row->message);
    } else if (e->calc != CalcNone) {
        snprintf(label, sizeof label, "%s %.127s%s%.255s : %s", FilterCalcKeyword(e->calc), e->calcField,
                 e->filterText[0] ? " of " : "", e->filterText, scaleText);
    } else {
        snprintf(label, sizeof label, "%s : %.255s", scaleText, FilterShownText(e));
    }
    if (index >= 0 && index < FilterSetMax) {
        memcpy(r->labels[index], label, strlen(label) + 1);
        snprintf(r->legendScale[index], sizeof r->legendScale[index], "%s", scaleText);
        r->legendUnit[index] = -1;  // the unit is in the scale's text
    }
    if (!row->visible) return;
    if (hasPercentile) {
        // dotted across the graph, two pixels on, two off
        const int y = RowOfValue(percentile, fullScale, H, style->logScale);
        if (y >= 0 && y < H) {
            QueueSpans(r, surface, e->color, [&](auto emit) {
                for (int x = 0; x < W; ++x) emit(x, y, x % 4 < 2 ? y : y - 1);
            });
        }
    }
    if (stacked) {
        // a band from what it stands on up to its own top, in its colour
        QueueSpans(r, surface, e->color, [&](auto emit) {
            for (int j = 0; j < W; ++j) {
                const int top = RowOfValue(r->stackBase[j] + r->values[j], fullScale, H, style->logScale);
                int bottom = RowOfValue(r->stackBase[j], fullScale, H, style->logScale);
                if (r->stackBase[j] > 0) --bottom;        // the row below is the band it stands on
                if (r->values[j] <= 0) bottom = top - 1;  // nothing of it in this column
                emit(W - 1 - j, top < 0 ? 0 : top, bottom > H - 1 ? H - 1 : bottom);
            }
        });
        return;
    }
    int32_t* rowOf = r->rowsOf;
    for (int j = 0; j < W; ++j) {
        rowOf[j] = r->has[j] ? RowOfValue(r->values[j], fullScale, H, style->logScale) : INT32_MIN;
    }
    if (e->style == StyleBar) {
        // a dimmed fill under the points in the full colour
        uint32_t dim = (e->color >> 1) & 0x7f7f7f;
        QueueSpans(r, surface, dim, [&](auto emit) { ValueSpans(rowOf, W, H, StyleBar, emit); });
        QueueSpans(r, surface, e->color, [&](auto emit) { ValueSpans(rowOf, W, H, StyleDots, emit); });
        return;
    }
    QueueSpans(r, surface, e->color, [&](auto emit) { ValueSpans(rowOf, W, H, e->style, emit); });
}

// 1 when a row needs the general path.
int GeneralPath(const GraphStyle* style, const GraphRow* row) {
    return row->entry.calc != CalcNone || row->entry.style != StyleLine || row->entry.percentile || style->logScale ||
           style->movingAverage > 1;
}

// ---------------------------------------------------------------- frame

// A row's counts as its trace plots them: packets for the packet units,
// bytes otherwise.
const uint64_t* RowCounts(const GraphRow* row) {
    return row->entry.unit == UnitPacket || row->entry.unit == UnitPps ? row->packets : row->bytes;
}

void DrawRow(GraphRenderer* r, DrawSurface* surface, const GraphStyle* style, const GraphView* view,
             const GraphRows* rows, int i) {
    const GraphRow* row = &rows->filter[i];
    if (!row->present) return;
    if (GeneralPath(style, row)) {
        QueueValueTrace(r, surface, style, view, rows, row, i);
        return;
    }
    QueueTrace(r, surface, RowCounts(row), &row->entry, i, row->message, row->visible, view->columnTime);
}

// The axis labels over the painted traces, the top ones clear of the
// legend's first line (its text is label 0, right of x = 20).
void DrawAxisLabels(const GraphRenderer* r, DrawSurface* surface, const GraphStyle* style, const GraphView* view) {
    const DrawText* text = surface->text;
    int width = 0, height = 0;
    if (text && text->measure) text->measure(text->context, surface, r->labels[0], &width, &height);
    GraphDrawAxisLabels(surface, style, view, 20 + width + 8);
}

// The trace of all traffic alone; its legend row gets a rectangle of its
// own so the window's rectangles stay as they were.
void DrawAll(GraphRenderer* r, DrawSurface* surface, const GraphStyle* style, const GraphView* view,
             const GraphRows* rows) {
    static const int kVisible[1] = {1};
    const GraphRow* all = &rows->all;
    if (GeneralPath(style, all)) {
        QueueValueTrace(r, surface, style, view, rows, all, 0);
    } else {
        QueueTrace(r, surface, all->bytes, &all->entry, 0, all->message, 1, view->columnTime);
    }
    PaintSpans(r, surface);
    DrawAxisLabels(r, surface, style, view);
    r->frame.allTraffic = 1;
    GraphDrawLegend(r, surface, &all->entry, 1, -1, &r->frame.allRect, kVisible);
}

}  // namespace

// ---------------------------------------------------------------- operations

void GraphRendererFree(GraphRenderer* renderer) { FreeBuffers(renderer); }

void GraphViewAverageLead(GraphView* view, const GraphStyle* style) {
    view->before = GraphAverageColumns(style, view->columnTime) - 1;
}

int64_t GraphToUnit(uint64_t raw, int32_t unit, int64_t interval) { return ToUnit(raw, unit, interval); }

int GraphPercentile95(const double* values, const uint8_t* has, int n, double* scratch, double* out) {
    int m = 0;
    for (int j = 0; j < n; ++j) {
        if (!has || has[j]) scratch[m++] = values[j];
    }
    if (m == 0) return 0;
    // nearest rank: the ceil(0.95 m)-th smallest, in whole numbers (95 m / 100 rounded up)
    const int rank = static_cast<int>((95LL * m + 99) / 100);
    std::nth_element(scratch, scratch + rank - 1, scratch + m);
    *out = scratch[rank - 1];
    return 1;
}

const char* GraphUnitWord(int32_t unit) { return UnitWord(unit); }

void GraphDrawTrace(GraphRenderer* r, DrawSurface* surface, const uint64_t* buffer, int W, int64_t interval,
                    const FilterEntry* entry, int index, const char* errorText, int visible) {
    double fullScale = TraceLabel(r, buffer, W, interval, entry, index, errorText);
    if (!visible || !surface->pixels) return;
    uint32_t color = entry->color;
    TraceSpans(buffer, W, surface->height, entry->unit, interval, fullScale, [&](int x, int lo, int hi) {
        if (lo <= hi) DrawSurfaceLine(surface, color, x, lo, x, hi);
    });
}

void GraphDrawLegend(const GraphRenderer* r, DrawSurface* surface, const FilterEntry* entries, int count, int selected,
                     LegendRect* legendRects, const int* filterVisible) {
    if (count > FilterSetMax) count = FilterSetMax;
    const DrawText* text = surface->text;
    for (int i = 0; i < count; ++i) {
        uint32_t color = entries[i].color;
        int top = 6 + 16 * i;
        int bottom = 14 + 16 * i;
        if (!filterVisible || filterVisible[i]) {
            for (int y = top; y <= bottom; ++y) {
                for (int x = 6; x <= 14; ++x) DrawSurfacePixelAt(surface, x, y) = color;
            }
        } else {
            DrawSurfaceLine(surface, color, 6, top, 6, bottom);
            DrawSurfaceLine(surface, color, 14, top, 14, bottom);
            DrawSurfaceLine(surface, color, 6, top, 14, top);
            DrawSurfaceLine(surface, color, 6, bottom, 14, bottom);
        }
        LegendRect* rect = &legendRects[i];
        rect->left = 20;
        rect->top = 4 + 16 * i;
        int width = 0;
        int height = 0;
        if (text && text->measure) text->measure(text->context, surface, r->labels[i], &width, &height);
        rect->right = rect->left + width;
        rect->bottom = rect->top + height;
        if (text && text->draw) text->draw(text->context, surface, rect->left, rect->top, color, r->labels[i]);
        if (i == selected) DrawSurfaceLine(surface, color, rect->left, rect->bottom, rect->right, rect->bottom);
    }
}

// The rows' notice on the line under the legend's `lines` rows.
static void DrawNotice(GraphRenderer* r, DrawSurface* surface, const GraphStyle* style, const GraphRows* rows,
                       int lines) {
    const DrawText* text = surface->text;
    LegendRect* rect = &r->frame.noticeRect;
    rect->left = 20;
    rect->top = 4 + 16 * lines;
    int width = 0, height = 0;
    if (text && text->measure) text->measure(text->context, surface, rows->notice, &width, &height);
    rect->right = rect->left + width;
    rect->bottom = rect->top + height;
    if (text && text->draw) text->draw(text->context, surface, rect->left, rect->top, style->warnColor, rows->notice);
    r->frame.hasNotice = 1;
    snprintf(r->frame.noticeTip, sizeof r->frame.noticeTip, "%s", rows->noticeTip);
}

int GraphDraw(GraphRenderer* r, DrawSurface* surface, const GraphStyle* style, const GraphView* view,
              const GraphRows* rows) {
    if (!surface || !surface->pixels || surface->width <= 0 || surface->height <= 0) return 0;
    const DrawText* text = surface->text;
    if (text && text->begin) text->begin(text->context, surface);

    int result = 0;
    int W = surface->width;
    DrawSurfaceFill(surface, style->backColor);
    GraphDrawAxisGrid(surface, style, view);
    memset(&r->frame, 0, sizeof r->frame);
    if (rows->width >= W && rows->storage && EnsureSpanBuffers(r, W, rows->width)) {
        r->frame.width = W;
        if (rows->allOnly) {
            DrawAll(r, surface, style, view, rows);
        } else {
            int count = rows->count;
            int selected = rows->selected >= 0 && rows->selected < count ? rows->selected : -1;
            // last to first, so that lower-numbered filters lie on top; the
            // selected one last of all
            for (int i = count - 1; i >= 0; --i) {
                if (i != selected) DrawRow(r, surface, style, view, rows, i);
            }
            if (selected >= 0) DrawRow(r, surface, style, view, rows, selected);
            PaintSpans(r, surface);
            DrawAxisLabels(r, surface, style, view);
            int visible[FilterSetMax];
            FilterEntry entries[FilterSetMax];
            for (int i = 0; i < count; ++i) {
                entries[i] = rows->filter[i].entry;
                visible[i] = rows->filter[i].visible;
            }
            GraphDrawLegend(r, surface, entries, count, selected, r->legendRects, visible);
        }
        if (rows->notice[0]) DrawNotice(r, surface, style, rows, rows->allOnly ? 1 : rows->count);
        r->frame.drawn = 1;
        result = 1;
    } else {
        GraphDrawAxisLabels(surface, style, view, -1);
    }

    if (text && text->end) text->end(text->context, surface);
    return result;
}

int GraphLegendTip(const GraphRenderer* r, int index, char* out, size_t size) {
    if (index < 0 || index >= FilterSetMax || !r->labels[index][0] || size == 0) return 0;
    static const char kError[] = "error: ";
    if (strncmp(r->labels[index], kError, sizeof kError - 1) == 0) {
        snprintf(out, size, "%s", r->labels[index] + sizeof kError - 1);
        return 1;
    }
    const char* unit = UnitWord(r->legendUnit[index]);
    snprintf(out, size, "full scale: %s%s%s, top of the graph", r->legendScale[index], unit[0] ? " " : "", unit);
    if (r->legendPercentile[index][0]) {
        const size_t used = strlen(out);
        if (used < size) snprintf(out + used, size - used, "\n95th percentile: %s", r->legendPercentile[index]);
    }
    return 1;
}
