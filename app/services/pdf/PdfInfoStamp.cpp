/*
 * Changes finished PDF bytes through libqpdf and builds the matching metadata text. Both stamping
 * functions hand a small edit to rewritePdf(), which parses the bytes, applies the edit to the
 * object tree and writes a new document, turning a standard exception into a StateException that
 * names the part being written. pdfXmpPacket() touches no document; it returns UTF-8 bytes for the
 * caller to embed.
 */
#include "services/pdf/PdfInfoStamp.h"

#include "core/Errors.h"
#include "services/pdf/QpdfOutput.h"

#include <qpdf/QPDF.hh>
#include <qpdf/QPDFObjectHandle.hh>

#include <exception>
#include <string>
#include <vector>

namespace norvash {

namespace {

std::string utf8(const QString &text)
{
    const QByteArray bytes = text.toUtf8();
    return std::string(bytes.constData(), std::size_t(bytes.size()));
}

QString xmlText(const QString &text)
{
    // Escapes the ampersand, angle brackets and double quotes, so that a title containing them
    // cannot end or open an element in the packet.
    return text.toHtmlEscaped();
}

// Reads the document, lets `change` alter it and writes it anew.
template<typename Change>
QByteArray rewritePdf(const QByteArray &pdf, const QString &what, Change change)
{
    try {
        QPDF document;
        document.setSuppressWarnings(true);
        // libqpdf reads from this buffer without taking a copy, so the caller's bytes must stay
        // unchanged until the new document has been written.
        document.processMemoryFile("document.pdf", pdf.constData(), std::size_t(pdf.size()));
        change(document);
        return writeQpdfToBytes(document, pdf.size());
    } catch (const std::exception &error) {
        throw StateException(QStringLiteral("The PDF ") + what + QStringLiteral(" could not be written: ") +
                             QString::fromUtf8(error.what()));
    }
}

} // namespace

QByteArray stampPdfInfo(const QByteArray &pdf, const QString &subject, const QString &keywords)
{
    return rewritePdf(pdf, QStringLiteral("information"), [&](QPDF &document) {
        QPDFObjectHandle trailer = document.getTrailer();
        QPDFObjectHandle info = trailer.getKey("/Info");
        // A document without an information dictionary gets one. It is made an indirect object
        // because the trailer must refer to it by reference.
        if (!info.isDictionary()) {
            info = document.makeIndirectObject(QPDFObjectHandle::newDictionary());
            trailer.replaceKey("/Info", info);
        }
        // Replacing single keys leaves the other entries, such as the title and creator, as they
        // were.
        info.replaceKey("/Subject", QPDFObjectHandle::newUnicodeString(utf8(subject)));
        info.replaceKey("/Keywords", QPDFObjectHandle::newUnicodeString(utf8(keywords)));
    });
}

QByteArray stampPdfPageSize(const QByteArray &pdf, const QSizeF &size)
{
    return rewritePdf(pdf, QStringLiteral("page size"), [&](QPDF &document) {
        for (QPDFObjectHandle page : document.getAllPages()) {
            // The box is looked up in the page's own dictionary, and a page without four entries
            // there ends the whole stamping with an exception.
            QPDFObjectHandle box = page.getKey("/MediaBox");
            if (!box.isArray() || box.getArrayNItems() != 4)
                throw StateException(QStringLiteral("A page has no media box"));
            // A media box lists left, bottom, right and top, with y growing upwards, so entry 3 is
            // the top edge. For a box of 0, 0, 842, 595 and a size of 841.89 by 595.28, the result
            // is 0, -0.28, 841.89, 595: the bottom edge absorbs the difference in height.
            const double left = box.getArrayItem(0).getNumericValue();
            const double top = box.getArrayItem(3).getNumericValue();
            // Qt draws from the top edge down, so the top stays put.
            page.replaceKey("/MediaBox", QPDFObjectHandle::newArray(std::vector<QPDFObjectHandle>{
                                             QPDFObjectHandle::newReal(left, 2),
                                             QPDFObjectHandle::newReal(top - size.height(), 2),
                                             QPDFObjectHandle::newReal(left + size.width(), 2),
                                             QPDFObjectHandle::newReal(top, 2)}));
        }
    });
}

QByteArray pdfXmpPacket(const QString &title, const QString &subject, const QString &keywords, const QString &creator)
{
    // The four texts are escaped one by one while the surrounding markup is fixed. The packet is
    // encoded as UTF-8 as a whole, including the byte order mark in its opening line.
    const QString packet =
        QStringLiteral("<?xpacket begin=\"\uFEFF\" id=\"W5M0MpCehiHzreSzNTczkc9d\"?>\n"
                       "<x:xmpmeta xmlns:x=\"adobe:ns:meta/\">\n"
                       "<rdf:RDF xmlns:rdf=\"http://www.w3.org/1999/02/22-rdf-syntax-ns#\">\n"
                       "<rdf:Description rdf:about=\"\" xmlns:dc=\"http://purl.org/dc/elements/1.1/\" "
                       "xmlns:pdf=\"http://ns.adobe.com/pdf/1.3/\" xmlns:xmp=\"http://ns.adobe.com/xap/1.0/\">\n")
        + QStringLiteral("<dc:title><rdf:Alt><rdf:li xml:lang=\"x-default\">") + xmlText(title)
        + QStringLiteral("</rdf:li></rdf:Alt></dc:title>\n")
        + QStringLiteral("<dc:description><rdf:Alt><rdf:li xml:lang=\"x-default\">") + xmlText(subject)
        + QStringLiteral("</rdf:li></rdf:Alt></dc:description>\n")
        + QStringLiteral("<pdf:Keywords>") + xmlText(keywords) + QStringLiteral("</pdf:Keywords>\n")
        + QStringLiteral("<xmp:CreatorTool>") + xmlText(creator) + QStringLiteral("</xmp:CreatorTool>\n")
        + QStringLiteral("</rdf:Description>\n</rdf:RDF>\n</x:xmpmeta>\n<?xpacket end=\"w\"?>");
    return packet.toUtf8();
}

} // namespace norvash
