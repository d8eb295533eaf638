#pragma once

#include "services/pdf/PdfLayout.h"

#include <QMap>
#include <QStringList>

namespace norvash::test {

// The texts of the text items, one per measured text (a paragraph, a cell, a
// heading), joined across the pages it runs over; in first-seen order.
inline QStringList measuredTexts(const PdfLayout &layout)
{
    QList<int> order;
    QMap<int, QString> texts;
    for (const PdfItem &item : layout.items) {
        if (item.kind != PdfItemKind::text)
            continue;
        if (!texts.contains(item.layout))
            order.append(item.layout);
        texts[item.layout] += item.text;
    }
    QStringList result;
    for (int index : order)
        result.append(texts.value(index));
    return result;
}

// Items that leave the page's content area (decorations excluded: they are
// the items after the content's last item on each page, by construction).
inline QList<PdfItem> itemsOutside(const PdfLayout &layout, const QStringList &decorations = {})
{
    const QRectF content = layout.contentRect().adjusted(-0.01, -0.01, 0.01, 0.01);
    QList<PdfItem> outside;
    for (const PdfItem &item : layout.items) {
        if (item.kind == PdfItemKind::text && decorations.contains(item.text))
            continue;
        if (!content.contains(item.rect))
            outside.append(item);
    }
    return outside;
}

} // namespace norvash::test
