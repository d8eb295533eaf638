#pragma once
// PDF files to attach to records in the complaint appendix tests and benchmark.
#include <QByteArray>
#include <QList>
#include <QString>

namespace norvash::test {

// A PDF of `pages` pages of `mediaBox` ("0 0 width height" in points), each
// with its number in large type, thirty lines of text and a box, as a filled
// form would have. Written by hand so that the page size is exact.
inline QByteArray pdfOfPages(int pages, const QByteArray &mediaBox)
{
    QList<QByteArray> objects; // object n + 1 at index n
    objects.append("<< /Type /Catalog /Pages 2 0 R >>");
    QByteArray kids;
    for (int page = 0; page < pages; ++page)
        kids += QByteArray::number(4 + 2 * page) + " 0 R ";
    objects.append("<< /Type /Pages /Kids [" + kids + "] /Count " + QByteArray::number(pages) + " >>");
    objects.append("<< /Type /Font /Subtype /Type1 /BaseFont /Helvetica >>");
    for (int page = 0; page < pages; ++page) {
        QByteArray content = "BT /F1 48 Tf 60 740 Td (Page " + QByteArray::number(page + 1) + ") Tj ET\n";
        for (int line = 0; line < 30; ++line)
            content += "BT /F1 11 Tf 60 " + QByteArray::number(680 - line * 18) + " Td (Line "
                + QByteArray::number(line + 1) + " of page " + QByteArray::number(page + 1)
                + ": the quick brown fox jumps over the lazy dog.) Tj ET\n";
        content += "2 w 50 60 400 60 re S\n";
        objects.append("<< /Type /Page /Parent 2 0 R /MediaBox [" + mediaBox + "] /Resources << /Font << /F1 3 0 R "
                       ">> >> /Contents "
                       + QByteArray::number(5 + 2 * page) + " 0 R >>");
        objects.append("<< /Length " + QByteArray::number(content.size()) + " >>\nstream\n" + content + "endstream");
    }
    QByteArray pdf = "%PDF-1.4\n";
    QList<qsizetype> offsets;
    for (int i = 0; i < objects.size(); ++i) {
        offsets.append(pdf.size());
        pdf += QByteArray::number(i + 1) + " 0 obj\n" + objects[i] + "\nendobj\n";
    }
    const qsizetype xref = pdf.size();
    pdf += "xref\n0 " + QByteArray::number(objects.size() + 1) + "\n0000000000 65535 f \n";
    for (qsizetype offset : offsets)
        pdf += QByteArray::number(offset).rightJustified(10, '0') + " 00000 n \n";
    pdf += "trailer\n<< /Size " + QByteArray::number(objects.size() + 1) + " /Root 1 0 R >>\nstartxref\n"
        + QByteArray::number(xref) + "\n%%EOF\n";
    return pdf;
}

// An A4 PDF (595.2756 × 841.8898 pt, as the paper is) of `pages` pages.
inline QByteArray a4Pdf(int pages)
{
    return pdfOfPages(pages, "0 0 595.2756 841.8898");
}

} // namespace norvash::test
