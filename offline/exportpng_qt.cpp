// SPDX-License-Identifier: GPL-2.0-or-later
// exportpng_qt.cpp - the export's picture through QImage.
#include "offline/exportpng_qt.h"

#include "graph/drawsurface.h"
#include "graph/drawtext_qt.h"
#include "graph/surfacefile_qt.h"

int OfflineExportSavePng(const OfflineExport* ex, const char* path, int width, int height, char* err) {
    DrawSurfaceSetDefaultText(DrawTextQt());
    DrawSurface surface;
    if (!DrawSurfaceCreate(&surface, width, height)) {
        ErrorSet(err, "cannot make a picture of %dx%d pixels", width, height);
        return 0;
    }
    OfflineExportRender(ex, &surface);
    int ok = SurfaceSavePng(&surface, path, err);
    DrawSurfaceRelease(&surface);
    return ok;
}

static void RenderExport(DrawSurface* surface, void* context) {
    OfflineExportRender(static_cast<const OfflineExport*>(context), surface);
}

int OfflineExportSavePicture(const OfflineExport* ex, const char* path, int format, int width, int height, char* err) {
    if (format == PicturePng) return OfflineExportSavePng(ex, path, width, height, err);
    return SurfaceSaveVector(width, height, RenderExport, const_cast<OfflineExport*>(ex),
                             format == PicturePdf ? SurfacePdf : SurfaceSvg, path, err);
}
