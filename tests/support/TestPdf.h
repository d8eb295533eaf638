#pragma once

#include <QFont>
#include <QPageSize>
#include <QPainter>
#include <QPdfWriter>
#include <QString>
#include <QStringList>

namespace norvash::test {

// Writes a PDF with one page per text, its lines drawn top down in the
// given family (Pretendard, once the program's fonts are registered, for
// Korean); false when it cannot be written.
inline bool writeTextPdf(const QString &path, const QStringList &pages,
                         const QString &family = QStringLiteral("Pretendard"))
{
    QPdfWriter writer(path);
    writer.setPageSize(QPageSize(QPageSize::A4));
    writer.setResolution(72);
    QPainter painter(&writer);
    if (!painter.isActive())
        return false;
    QFont font(family);
    font.setPixelSize(14);
    painter.setFont(font);
    for (qsizetype page = 0; page < pages.size(); ++page) {
        if (page > 0 && !writer.newPage())
            return false;
        int y = 60;
        for (const QString &line : pages[page].split(u'\n')) {
            painter.drawText(60, y, line);
            y += 24;
        }
    }
    return painter.end();
}

} // namespace norvash::test
