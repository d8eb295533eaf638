/*
 * Provides the PDF tests with font bytes, sample data and a way to question finished files through
 * command line programs. runOnPdf does the outside work: it stores the bytes in a temporary file,
 * runs a program on it and returns exit code and output. fontsOf calls it and splits the rows,
 * while infoField takes text that a caller has already fetched from pdfinfo.
 */
#pragma once

#include "support/TestPaths.h"
#include "account/store/DemoStoreViews.h"
#include "services/pdf/PdfExportDto.h"

#include <QByteArray>
#include <QDateTime>
#include <QFile>
#include <QProcess>
#include <QRegularExpression>
#include <QString>
#include <QStringList>
#include <QTemporaryFile>

#include <optional>

namespace norvash::test {

// A file that cannot be opened gives empty bytes and no error here, so the trouble shows up later
// where the font is used.
inline QByteArray readFontFile(const QString &name)
{
    QFile file(norvash::test::fontDir() + QStringLiteral("/") + name);
    if (!file.open(QIODevice::ReadOnly))
        return {};
    return file.readAll();
}

// The file is read on the first call only, and the reference stays valid until the program ends.
inline const QByteArray &regularFont()
{
    static const QByteArray bytes = readFontFile(QStringLiteral("Pretendard-Regular.ttf"));
    return bytes;
}

inline const QByteArray &boldFont()
{
    static const QByteArray bytes = readFontFile(QStringLiteral("Pretendard-Bold.ttf"));
    return bytes;
}

// What an outside program printed for the PDF bytes, written to a temporary
// file first; none when it could not run or failed.
struct ToolOutput {
    // Stays -1 when the program could not start or did not finish in time, so a check for 0 fails
    // in those cases too.
    int exitCode = -1;
    QString out;
};

inline ToolOutput runOnPdf(const QString &program, QStringList arguments, const QByteArray &pdf)
{
    QTemporaryFile file(QStringLiteral("norvash-pdf-XXXXXX.pdf"));
    ToolOutput result;
    if (!file.open())
        return result;
    file.write(pdf);
    // The file stays open while the program reads it, so buffered bytes have to be written out
    // first.
    file.flush();
    arguments.append(file.fileName());
    // Without "-" as the output name, pdftotext would write a text file and print nothing.
    if (program == u"pdftotext")
        arguments.append(QStringLiteral("-"));
    QProcess process;
    process.start(program, arguments);
    if (!process.waitForFinished(60000))
        return result;
    result.exitCode = process.exitCode();
    // Error output follows the normal output, so a failed assertion that prints it also shows the
    // program's complaint.
    result.out = QString::fromUtf8(process.readAllStandardOutput()) + QString::fromUtf8(process.readAllStandardError());
    return result;
}

// pdffonts' rows: font name and the "emb" column.
inline QList<std::pair<QString, QString>> fontsOf(const QByteArray &pdf)
{
    const ToolOutput output = runOnPdf(QStringLiteral("pdffonts"), {}, pdf);
    QList<std::pair<QString, QString>> fonts;
    const QStringList lines = output.out.split(QLatin1Char('\n'), Qt::SkipEmptyParts);
    // The first two lines are the column titles and the dashes below them.
    for (qsizetype i = 2; i < lines.size(); ++i) {
        const QStringList columns = lines.at(i).split(QLatin1Char(' '), Qt::SkipEmptyParts);
        // Counted from the end because the type may contain a space. In "ABCDEF+Pretendard-Bold
        // CID TrueType Identity-H yes yes yes 5 0" the fifth from the end is "emb"; the subset
        // prefix before "+" is cut off.
        if (columns.size() >= 5)
            fonts.append({columns.first().section(QLatin1Char('+'), -1), columns.at(columns.size() - 5)});
    }
    return fonts;
}

// One "Field: value" line of pdfinfo's output; empty when it has none.
inline QString infoField(const QString &info, const QString &field)
{
    // The field goes into the pattern unescaped, so it must be free of characters special to
    // regular expressions.
    const QRegularExpression line(QStringLiteral("^") + field + QStringLiteral(":\\s*(.*)$"), QRegularExpression::MultilineOption);
    const auto match = line.match(info);
    return match.hasMatch() ? match.captured(1).trimmed() : QString();
}

// The record id, AI label and database values are left unset; tests that need them add their own.
inline PdfRecordDto sampleRecord(const QString &student = QStringLiteral("김민준 · 5번"))
{
    PdfRecordDto record;
    record.date = QDateTime(QDate(2026, 3, 4), QTime(9, 5));
    record.studentName = student;
    record.className = QStringLiteral("2학년 3반");
    record.topics = {QStringLiteral("교우관계")};
    record.source = QStringLiteral("글 입력");
    record.formatName = QStringLiteral("fmt_neis");
    record.body = QStringLiteral("쉬는 시간에 친구와 다툰 일을 이야기했다.");
    return record;
}

inline PdfExportDto sampleExport(QList<PdfRecordDto> records)
{
    PdfExportDto exported;
    exported.schoolName = QStringLiteral("한빛초등학교");
    exported.teacherName = QStringLiteral("이서연");
    exported.title = QStringLiteral("상 담 일 지");
    exported.records = std::move(records);
    return exported;
}

} // namespace norvash::test
