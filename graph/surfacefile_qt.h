// SPDX-License-Identifier: GPL-2.0-or-later
// surfacefile_qt.h - a drawing surface as a picture file: encoded as PNG
// through QImage and written whole or not at all. Needs a QGuiApplication;
// UI thread.
#pragma once

#include <cstddef>
#include <cstdint>

#include "graph/drawsurface.h"
#include "platform/error.h"

// Writes width x height pixels (0x00RRGGBB, top row first) as a PNG to path,
// replacing it whole (written beside it, then renamed). Returns 1, or 0 with
// a reason in err; a failed write leaves no new file.
int SurfacePixelsSavePng(const uint32_t* pixels, int width, int height, const char* path, char* err);

// The same for a surface.
int SurfaceSavePng(const DrawSurface* surface, const char* path, char* err);

// The formats a picture keeps its text as text in.
enum SurfaceVectorFormat { SurfaceSvg = 0, SurfacePdf = 1 };

// A picture of width x height whose text stays text: draw(surface, context)
// renders into a surface whose text is recorded rather than painted
// (measured as the Qt text measures it); the file gets the pixels as an
// image and every text over it as text in the same font, colour and place
// (SVG through QSvgGenerator, PDF through QPdfWriter, a page of width x
// height points). Written whole or not at all. Returns 1, or 0 with a
// reason in err.
int SurfaceSaveVector(int width, int height, void (*draw)(DrawSurface* surface, void* context), void* context,
                      int format, const char* path, char* err);
