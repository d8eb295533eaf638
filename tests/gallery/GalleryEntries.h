#pragma once

#include "ui/Typography.h"

#include <QImage>
#include <QList>
#include <QSize>
#include <QString>

#include <functional>

class QWidget;

namespace norvash::gallery {

// One kit piece as the gallery shows it: built into a themed window of the
// given size and rendered offscreen.
struct GalleryPiece {
    QString name;
    QSize windowSize;
    // Fills the window (already themed) with the piece.
    std::function<void(QWidget *window)> build;
    // Waits, once the window shows, for what the piece loads (optional).
    std::function<void(QWidget *window)> settle = {};
};

QList<GalleryPiece> galleryPieces();
const GalleryPiece *findPiece(const QString &name);

// Builds the piece in a fresh window at the step, shows it offscreen and
// grabs it (device pixel ratio 1).
QImage renderPiece(const GalleryPiece &piece, AppFontSize size);

// Renders every piece at every step to <folder>/<piece>-step<N>.png; returns
// the number of images written, or -1 when one could not be written.
int writeGallery(const QString &folder);

} // namespace norvash::gallery
