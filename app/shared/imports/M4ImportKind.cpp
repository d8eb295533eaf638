/*
 * Sorts each file into a rough class by MIME type and name, then reduces the set of classes to the
 * import kinds that fit. A caller can take a single result as a decision and several as files that
 * do not belong together.
 */
#include "shared/imports/M4ImportKind.h"

#include <QSet>

namespace norvash {

namespace {

enum class FileClass { audio, text, document, image, other };

// The order of the tests decides: an audio MIME type wins over a ".txt" name, and a text or
// document name wins over an image type. Audio and images are told by MIME type alone. "A.HWP"
// with an unknown type is a document, since both strings are lowered first.
FileClass classOf(const ImportKindItem &item)
{
    const QString mime = item.mimeType.toLower();
    const QString name = item.originalFilename.toLower();
    if (mime.startsWith(u"audio/"))
        return FileClass::audio;
    if (mime == u"text/plain" || name.endsWith(u".txt"))
        return FileClass::text;
    if (mime == u"application/pdf" || mime == u"application/x-hwp" || mime == u"application/hwp+zip"
        || name.endsWith(u".pdf") || name.endsWith(u".hwp") || name.endsWith(u".hwpx"))
        return FileClass::document;
    if (mime.startsWith(u"image/"))
        return FileClass::image;
    return FileClass::other;
}

const QList<M4ImportKind> kAllDesktopKinds{M4ImportKind::callFile, M4ImportKind::photos, M4ImportKind::chatText,
                                           M4ImportKind::document};

} // namespace

QList<M4ImportKind> importKindsFor(const QList<ImportKindItem> &items)
{
    // Being a set, it holds ten photos as one entry, so the size counts classes and not files.
    QSet<FileClass> classes;
    for (const ImportKindItem &item : items)
        classes.insert(classOf(item));
    if (classes.size() == 1) {
        switch (*classes.begin()) {
        case FileClass::audio:
            return {M4ImportKind::callFile};
        case FileClass::text:
            return {M4ImportKind::chatText};
        case FileClass::document:
            return {M4ImportKind::document};
        case FileClass::image:
            return {M4ImportKind::photos};
        case FileClass::other:
            break;
        }
    }
    if (classes.size() == 2 && classes.contains(FileClass::image) && classes.contains(FileClass::document))
        return {M4ImportKind::document};
    return kAllDesktopKinds;
}

} // namespace norvash
