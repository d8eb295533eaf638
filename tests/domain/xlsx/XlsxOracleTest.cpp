// The codec against an independent reader and writer: openpyxl (Debian's
// python3-openpyxl) reads the workbooks the codec writes and writes the
// workbooks the codec reads.
#include "support/TestPaths.h"
#include "domain/xlsx/XlsxCodec.h"

#include "XlsxTestPackages.h"
#include "domain/roster/RosterFileParser.h"
#include "support/QtPrinters.h"

#include <QDir>
#include <QFile>
#include <QProcess>
#include <QTemporaryDir>

#include <nlohmann/json.hpp>

#include <gtest/gtest.h>

namespace norvash {
namespace {

using Json = nlohmann::ordered_json;

// An absolute path, so a python3 found earlier on PATH, such as one in a virtual environment, is
// not picked up in place of the system's.
const QString kPython = QStringLiteral("/usr/bin/python3");
const QString kOracle = norvash::test::testSourceDir(QStringLiteral("domain/xlsx")) + QStringLiteral("/xlsx_oracle.py");

// The outcome of one script run. An empty failure means success, and only then does output hold
// the script's standard output.
struct Run {
    QByteArray output;
    QString failure;
};

Run runOracle(const QStringList &arguments)
{
    QProcess process;
    process.start(kPython, QStringList{kOracle} + arguments);
    // waitForFinished gives false both when Python cannot start and when 60 seconds pass, and a
    // crash shows in exitStatus, so these are asked before the exit code. After a timeout, the
    // QProcess destructor kills the child.
    if (!process.waitForFinished(60000) || process.exitStatus() != QProcess::NormalExit || process.exitCode() != 0)
        return {{}, u"xlsx_oracle.py " + arguments.join(u' ') + u" failed: "
                        + QString::fromUtf8(process.readAllStandardError())};
    return {process.readAllStandardOutput(), {}};
}

// The workbooks openpyxl writes, made once for the suite.
struct OracleWorkbooks {
    QTemporaryDir dir;
    QString skipReason;

    // The static local is filled by the first caller and kept until the program ends, when its
    // QTemporaryDir deletes the folder. skipReason is set when openpyxl cannot be imported and
    // also when the script's write run fails, so either one skips the tests that use the macro
    // below.
    static const OracleWorkbooks &get()
    {
        static const OracleWorkbooks workbooks = [] {
            OracleWorkbooks made;
            QProcess probe;
            probe.start(kPython, {QStringLiteral("-c"), QStringLiteral("import openpyxl")});
            if (!probe.waitForFinished(60000) || probe.exitCode() != 0) {
                made.skipReason = QStringLiteral("python3-openpyxl is missing; run scripts/setup.sh");
                return made;
            }
            made.skipReason = runOracle({QStringLiteral("write"), made.dir.path()}).failure;
            return made;
        }();
        return workbooks;
    }

