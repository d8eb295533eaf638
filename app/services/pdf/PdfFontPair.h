#pragma once

#include "services/pdf/PdfBlocks.h"

#include <QByteArray>
#include <QFont>
#include <QString>

namespace norvash {

// The regular and the bold face a document is drawn in, registered from
// their bytes. Fonts are built without fallback, so a character the faces
// lack shows as their missing-glyph box and no other font ever reaches the
// document. Registration is kept per distinct file for the process, so
// repeated documents do not register a font again. Safe on any thread.
class PdfFontPair {
public:
    // Throws StateException naming the face when its bytes are no usable
    // TrueType font.
    PdfFontPair(const QByteArray &regular, const QByteArray &bold);

    QFont font(const PdfTextStyle &style) const;

    const QString &regularFamily() const { return m_regularFamily; }
    const QString &boldFamily() const { return m_boldFamily; }

private:
    QString m_regularFamily;
    QString m_boldFamily;
};

} // namespace norvash
