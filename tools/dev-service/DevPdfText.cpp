#include "DevPdfText.h"

#include <QBuffer>
#include <QPdfDocument>
#include <QPdfSelection>

namespace norvash::fake {

std::optional<QStringList> devPdfPageTexts(const QByteArray &bytes, int *pageCount)
{
    QBuffer buffer;
    buffer.setData(bytes);
    if (!buffer.open(QIODevice::ReadOnly))
        return std::nullopt;
    QPdfDocument document;
    // A random-access device is read at once, so the status is final here.
    document.load(&buffer);
    if (document.status() != QPdfDocument::Status::Ready || document.error() != QPdfDocument::Error::None)
        return std::nullopt;
    if (pageCount)
        *pageCount = document.pageCount();
    QStringList pages;
    for (int page = 0; page < document.pageCount(); ++page) {
        // Glyphs the reader could not map come back as private or
        // unassigned characters: they are left out.
        QString text;
        for (QChar ch : document.getAllText(page).text()) {
            // The reader gives a hyphen it takes for a possible line break as
            // U+0002.
            if (ch == QChar(0x0002))
                ch = u'-';
            const QChar::Category category = ch.category();
            if (category == QChar::Other_PrivateUse || category == QChar::Other_NotAssigned
                || (category == QChar::Other_Control && ch != u'\n' && ch != u'\t') || ch == QChar::ReplacementCharacter)
                continue;
            text += ch;
        }
        pages.append(text.replace(QStringLiteral("\r\n"), QStringLiteral("\n")).replace(u'\r', u'\n'));
    }
    return pages;
}

} // namespace norvash::fake
