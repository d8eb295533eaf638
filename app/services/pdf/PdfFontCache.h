#pragma once

#include <QByteArray>
#include <QString>

#include <qcoro/qcorotask.h>

namespace norvash {

// The regular and bold Pretendard files that documents embed, read whole
// from the asset folder on first use and kept for the life of the process.
// Each document kind keeps its own cache; all read the same folder. UI thread
// only.
class PdfFontCache {
public:
    // Reads the regular and then the bold file where its slot is empty; a
    // file that fails leaves its slot empty for the next call to try again.
    // Fails with FileReadException naming the file.
    QCoro::Task<> fill();
    void clear();

    const QByteArray &regular() const { return m_regular; }
    const QByteArray &bold() const { return m_bold; }

    // The folder holding "Pretendard-Regular.ttf" and "Pretendard-Bold.ttf";
    // empty (the default) means "assets/fonts" beside the program.
    static void setFolder(const QString &folder);

private:
    QByteArray m_regular;
    QByteArray m_bold;
};

} // namespace norvash
