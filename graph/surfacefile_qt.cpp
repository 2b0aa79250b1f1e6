// SPDX-License-Identifier: GPL-2.0-or-later
// surfacefile_qt.cpp - PNG files of the graph.
#include "graph/surfacefile_qt.h"

#include <QBuffer>
#include <QByteArray>
#include <QImage>
#include <QPageSize>
#include <QPainter>
#include <QPdfWriter>
#include <QSvgGenerator>
#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

#include "graph/drawtext_qt.h"
#include "platform/platform.h"

namespace {

// A text the frame drew, kept to be written as text.
struct KeptText {
    int x, y;
    uint32_t color;
    std::string text;
};

void Keep(void* context, DrawSurface*, int x, int y, uint32_t color, const char* text) {
    if (text && text[0]) static_cast<std::vector<KeptText>*>(context)->push_back({x, y, color, text});
}

void MeasureAsQt(void*, DrawSurface* surface, const char* text, int* width, int* height) {
    const DrawText* qt = DrawTextQt();
    qt->measure(qt->context, surface, text, width, height);
}

}  // namespace

int SurfacePixelsSavePng(const uint32_t* pixels, int width, int height, const char* path, char* err) {
    if (!pixels || width <= 0 || height <= 0) {
        ErrorSet(err, "there is no picture to save");
        return 0;
    }
    const QImage image(reinterpret_cast<const uchar*>(pixels), width, height, static_cast<qsizetype>(width) * 4,
                       QImage::Format_RGB32);
    QByteArray bytes;
    QBuffer buffer(&bytes);
    buffer.open(QIODevice::WriteOnly);
    if (!image.save(&buffer, "PNG")) {
        ErrorSet(err, "cannot encode the picture as PNG");
        return 0;
    }
    char reason[kErrorLen];
    if (!FileWriteAtomic(path, bytes.constData(), static_cast<size_t>(bytes.size()), reason)) {
        ErrorSet(err, "cannot write %s%s%s", path, reason[0] ? ": " : "", reason);
        return 0;
    }
    return 1;
}

int SurfaceSavePng(const DrawSurface* surface, const char* path, char* err) {
    return SurfacePixelsSavePng(surface->pixels, surface->width, surface->height, path, err);
}

int SurfaceSaveVector(int width, int height, void (*draw)(DrawSurface* surface, void* context), void* context,
                      int format, const char* path, char* err) {
    DrawSurface surface;
    if (!DrawSurfaceCreate(&surface, width, height)) {
        ErrorSet(err, "cannot make a picture of %dx%d pixels", width, height);
        return 0;
    }
    std::vector<KeptText> texts;
    const DrawText recording = {&texts, Keep, MeasureAsQt, nullptr, nullptr};
    surface.text = &recording;
    draw(&surface, context);
    const QImage image = QImage(reinterpret_cast<const uchar*>(surface.pixels), width, height,
                                static_cast<qsizetype>(width) * 4, QImage::Format_RGB32)
                             .copy();
    DrawSurfaceRelease(&surface);

    QByteArray bytes;
    QBuffer buffer(&bytes);
    buffer.open(QIODevice::WriteOnly);
    QSvgGenerator svg;
    QPdfWriter* pdf = nullptr;
    QPainter painter;
    bool begun = false;
    if (format == SurfacePdf) {
        pdf = new QPdfWriter(&buffer);
        pdf->setResolution(72);  // a pixel is a point
        pdf->setPageSize(QPageSize(QSizeF(width, height), QPageSize::Point, QString(), QPageSize::ExactMatch));
        pdf->setPageMargins(QMarginsF(0, 0, 0, 0));
        pdf->setCreator(QStringLiteral("lumo"));
        begun = painter.begin(pdf);
    } else {
        svg.setOutputDevice(&buffer);
        svg.setSize(QSize(width, height));
        svg.setViewBox(QRect(0, 0, width, height));
        svg.setTitle(QStringLiteral("lumo graph"));
        begun = painter.begin(&svg);
    }
    if (!begun) {
        delete pdf;
        ErrorSet(err, "cannot draw the %s", format == SurfacePdf ? "PDF" : "SVG");
        return 0;
    }
    painter.drawImage(QRect(0, 0, width, height), image);
    painter.setFont(DrawTextQtFont());
    const int ascent = QFontMetrics(DrawTextQtFont()).ascent();
    for (const KeptText& t : texts) {
        painter.setPen(QColor::fromRgb(t.color & 0xffffff));
        painter.drawText(QPointF(t.x, t.y + ascent), QString::fromUtf8(t.text.c_str()));
    }
    painter.end();
    delete pdf;
    buffer.close();
    char reason[kErrorLen];
    if (!FileWriteAtomic(path, bytes.constData(), static_cast<size_t>(bytes.size()), reason)) {
        ErrorSet(err, "cannot write %s%s%s", path, reason[0] ? ": " : "", reason);
        return 0;
    }
    return 1;
}
