// Renders every kit piece at all five text-size steps offscreen, for people to
// look at: norvash-kit-gallery <folder> (default: ./gallery).
#include "gallery/GalleryEntries.h"
#include "gallery/RecordWidgetsGallery.h"

#include <QApplication>
#include <QTextStream>

#include <cstdlib>

int main(int argc, char **argv)
{
    setenv("QT_QPA_PLATFORM", "offscreen", 0);
    QApplication app(argc, argv);
    const QString folder = argc > 1 ? QString::fromLocal8Bit(argv[1]) : QStringLiteral("gallery");
    const int kit = norvash::gallery::writeGallery(folder);
    const int records = kit < 0 ? -1 : norvash::gallery::writeRecordWidgetsGallery(folder);
    const int written = records < 0 ? -1 : kit + records;
    QTextStream out(stdout);
    if (written < 0) {
        out << "Could not write the gallery to " << folder << '\n';
        return 1;
    }
    out << written << " images in " << folder << '\n';
    return 0;
}
