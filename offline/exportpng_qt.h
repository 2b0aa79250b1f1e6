// SPDX-License-Identifier: GPL-2.0-or-later
// exportpng_qt.h - the export's picture as a PNG file, for the command
// line's --export-png and the window's File > Export PNG...
#pragma once

#include "offline/export.h"

// The fitted graph of the whole file with the Qt text backend, saved as PNG
// (width x height). Returns 1, or 0 with a reason in err. A
// QGuiApplication must exist.
int OfflineExportSavePng(const OfflineExport* ex, const char* path, int width, int height, char* err);

// The same picture in format (OfflinePictureFormat): PNG, or SVG or PDF with
// the text kept as text (graph/surfacefile_qt.h).
int OfflineExportSavePicture(const OfflineExport* ex, const char* path, int format, int width, int height, char* err);
