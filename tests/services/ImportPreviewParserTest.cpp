/*
 * Tests the parser that turns a spreadsheet of counselling appointments into a preview with either
 * a schedule or a list of errors per row. The helpers build class rows, student rows and sheets in
 * memory; one test goes through XlsxCodec with raw sheet XML instead. Dates and times are first
 * tested on their own through _date and _time, then as part of whole rows. Two tests change the
 * process time zone, because start times are local. The last test covers the JSON form in which
 * schedule rows are stored.
 */
#include "services/scheduleimport/ImportPreviewParser.h"

#include "domain/xlsx/XlsxCodec.h"
#include "domain/xlsx/XlsxTestPackages.h"

#include <gtest/gtest.h>

using namespace norvash;

namespace {

using Parser = ImportPreviewParser;

// A class is stored either with a grade and a short name, such as 3 and "2", or with no grade and
// the whole "3-2" as its name. The default year equals the 2026 that the tests pass to the parser,
// so a row counts as current unless a test says otherwise.
LocalMirrorRow classRow(const QString &id, std::optional<qint64> grade, const QString &name, qint64 year = 2026)
{
    LocalMirrorRow row;
    row.table = QStringLiteral("classes");
    row.id = id;
    row.payload = MirrorPayload{{QStringLiteral("academic_year"), year},
                                {QStringLiteral("grade"), MirrorValue(grade)},
                                {QStringLiteral("name"), name}};
    return row;
}

// The class_id must equal the id of a classRow, since the student's class is found through it.
LocalMirrorRow studentRow(const QString &id, const QString &classId, const QString &name)
{
    LocalMirrorRow row;
    row.table = QStringLiteral("students");
    row.id = id;
    row.payload = MirrorPayload{{QStringLiteral("class_id"), classId}, {QStringLiteral("name"), name}};
    return row;
}

XlsxCell cell(XlsxValue value)
{
    return XlsxCell{std::move(value), std::nullopt};
}

// Cells take their column from their place in the list. A list shorter than the header gives a row
// that ends early, which the parser treats differently from a row with empty cells.
QList<XlsxCell> textRow(const QStringList &texts)
{
    QList<XlsxCell> cells;
    for (const QString &text : texts)
        cells.append(cell(text));
    return cells;
}

// Also the order in which missing columns are named.
const QStringList kHeader{QStringLiteral("날짜"), QStringLiteral("시간"), QStringLiteral("학생 이름"), QStringLiteral("반"),
                          QStringLiteral("메모")};

// Missing columns are named in the order of kHeader, not in that of the sheet: a header of 메모, 학생
// 이름 and 날짜 is reported as lacking 시간, then 반.
TEST(ImportPreviewParserTest, HeaderIsTrimmedAndMissingColumnsAreNamedInOrder)
{
    struct Case {
        QStringList header;
        QString failure; // empty: parses
    };
    const QList<Case> cases{
        {{QStringLiteral(" 날짜 "), QStringLiteral("시간"), QStringLiteral("학생 이름"), QStringLiteral("반"),
          QStringLiteral("메모")},
         {}},
        {{QStringLiteral("날짜"), QStringLiteral("시간"), QStringLiteral("학생 이름"), QStringLiteral("반")},
         QStringLiteral("필수 열이 없어요: 메모")},
        {{QStringLiteral("메모"), QStringLiteral("학생 이름"), QStringLiteral("날짜")},
         QStringLiteral("필수 열이 없어요: 시간, 반")},
    };
    for (const Case &c : cases) {
        XlsxSheet sheet;
        sheet.rows = {textRow(c.header)};
        try {
            const ImportPreview preview = Parser::parse(2026, {}, sheet, {});
            // Reached when parse did not throw, so a case that names a failure fails here.
            EXPECT_TRUE(c.failure.isEmpty()) << qPrintable(c.header.join(u'|'));
            EXPECT_TRUE(preview.rows.isEmpty());
        } catch (const XlsxFormatException &error) {
            EXPECT_EQ(error.message(), c.failure) << qPrintable(c.header.join(u'|'));
        }
    }
    // An empty sheet has no header to complain about and gives an empty preview.
    EXPECT_TRUE(Parser::parse(2026, {}, XlsxSheet{}, {}).rows.isEmpty()) << "a sheet without rows";
}

// Row numbers count from 1 with the header included, so the user can find the row in the
// spreadsheet. Rows 2 and 3 hold nothing but blanks and are dropped, yet the next ones stay 4 and
// 5. Cells are matched to columns by the header's titles, which is why another column order works.
TEST(ImportPreviewParserTest, BlankRowsAreSkippedAndLaterRowsKeepTheirPositions)
{
    const QList<LocalMirrorRow> classes{classRow(QStringLiteral("c1"), 3, QStringLiteral("2"))};
    const QList<LocalMirrorRow> students{studentRow(QStringLiteral("s1"), QStringLiteral("c1"), QStringLiteral("김하늘"))};
    XlsxSheet sheet;
    // Columns in another order than the template, and a short row.
    sheet.rows = {textRow({QStringLiteral("메모"), QStringLiteral("반"), QStringLiteral("학생 이름"), QStringLiteral("시간"),
                           QStringLiteral("날짜")}),
                  textRow({QStringLiteral(""), QStringLiteral("  "), QString()}),
                  {},
                  textRow({QString(), QStringLiteral("3-2"), QStringLiteral("김하늘")}),
                  textRow({QStringLiteral(" 진로 상담 "), QStringLiteral("3-2"), QStringLiteral(" 김하늘 "),
                           QStringLiteral("9:30"), QStringLiteral("2026-03-04")})};

    const ImportPreview preview = Parser::parse(2026, classes, sheet, students);
    ASSERT_EQ(preview.rows.size(), 2);
    EXPECT_EQ(preview.rows[0].rowNumber, 4);
    // The student and class cells are filled and match, so this row fails on date and time alone,
    // and the date error comes first.
    EXPECT_EQ(preview.rows[0].errors, (QStringList{Parser::kBadDate, Parser::kBadTime}));
    EXPECT_FALSE(preview.rows[0].canImport());
    EXPECT_TRUE(std::holds_alternative<std::monostate>(preview.rows[0].values.value(QStringLiteral("날짜"))))
        << "a column beyond the row's end gives no value";

    const ImportPreviewRow &good = preview.rows[1];
    EXPECT_EQ(good.rowNumber, 5);
    ASSERT_TRUE(good.canImport()) << qPrintable(good.errors.join(u' '));
    EXPECT_EQ(good.schedule->rowNumber, 5);
    EXPECT_EQ(good.schedule->studentId, QStringLiteral("s1"));
    EXPECT_EQ(good.schedule->startsAt, QDateTime(QDate(2026, 3, 4), QTime(9, 30), Qt::LocalTime));
    EXPECT_EQ(good.schedule->memo, QStringLiteral("진로 상담"));
    // Row 4 has no schedule and is left out, so what goes on to the import is row 5 alone.
    EXPECT_EQ(preview.scheduleRows().size(), 1);
}

// A month and day without a year belong to the school year that starts in March: with 2026, "3/4"
// is in 2026 but "1/15" and "2/28" are in 2027. Text with a time zone keeps the day as written. No
// single zone would put both 23:30Z and 08:30+09:00 on 4 March, so a conversion would break one of
// the two cases.
TEST(ImportPreviewParserTest, DatesOfEveryWrittenFormAndTheImpossibleOnes)
{
    struct Case {
        XlsxValue value;
        std::optional<QDate> date;
    };
    const QDate march4(2026, 3, 4);
    // A number can be a day serial or eight typed digits. 46085 is the serial of 4 March 2026, and
    // a fraction such as .75 is the time of day and is dropped. 20260304 lies beyond the last
    // serial, 2958465 for 31 December 9999, so it is read as digits; there a fraction is refused.
    // 3000000 is too large for a serial and too short for a date.
    const QList<Case> cases{
        {QStringLiteral("2026-03-04"), march4},
        {QStringLiteral("20260304"), march4},
        {QStringLiteral("2026-03-04 10:00"), march4},
        {QStringLiteral("2026-03-04T23:30Z"), march4},
        {QStringLiteral("2026-03-04T08:30+09:00"), march4},
        {qint64(46085), march4},
        {46085.75, march4},
        {QStringLiteral("3/4"), march4},
        {QStringLiteral("3.4"), march4},
        {QStringLiteral(" 03-04 "), march4},
        {QStringLiteral("1/15"), QDate(2027, 1, 15)},
        {QStringLiteral("2/28"), QDate(2027, 2, 28)},
        {QStringLiteral("2026-3-4"), std::nullopt},
        {QStringLiteral("2026-02-30"), std::nullopt},
        {QStringLiteral("20260230"), std::nullopt},
        {QStringLiteral("2026-03-04 24:00"), std::nullopt},
        {QStringLiteral("2/30"), std::nullopt},
        {QStringLiteral("2/29"), std::nullopt}, // 2027 has no 29 February
        {QStringLiteral("13/1"), std::nullopt},
        {QStringLiteral("3월 4일"), std::nullopt},
        {QString(), std::nullopt},
        {XlsxValue{}, std::nullopt},
        {true, std::nullopt},
        // Eight digits typed into a cell are kept as that number.
        {qint64(20260304), march4},
        {20260304.0, march4},
        {qint64(20260230), std::nullopt},
        {20260304.5, std::nullopt},
        // Numbers and years outside the spreadsheet's calendar.
        {qint64(3'000'000), std::nullopt},
        {qint64(2'958'465), QDate(9999, 12, 31)},
        {qint64(0), std::nullopt},
        {qint64(-1), std::nullopt},
        {-36'000.5, std::nullopt},
        {QStringLiteral("20266-03-10"), std::nullopt},
        {QStringLiteral("+020266-03-10"), std::nullopt},
        {QStringLiteral("1899-12-31"), std::nullopt},
        {QStringLiteral("+002026-03-04"), march4},
    };
    for (const Case &c : cases) {
        const auto date = Parser::_date(c.value, 2026, false);
        EXPECT_EQ(date, c.date) << qPrintable(xlsxValueText(c.value));
    }
    // That calendar starts 1462 days later, so 46085 - 1462 = 44623 names the same day.
    EXPECT_EQ(Parser::_date(qint64(44623), 2026, true), march4) << "1904 serials count from 1904";
}

// Midnight UTC on 4 March is still the evening of 3 March in New York. A serial turned into a UTC
// moment and then read in local time would come out a day early there.
TEST(ImportPreviewParserTest, SerialDatesKeepTheirDayWestOfUtc)
{
    const QByteArray saved = qgetenv("TZ");
    qputenv("TZ", "America/New_York");
    // Makes the C library take up the changed TZ at once; it is needed after each change of the
    // variable.
    tzset();
    const auto date = Parser::_date(qint64(46085), 2026, false);
    qputenv("TZ", saved);
    tzset();
    EXPECT_EQ(date, QDate(2026, 3, 4));
}

// A numeric time is a fraction of a day from 0 up to but not including 1: 0.375 * 24 is 9 o'clock,
// while 1.0 and -0.1 are refused. Text may have a one-digit hour but needs two digits for the
// minutes, so "9:0" is no time.
TEST(ImportPreviewParserTest, TimesAsDayFractionsAndHoursAndMinutes)
{
    struct Case {
        XlsxValue value;
        std::optional<QTime> time;
    };
    // 0.99999 of 1440 minutes is 1439.99, which rounds to 24:00 and would move to the next day; it
    // is held at 23:59. 0.99965 gives 1439.496, just under the half minute, and rounds down
    // without help.
    const QList<Case> cases{
        {0.375, QTime(9, 0)},
        {QStringLiteral("9:00"), QTime(9, 0)},
        {QStringLiteral(" 09:05 "), QTime(9, 5)},
        {QStringLiteral("23:59"), QTime(23, 59)},
        {qint64(0), QTime(0, 0)},
        // From 23:59:30 on the time stays on its own day.
        {0.99999, QTime(23, 59)},
        {0.999999, QTime(23, 59)},
        {0.9996, QTime(23, 59)},
        {0.99965, QTime(23, 59)},
        {QStringLiteral("24:00"), std::nullopt},
        {QStringLiteral("9:60"), std::nullopt},
        {QStringLiteral("9:0"), std::nullopt},
        {QStringLiteral("9시"), std::nullopt},
        {1.0, std::nullopt},
        {qint64(1), std::nullopt},
        {-0.1, std::nullopt},
        {XlsxValue{}, std::nullopt},
    };
    for (const Case &c : cases)
        EXPECT_EQ(Parser::_time(c.value), c.time) << qPrintable(xlsxValueText(c.value));
}

// A student is found by name within the classes that fit the written class and the given year.
// "3학년 2반", "3 - 2" and "3-2" mean the same class, and both ways of storing a class are found. The
// class of 2025 does not count, so its student is unknown in 2026.
TEST(ImportPreviewParserTest, StudentsMatchByNameAndClassOfTheYear)
{
    const QList<LocalMirrorRow> classes{
        classRow(QStringLiteral("grade3-2"), 3, QStringLiteral("2")),
        classRow(QStringLiteral("named3-2"), std::nullopt, QStringLiteral("3-2")),
        classRow(QStringLiteral("grade1-2"), 1, QStringLiteral("2")),
        classRow(QStringLiteral("old3-2"), 3, QStringLiteral("2"), 2025),
    };
    const QList<LocalMirrorRow> students{
        studentRow(QStringLiteral("a"), QStringLiteral("grade3-2"), QStringLiteral("가온")),
        studentRow(QStringLiteral("b"), QStringLiteral("named3-2"), QStringLiteral("나래")),
        studentRow(QStringLiteral("c"), QStringLiteral("grade1-2"), QStringLiteral("다솜")),
        studentRow(QStringLiteral("d"), QStringLiteral("old3-2"), QStringLiteral("라온")),
        studentRow(QStringLiteral("e1"), QStringLiteral("grade3-2"), QStringLiteral("마루")),
        studentRow(QStringLiteral("e2"), QStringLiteral("grade3-2"), QStringLiteral("마루")),
    };
    struct Case {
        QString name;
        QString classText;
        QString student; // empty: the error below
        QString error;
    };
    // "2반" names no grade and fits class 2 of any grade, so it finds 가온 in grade 3 and 다솜 in grade
    // 1. With the grade written, 다솜 is not found. Two students called 마루 in one class cannot be
    // told apart, so the row is an error and neither is picked.
    const QList<Case> cases{
        {QStringLiteral("가온"), QStringLiteral("3학년 2반"), QStringLiteral("a"), {}},
        {QStringLiteral("가온"), QStringLiteral("3 - 2"), QStringLiteral("a"), {}},
        {QStringLiteral("나래"), QStringLiteral("3학년 2반"), QStringLiteral("b"), {}},
        {QStringLiteral("가온"), QStringLiteral("2반"), QStringLiteral("a"), {}},
        {QStringLiteral("다솜"), QStringLiteral("2반"), QStringLiteral("c"), {}},
        {QStringLiteral("다솜"), QStringLiteral("3학년 2반"), {}, Parser::kNoStudent},
        {QStringLiteral("라온"), QStringLiteral("3학년 2반"), {}, Parser::kNoStudent},
        {QStringLiteral("마루"), QStringLiteral("3-2"), {}, Parser::kManyStudents},
        {QStringLiteral("없음"), QStringLiteral("3-2"), {}, Parser::kNoStudent},
    };
    XlsxSheet sheet;
    sheet.rows.append(textRow(kHeader));
    // Four cells under five titles: the memo cell is absent, which gives no memo, whereas a cell
    // with empty text gives an empty one.
    for (const Case &c : cases)
        sheet.rows.append(textRow({QStringLiteral("2026-03-04"), QStringLiteral("10:00"), c.name, c.classText}));
    const ImportPreview preview = Parser::parse(2026, classes, sheet, students);
    // Stops on a mismatch, because rows and cases are paired by index below.
    ASSERT_EQ(preview.rows.size(), cases.size());
    for (qsizetype i = 0; i < cases.size(); ++i) {
        const Case &c = cases[i];
        const ImportPreviewRow &row = preview.rows[i];
        SCOPED_TRACE(QString(c.name + u' ' + c.classText).toStdString());
        if (c.student.isEmpty()) {
            EXPECT_EQ(row.errors, QStringList{c.error});
            EXPECT_FALSE(row.schedule.has_value());
        } else {
            ASSERT_TRUE(row.canImport()) << qPrintable(row.errors.join(u' '));
            EXPECT_EQ(row.schedule->studentId, c.student);
            EXPECT_EQ(row.schedule->memo, std::nullopt) << "the row has no memo cell";
        }
    }
}

// Row 2 is wrong twice, in its date and its student, but appears once with both messages. Row 3 is
// importable and does not appear.
TEST(ImportPreviewParserTest, ErrorRowsListEachBadRowOnceWithItsErrorsInOrder)
{
    const QList<LocalMirrorRow> classes{classRow(QStringLiteral("c1"), 3, QStringLiteral("2"))};
    const QList<LocalMirrorRow> students{studentRow(QStringLiteral("s1"), QStringLiteral("c1"), QStringLiteral("김하늘"))};
    XlsxSheet sheet;
    sheet.rows = {textRow(kHeader),
                  textRow({QStringLiteral("2026-02-30"), QStringLiteral("10:00"), QStringLiteral("모름"),
                           QStringLiteral("3-2"), QStringLiteral("메모")}),
                  textRow({QStringLiteral("2026-03-05"), QStringLiteral("10:00"), QStringLiteral("김하늘"),
                           QStringLiteral("3-2"), QStringLiteral("")})};
    const ImportPreview preview = Parser::parse(2026, classes, sheet, students);
    const QList<Json> errors = preview.errorRows();
    ASSERT_EQ(errors.size(), 1);
    // The messages are spelled out here instead of taken from the parser's constants, so a change
    // of wording or key names fails this test.
    EXPECT_EQ(errors[0], (Json{{"row_number", 2},
                               {"errors", Json::array({"날짜 형식이 올바르지 않아요.", "이름+반이 일치하는 학생이 없어요."})}}));
    ASSERT_TRUE(preview.rows[1].canImport());
    EXPECT_EQ(preview.rows[1].schedule->memo, QString()) << "an empty memo cell is an empty memo";
}

// A sheet as a spreadsheet program keeps what a teacher typed: numbers for
// digits, rows that were left empty missing from the file, cells that do not
// name their column, and names in decomposed form.
TEST(ImportPreviewParserTest, AWorkbookAsASpreadsheetStoresIt)
{
    const QString decomposed = QStringLiteral("다솜").normalized(QString::NormalizationForm_D);
    // Confirms that the two spellings really differ in their code points; otherwise the name match
    // below would prove nothing.
    ASSERT_NE(decomposed, QStringLiteral("다솜"));
    const QList<LocalMirrorRow> classes{classRow(QStringLiteral("c1"), 3, QStringLiteral("2"))};
    // The last student is stored decomposed while the sheet has the name composed, and 다솜 is the
    // reverse, so both sides have to be normalised for the match.
    const QList<LocalMirrorRow> students{
        studentRow(QStringLiteral("s1"), QStringLiteral("c1"), QStringLiteral("가온")),
        studentRow(QStringLiteral("s2"), QStringLiteral("c1"), QStringLiteral("나래")),
        studentRow(QStringLiteral("s3"), QStringLiteral("c1"), QStringLiteral("다솜")),
        studentRow(QStringLiteral("s4"), QStringLiteral("c1"), QStringLiteral("라온").normalized(QString::NormalizationForm_D)),
    };
    // Writes a cell without a column reference, so its place in the row decides its column. The
    // stated return type makes the result own its bytes, whatever type the additions have.
    const auto text = [](const QString &value) -> QByteArray {
        return "<c t=\"inlineStr\"><is><t>" + value.toUtf8() + "</t></is></c>";
    };
    const auto number = [](const char *value) -> QByteArray { return QByteArray("<c><v>") + value + "</v></c>"; };
    QByteArray header = "<row r=\"1\">";
    for (const QString &title : kHeader)
        header += text(title);
    header += "</row>";
    // Row 3 has a typed date and a day fraction, rows 5 and 8 have dates out of range, and row 9
    // lists C9 before A9, so its references must decide the columns. 46086 is 5 March, one more
    // than the serial for 4 March. Row 12 has its name, class and memo in decomposed form. The
    // last row has no number and follows 12, which makes it 13.
    const QByteArray sheetData = header
        + "<row r=\"3\">" + number("20260304") + number("0.375") + text(QStringLiteral("가온")) + text(QStringLiteral("3-2"))
        + "</row><row r=\"5\">" + number("3000000") + text(QStringLiteral("10:00")) + text(QStringLiteral("나래"))
        + text(QStringLiteral("3-2")) + "</row><row r=\"8\">" + text(QStringLiteral("20266-03-10"))
        + text(QStringLiteral("10:00")) + text(QStringLiteral("나래")) + text(QStringLiteral("3-2"))
        + "</row><row r=\"9\"><c r=\"C9\" t=\"inlineStr\"><is><t>나래</t></is></c><c r=\"A9\"><v>46086</v></c>"
          "<c r=\"B9\"><v>0.99999</v></c><c r=\"D9\" t=\"inlineStr\"><is><t>3-2</t></is></c></row><row r=\"12\">"
        + text(QStringLiteral("2026-03-06")) + text(QStringLiteral("9:00")) + text(decomposed)
        + text(QStringLiteral("3학년 2반").normalized(QString::NormalizationForm_D))
        + text(QStringLiteral("상담").normalized(QString::NormalizationForm_D)) + "</row><row>" + text(QStringLiteral("3/9")) + text(QStringLiteral("9:30"))
        + text(QStringLiteral("라온")) + text(QStringLiteral("3-2")) + "</row>";
    const XlsxSheet sheet = XlsxCodec().decode(test::workbookWithRows(sheetData));
    const ImportPreview preview = Parser::parse(2026, classes, sheet, students);

    struct Expected {
        int rowNumber;
        QStringList errors;
        QString student;
        QDateTime startsAt;
    };
    const auto local = [](int month, int day, int hour, int minute) {
        return QDateTime(QDate(2026, month, day), QTime(hour, minute), Qt::LocalTime);
    };
    // Row numbers are those in the file. The gaps at 2, 4, 6, 7, 10 and 11 neither shift the later
    // rows nor show up as errors.
    const QList<Expected> expected{
        {3, {}, QStringLiteral("s1"), local(3, 4, 9, 0)},
        {5, {Parser::kBadDate}, {}, {}},
        {8, {Parser::kBadDate}, {}, {}},
        {9, {}, QStringLiteral("s2"), local(3, 5, 23, 59)},
        {12, {}, QStringLiteral("s3"), local(3, 6, 9, 0)},
        {13, {}, QStringLiteral("s4"), local(3, 9, 9, 30)},
    };
    ASSERT_EQ(preview.rows.size(), expected.size());
    for (qsizetype i = 0; i < expected.size(); ++i) {
        const Expected &e = expected[i];
        const ImportPreviewRow &row = preview.rows[i];
        SCOPED_TRACE(e.rowNumber);
        EXPECT_EQ(row.rowNumber, e.rowNumber);
        EXPECT_EQ(row.errors, e.errors);
        // A row with errors has no schedule, so the checks below would have nothing to read.
        if (!e.errors.isEmpty())
            continue;
        ASSERT_TRUE(row.canImport());
        EXPECT_EQ(row.schedule->rowNumber, e.rowNumber);
        EXPECT_EQ(row.schedule->studentId, e.student);
        EXPECT_EQ(row.schedule->startsAt, e.startsAt);
        EXPECT_TRUE(row.schedule->readsBack());
        if (e.rowNumber == 12)
            EXPECT_EQ(row.schedule->memo, QStringLiteral("상담")) << "kept composed";
    }
    // Keeps the numbers 5 and 8 from the file, so the errors point at the right rows of the sheet.
    const QList<Json> errors = preview.errorRows();
    ASSERT_EQ(errors.size(), 2);
    EXPECT_EQ(errors[0]["row_number"], 5);
    EXPECT_EQ(errors[1]["row_number"], 8);
}

// Where the clocks are put forward, the skipped half hour starts nothing.
TEST(ImportPreviewParserTest, ALocalTimeTheDaySkipsIsNoStart)
{
    const QByteArray saved = qgetenv("TZ");
    qputenv("TZ", "America/New_York");
    tzset();
    const QList<LocalMirrorRow> classes{classRow(QStringLiteral("c1"), 3, QStringLiteral("2"))};
    const QList<LocalMirrorRow> students{studentRow(QStringLiteral("s1"), QStringLiteral("c1"), QStringLiteral("가온"))};
    XlsxSheet sheet;
    // On 8 March 2026 New York goes from 2:00 straight to 3:00. 2:30 does not exist that day and
    // must be reported as a bad time, not moved to a neighbouring hour; 3:30 exists and is
    // accepted.
    sheet.rows = {textRow(kHeader),
                  textRow({QStringLiteral("2026-03-08"), QStringLiteral("2:30"), QStringLiteral("가온"), QStringLiteral("3-2")}),
                  textRow({QStringLiteral("2026-03-08"), QStringLiteral("3:30"), QStringLiteral("가온"), QStringLiteral("3-2")})};
    // Has to run before TZ is set back, as the local start times are made in here.
    const ImportPreview preview = Parser::parse(2026, classes, sheet, students);
    qputenv("TZ", saved);
    tzset();
    ASSERT_EQ(preview.rows.size(), 2);
    EXPECT_EQ(preview.rows[0].errors, QStringList{Parser::kBadTime});
    EXPECT_FALSE(preview.rows[0].schedule.has_value());
    EXPECT_TRUE(preview.rows[1].canImport());
}

// The start is stored as local wall time without an offset, so 9:30 is written as 09:30:00 and
// read back as 9:30 local time. readsBack tells whether a row would survive that trip.
TEST(ImportPreviewParserTest, StoredRowsRoundTripAndBadOnesFail)
{
    ImportScheduleRow row{7, QStringLiteral("s1"), QDateTime(QDate(2026, 3, 4), QTime(9, 30), Qt::LocalTime),
                          QStringLiteral("메모")};
    const Json stored = row.toJson();
    EXPECT_EQ(stored["starts_at"], "2026-03-04T09:30:00");
    EXPECT_EQ(ImportScheduleRow::fromJson(stored), row);
    EXPECT_TRUE(row.readsBack());
    // A year beyond 9999, a year before 1 and a null date: Qt gives none of them an ISO text, so
    // they could not be read back.
    for (const QDateTime &start : {QDateTime(QDate(57370, 10, 28), QTime(0, 0), Qt::LocalTime),
                                   QDateTime(QDate(-1, 12, 31), QTime(0, 0), Qt::LocalTime), QDateTime()}) {
        ImportScheduleRow far = row;
        far.startsAt = start;
        EXPECT_FALSE(far.readsBack()) << qPrintable(start.toString(Qt::ISODate));
    }
    // A fractional row number is cut off, not rounded: 7.9 becomes 7. A null memo is accepted.
    EXPECT_EQ(ImportScheduleRow::fromJson(json::parse(QStringLiteral(
                  R"({"row_number": 7.9, "student_id": "s1", "starts_at": "2026-03-04T09:30:00", "memo": null})")))
                  .rowNumber,
              7);
    // In turn: not an object, no row number, a row number as text, a numeric student id, a start
    // that is no date, and a numeric memo. They all raise the same FormatException, so a caller
    // needs to handle one type for damaged stored data.
    for (const char *bad : {R"([])", R"({"student_id": "s1", "starts_at": "2026-03-04T09:30:00"})",
                            R"({"row_number": "7", "student_id": "s1", "starts_at": "2026-03-04T09:30:00"})",
                            R"({"row_number": 7, "student_id": 1, "starts_at": "2026-03-04T09:30:00"})",
                            R"({"row_number": 7, "student_id": "s1", "starts_at": "어제"})",
                            R"({"row_number": 7, "student_id": "s1", "starts_at": "2026-03-04T09:30:00", "memo": 3})"}) {
        EXPECT_THROW(ImportScheduleRow::fromJson(json::parse(QString::fromLatin1(bad))), FormatException) << bad;
    }
}

} // namespace
