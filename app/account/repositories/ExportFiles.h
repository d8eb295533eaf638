#pragma once

#include "platform/SaveDialog.h"

#include <QByteArray>
#include <QString>

#include <qcoro/qcorotask.h>

#include <optional>

namespace norvash {

// The file-type group the save dialog offers for a suggested file name: by
// its extension (after the last ".", lower case) with the given media type;
// none without a ".".
std::optional<SaveFileTypeGroup> saveFileTypeGroup(const QString &suggestedName, const QString &mimeType);

// Asks the teacher where to save (SaveDialog::current()) and writes the bytes
// there, replacing a file already there; a failed write leaves that file as
// it was. Gives the chosen path, or none when the teacher cancelled (then
// nothing is written). StateException when the file cannot be written.
QCoro::Task<std::optional<QString>> saveWithUserSelectedPath(QByteArray bytes, QString mimeType, QString suggestedName);

// Shows the file selected in its folder (PlatformShell::current()), without
// waiting for the file manager.
QCoro::Task<> revealFileInFolder(QString path);

} // namespace norvash
