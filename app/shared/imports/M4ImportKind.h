#pragma once

#include <QList>
#include <QString>

namespace norvash {

// The kinds of import of outside material, in this order.
enum class M4ImportKind {
    // One call recording.
    callFile,
    // Screenshots or photos of a chat.
    photos,
    // One plain-text file: a chat export or a memo.
    chatText,
    // Pictures, PDF and Hangul documents read as one document.
    document,
    documentCamera,
    documentGallery,
    documentPdf,
    // Photos whose purpose the service decides (phone edition).
    photoCamera,
    photoGallery,
    // The teacher chooses files, then the launcher decides.
    anything,
};

// What the kind of a file is told from.
struct ImportKindItem {
    QString mimeType;
    QString originalFilename;
};

// The kinds a set of files can make: one kind when the files agree (images
// with PDF or Hangul files make a document), all four desktop kinds when
// they do not or there are none.
QList<M4ImportKind> importKindsFor(const QList<ImportKindItem> &items);

} // namespace norvash
