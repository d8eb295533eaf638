/*
 * Turns font bytes into family names known to Qt's font database, and text styles into fonts of
 * those families. The constructor registers both faces through one mutex-guarded table keyed by
 * content hash; font() then needs nothing but the stored names.
 */
#include "services/pdf/PdfFontPair.h"

#include "core/Errors.h"

#include <QCryptographicHash>
#include <QFontDatabase>
#include <QHash>
#include <QMutex>
#include <QMutexLocker>

namespace norvash {

namespace {

QString registeredFamily(const QByteArray &bytes, const QString &face)
{
    static QMutex mutex;
    static QHash<QByteArray, QString> families;
    const QByteArray key = QCryptographicHash::hash(bytes, QCryptographicHash::Sha256);
    // The lock is held through registration, so two threads bringing the same new bytes cannot
    // both add them.
    QMutexLocker locker(&mutex);
    const auto found = families.constFind(key);
    if (found != families.constEnd())
        return *found;
    if (bytes.isEmpty())
        throw StateException(QStringLiteral("The ") + face + QStringLiteral(" font is empty"));
    const int id = QFontDatabase::addApplicationFontFromData(bytes);
    const QStringList names = id < 0 ? QStringList() : QFontDatabase::applicationFontFamilies(id);
    if (names.isEmpty()) {
        // Bytes that loaded but yielded no family are unregistered again before the throw, and
        // nothing enters the table, so a later call starts afresh.
        if (id >= 0)
            QFontDatabase::removeApplicationFont(id);
        throw StateException(QStringLiteral("The ") + face + QStringLiteral(" font is not a TrueType font"));
    }
    families.insert(key, names.first());
    return names.first();
}

} // namespace

PdfFontPair::PdfFontPair(const QByteArray &regular, const QByteArray &bold)
    : m_regularFamily(registeredFamily(regular, QStringLiteral("regular")))
    , m_boldFamily(registeredFamily(bold, QStringLiteral("bold")))
{
}

QFont PdfFontPair::font(const PdfTextStyle &style) const
{
    QFont font(style.bold ? m_boldFamily : m_regularFamily);
    // A one-entry family list leaves no second family to fall back to, and NoFontMerging below
    // stops Qt from borrowing glyphs elsewhere.
    font.setFamilies({style.bold ? m_boldFamily : m_regularFamily});
    font.setWeight(style.bold ? QFont::Bold : QFont::Normal);
    font.setPointSizeF(style.size);
    font.setStyleStrategy(QFont::StyleStrategy(QFont::NoFontMerging | QFont::PreferOutline
                                               | (style.plainGlyphs ? QFont::PreferNoShaping : 0)));
    font.setHintingPreference(QFont::PreferNoHinting);
    font.setKerning(true);
    if (style.letterSpacing != 0)
        font.setLetterSpacing(QFont::AbsoluteSpacing, style.letterSpacing);
    return font;
}

} // namespace norvash