    // A file that cannot be opened gives an empty array, just as an empty file does.
    QByteArray bytes(const char *name) const
    {
        QFile file(QDir(dir.path()).filePath(QString::fromLatin1(name)));
        return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray();
    }
};

// What openpyxl and Python's zipfile see in a workbook.
Json readWithOpenpyxl(const QByteArray &xlsx, QString *failure)
{
    QTemporaryDir dir;
    const QString path = QDir(dir.path()).filePath(QStringLiteral("book.xlsx"));
    QFile file(path);
    if (!file.open(QIODevice::WriteOnly) || file.write(xlsx) != xlsx.size()) {
        *failure = QStringLiteral("cannot write ") + path;
        return {};
    }
    // QFile buffers its writes, so the count checked above does not prove that the bytes are on
    // disk. Closing flushes them before the other process opens the path.
    file.close();
    const Run run = runOracle({QStringLiteral("read"), path});
    *failure = run.failure;
    // After a failed run the result is a null JSON value, so callers check failure before they
    // look up keys.
    return run.failure.isEmpty() ? Json::parse(run.output.toStdString()) : Json();
}

// A macro and not a function, because GTEST_SKIP returns from the function it stands in, which has
// to be the test body. The first use also makes the workbooks.
#define SKIP_WITHOUT_OPENPYXL()                                                                  \
    if (!OracleWorkbooks::get().skipReason.isEmpty())                                            \
    GTEST_SKIP() << OracleWorkbooks::get().skipReason.toStdString()

TEST(XlsxCodecOracle, OpenpyxlReadsBothWorkbooks)
{
    SKIP_WITHOUT_OPENPYXL();
    const QList<QList<XlsxValue>> rows{
        {QStringLiteral("김민준"), qint64(3), 2.0, 0.1, std::monostate(), QStringLiteral("=SUM(A1)")},
        {QStringLiteral(" 앞뒤 공백 "), qint64(-12), 1e-7, QStringLiteral("따옴표 \" 와 ' 와 </t>")},
    };
    // The empty third-from-last kind of value, std::monostate, is expected back as an empty
    // string, while the shorter second row is filled with two nulls up to the first row's six
    // columns. JSON numbers compare by value, so 2 and 2.0 count as equal here.
    const Json expectedRows = Json::parse(R"json([
        [["s", "김민준"], ["n", 3], ["n", 2.0], ["n", 0.1], ["s", ""], ["s", "=SUM(A1)"]],
        [["s", " 앞뒤 공백 "], ["n", -12], ["n", 1e-7], ["s", "따옴표 \" 와 ' 와 </t>"], ["n", null], ["n", null]]
    ])json");
    const Json expectedTemplate =
        Json::parse(R"json([[["s", "날짜"], ["s", "시간"], ["s", "학생 이름"], ["s", "반"], ["s", "메모"]]])json");
    // rows is a reference, so the expected JSON above must outlive the cases.
    struct Case {
        const char *label;
        QByteArray xlsx;
        const char *title;
        const Json &rows;
    };
    const Case cases[] = {
        {"rows", XlsxCodec::encodeRows(rows), "나이스 입력 준비", expectedRows},
        {"template", XlsxCodec::blankTemplate(), "상담 일정", expectedTemplate},
    };
    for (const Case &c : cases) {
        QString failure;
        const Json read = readWithOpenpyxl(c.xlsx, &failure);
        // Fatal, because read holds no keys to look up when the run failed.
        ASSERT_TRUE(failure.isEmpty()) << c.label << ": " << failure.toStdString();
        EXPECT_EQ(read["titles"], Json::array({c.title})) << c.label;
        EXPECT_EQ(read["rows"], c.rows) << c.label << ": " << read["rows"].dump();
        ASSERT_EQ(read["entries"].size(), 6u) << c.label;
        // Each entry is name, compression method, permission bits and name-encoding flag. Method 8
        // is deflate in the ZIP format, and 0644 is octal, 420 in decimal.
        for (const Json &entry : read["entries"]) {
            EXPECT_EQ(entry[1], 8) << c.label << " " << entry[0] << ": deflate";
            EXPECT_EQ(entry[2], 0644) << c.label << " " << entry[0] << ": mode";
            EXPECT_EQ(entry[3], true) << c.label << " " << entry[0] << ": UTF-8 flag";
        }
    }
}

// The argument's type picks the kind of value: qint64(42) is an integer, 0.5 a fraction and true a
// flag.
XlsxCell xlsxOracleCell(XlsxValue value, std::optional<QString> formula = std::nullopt)
{
    return {std::move(value), std::move(formula)};
}

TEST(XlsxCodecOracle, DecodesWorkbooksOpenpyxlWrote)
{
    SKIP_WITHOUT_OPENPYXL();
    struct Case {
        const char *file;
        QList<QList<XlsxCell>> rows;
        bool date1904;
    };
    // The cached 42.5 is 42 in E1 plus 0.5 in F1. In rows.xlsx the two texts say first and third
    // line, yet no empty row is expected between them, whereas the gap inside the row of gaps.xlsx
    // must stay as an empty cell.
    const Case cases[] = {
        // Shared strings (one of two rich-text runs), booleans, numbers and a
        // formula with its cached value, in the 1904 date system.
        {"values.xlsx",
         {{xlsxOracleCell(QStringLiteral("김민준")), xlsxOracleCell(QStringLiteral("굵은 글씨")), xlsxOracleCell(true), xlsxOracleCell(false), xlsxOracleCell(qint64(42)),
           xlsxOracleCell(0.5), xlsxOracleCell(42.5, QStringLiteral("SUM(E1:F1)"))}},
         true},
        {"rows.xlsx", {{xlsxOracleCell(QStringLiteral("첫 줄"))}, {xlsxOracleCell(QStringLiteral("셋째 줄"))}}, false},
        {"gaps.xlsx", {{xlsxOracleCell(QStringLiteral("가")), xlsxOracleCell(std::monostate()), xlsxOracleCell(qint64(3))}}, false},
    };
    for (const Case &c : cases) {
        // Caught for each file, so one workbook the codec refuses is reported by name and the next
        // is still tried.
        try {
            const XlsxSheet sheet = XlsxCodec().decode(OracleWorkbooks::get().bytes(c.file));
            EXPECT_EQ(sheet.rows, c.rows) << c.file;
            EXPECT_EQ(sheet.date1904, c.date1904) << c.file;
        } catch (const XlsxFormatException &error) {
            ADD_FAILURE() << c.file << ": " << error.what();
        }
    }
}

TEST(XlsxCodecOracle, RosterWorkbookBecomesPasteText)
{
    SKIP_WITHOUT_OPENPYXL();
    const XlsxCodec codec;
    // The expected text has one student a line, number, one space and name, with no newline at the
    // end.
    EXPECT_EQ(RosterFileParser::toPasteText(QStringLiteral("명부.xlsx"), OracleWorkbooks::get().bytes("roster.xlsx"),
                                            {}, &codec),
              QStringLiteral("1 김민준\n2 이서연"));
}

} // namespace
} // namespace norvash
