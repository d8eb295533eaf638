/*
 * Breaks a text into lines with QTextLayout until it ends or the last allowed line is reached,
 * which then takes all the remaining text, elided.
 */
#include "ui/TextLines.h"

#include <QFont>
#include <QFontMetricsF>
#include <QTextLayout>

namespace norvash {

QStringList elidedTextLines(const QString &text, const QFont &font, int width, int maxLines)
{
    const QFontMetricsF metrics(font);
    QTextLayout layout(text, font);
    QTextOption option;
    option.setWrapMode(QTextOption::WrapAtWordBoundaryOrAnywhere);
    layout.setTextOption(option);
    QStringList lines;
    layout.beginLayout();
    for (QTextLine line = layout.createLine(); line.isValid(); line = layout.createLine()) {
        line.setLineWidth(width);
        const QString rest = text.mid(line.textStart());
        // With maxLines 2, the second line is elided only if text remains after it.
        if (lines.size() == maxLines - 1 && line.textStart() + line.textLength() < text.size()) {
            // Newlines become spaces so that the elided rest stays on one line.
            lines.append(metrics.elidedText(QString(rest).replace(QLatin1Char('\n'), QLatin1Char(' ')), Qt::ElideRight,
                                            width));
            break;
        }
        lines.append(text.mid(line.textStart(), line.textLength()).trimmed());
    }
    layout.endLayout();
    return lines;
}

} // namespace norvash
