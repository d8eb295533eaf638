// The timetable print: its layout through the item list, and the bytes read
// by poppler-utils, qpdf and QtPdf as independent readers.
#include "support/TestPaths.h"
#include "services/timetable/TimetablePdf.h"

#include "core/Errors.h"
#include "services/PdfLayoutTestSupport.h"
#include "services/PdfTestSupport.h"

#include <QBuffer>
#include <QDir>
#include <QMap>
#include <QPdfDocument>
#include <QTextLayout>

#include <gtest/gtest.h>

using namespace norvash;
using namespace norvash::test;

namespace {

// What stands in the grid for an empty cell. The sample holds it twice, in the second and third
// periods.
const QString kDash = QStringLiteral("—");

// 2026, semester 1, "2학년 3반": five periods, the last without a time, two
// empty cells and a subject that looks like markup.
TimetablePdfRequest sampleRequest()
{
    TimetablePdfRequest request;
    request.classLabel = QStringLiteral("2학년 3반");
    request.academicYear = 2026;
    request.semester = 1;
    request.grid = {
        {QStringLiteral("국어"), QStringLiteral("수학"), QStringLiteral("영어"), QStringLiteral("과학"), QStringLiteral("사회")},
        {QStringLiteral("수학"), kDash, QStringLiteral("<b>체육</b>"), QStringLiteral("음악"), QStringLiteral("미술")},
        {QStringLiteral("영어"), QStringLiteral("국어"), QStringLiteral("도덕"), kDash, QStringLiteral("수학")},
        {QStringLiteral("과학"), QStringLiteral("사회"), QStringLiteral("국어"), QStringLiteral("영어"), QStringLiteral("체육")},
        {QStringLiteral("창체"), QStringLiteral("미술"), QStringLiteral("수학"), QStringLiteral("국어"), QStringLiteral("과학")},
    };
    // One entry for each row of the grid, in the same order. The last is plain text in place of a
    // time, and is printed as it stands.
    request.periodTimes = {QStringLiteral("09:00~09:50"), QStringLiteral("10:00~10:50"), QStringLiteral("11:00~11:50"),
                           QStringLiteral("12:00~12:50"), QStringLiteral("시간 미정")};
    request.format = TimetablePdf::defaultFormat();
    request.regularFont = regularFont();
    request.boldFont = boldFont();
    return request;
}

// Replaces the grid and the times together so that they keep the same length; title, format and
// fonts stay those of the sample.
TimetablePdfRequest withPeriods(int count)
{
    TimetablePdfRequest request = sampleRequest();
    request.grid.clear();
    request.periodTimes.clear();
    for (int period = 0; period < count; ++period) {
        request.grid.append({QStringLiteral("국어"), QStringLiteral("수학"), QStringLiteral("영어"), QStringLiteral("과학"),
                             QStringLiteral("사회")});
        // arg() fills both %1 markers at once, with two digits: period 0 gives "08:00~08:50".
        // Twenty periods run up to "27:00~27:50", which does no harm as the times are only text.
        request.periodTimes.append(QStringLiteral("%1:00~%1:50").arg(8 + period, 2, 10, QLatin1Char('0')));
    }
    return request;
}

// The cell frames of the laid-out table, by row top, each row's frames left
// to right.
QMap<qreal, QList<QRectF>> framesByRow(const PdfLayout &layout)
{
    QMap<qreal, QList<QRectF>> rows;
    for (const PdfItem &item : layout.items)
        if (item.kind == PdfItemKind::frame)
            rows[std::round(item.rect.top() * 100) / 100].append(item.rect);
    return rows;
}

// Matches the whole text and gives the first hit, or null. The pointer goes into layout.items, so
// it holds only while that layout lives unchanged.
const PdfItem *textItem(const PdfLayout &layout, const QString &text)
{
    for (const PdfItem &item : layout.items)
        if (item.kind == PdfItemKind::text && item.text == text)
            return &item;
    return nullptr;
}

// The lines a text item was broken into, and whether each stays within the
// item's width.
struct Broken {
    QStringList lines;
    bool fits = true;
};

Broken linesOf(const PdfLayout &layout, const PdfItem &item)
{
    Broken broken;
    // An item names its QTextLayout by index and owns only the lines from firstLine on, lineCount
    // of them, so the loop must not run over the whole text layout.
    const QTextLayout &measured = *layout.layouts.at(std::size_t(item.layout));
    for (int i = item.firstLine; i < item.firstLine + item.lineCount; ++i) {
        const QTextLine line = measured.lineAt(i);
        // The range of a line takes in the spaces at its end, which the test of breaks between
        // words relies on.
        broken.lines.append(measured.text().mid(line.textStart(), line.textLength()));
        // Once one line is too wide the flag stays false. The hundredth of a point allows for
        // rounding.
        broken.fits = broken.fits && line.naturalTextWidth() <= item.rect.width() + 0.01;
    }
    return broken;
}

TEST(TimetablePdfTest, IndependentReadersSeeOneLandscapePageWithTheTwoFontsAndEveryText)
{
    const QByteArray pdf = TimetablePdf::build(sampleRequest());

    const ToolOutput check = runOnPdf(QStringLiteral("qpdf"), {QStringLiteral("--check")}, pdf);
    EXPECT_EQ(check.exitCode, 0) << check.out.toStdString();
    const ToolOutput info = runOnPdf(QStringLiteral("pdfinfo"), {}, pdf);
    EXPECT_EQ(infoField(info.out, QStringLiteral("Pages")), QStringLiteral("1")) << info.out.toStdString();
    // A4 on its side: 297 mm / 25.4 * 72 = 841.89 points, and 210 mm gives 595.28. Only the start
    // is compared, since pdfinfo can add the name of the paper after it.
    EXPECT_TRUE(infoField(info.out, QStringLiteral("Page size")).startsWith(QStringLiteral("841.89 x 595.28 pts")))
        << info.out.toStdString();
    EXPECT_EQ(infoField(info.out, QStringLiteral("Title")), QStringLiteral("2학년 3반 2026학년도 1학기 시간표"));

    auto fonts = fontsOf(pdf);
    // Sorted so that the order in which the fonts are listed does not matter. Comparing the whole
    // list also rules out a third font, such as a fallback.
    std::sort(fonts.begin(), fonts.end());
    EXPECT_EQ(fonts, (QList<std::pair<QString, QString>>{{QStringLiteral("Pretendard-Bold"), QStringLiteral("yes")},
                                                         {QStringLiteral("Pretendard-Regular"), QStringLiteral("yes")}}));

    // With -layout the text keeps its places on the page, so the cells of one table row come out
    // on one line. The line arithmetic below depends on this.
    const ToolOutput text = runOnPdf(QStringLiteral("pdftotext"), {QStringLiteral("-layout")}, pdf);
    const QStringList lines = text.out.split(QLatin1Char('\n'));
    EXPECT_TRUE(text.out.contains(QStringLiteral("2학년 3반 2026학년도 1학기 시간표"))) << text.out.toStdString();
    // The width of the gaps depends on the columns, so any run of white space is accepted between
    // the days.
    const QRegularExpression header(QStringLiteral("교시 · 시간\\s+월\\s+화\\s+수\\s+목\\s+금"));
    EXPECT_TRUE(text.out.contains(header)) << text.out.toStdString();
    // Each head cell: "{n}교시" and below it its time; the period's subjects
    // sit centred between the two lines.
    const TimetablePdfRequest sample = sampleRequest();
    const QStringList times = sample.periodTimes;
    for (int period = 0; period < times.size(); ++period) {
        const QString name = QStringLiteral("%1교시").arg(period + 1);
        const qsizetype at = std::find_if(lines.begin(), lines.end(), [&](const QString &l) { return l.contains(name); })
                             - lines.begin();
        // If the name is not found, at equals lines.size() and this stops the test before
        // lines.at() would go out of range. For the second period, the line with "2교시" is followed
        // by one with its five subjects and then by one with "10:00~10:50".
        ASSERT_LT(at + 2, lines.size()) << name.toStdString() << "\n" << text.out.toStdString();
        for (const QString &subject : sample.grid.at(period))
            EXPECT_TRUE(lines.at(at + 1).contains(subject)) << subject.toStdString() << "\n" << text.out.toStdString();
        EXPECT_TRUE(lines.at(at + 2).contains(times.at(period))) << name.toStdString() << "\n" << text.out.toStdString();
    }
    // The two empty cells and nothing else: the times are written with a tilde, so they add no
    // dash.
    EXPECT_EQ(text.out.count(kDash), 2) << text.out.toStdString();
    EXPECT_TRUE(text.out.contains(QStringLiteral("<b>체육</b>"))) << "markup prints as text";
}

TEST(TimetablePdfTest, TableStaysInsideTheMarginsAndRowsFollowTheirTallestCell)
{
    TimetablePdfRequest request = sampleRequest();
    // Three lines in its column: the third period's row grows, the others keep one height.
    request.grid[2][1] = QStringLiteral("창의적 체험활동 자율 동아리 봉사 진로 활동 시간과 학급 회의");
    // A word wider than its column still breaks, inside the cell.
    request.grid[3][4] = QStringLiteral("가나다라마바사아자차카타파하");
    const PdfLayout layout = TimetablePdf::layout(request);

    EXPECT_EQ(layout.pageCount, 1);
    EXPECT_NEAR(layout.setup.pageSize.width(), 841.89, 0.01);
    EXPECT_NEAR(layout.setup.pageSize.height(), 595.28, 0.01);
    // A margin of 32 points on each side, so width and height each lose 64.
    EXPECT_EQ(layout.contentRect(), QRectF(32, 32, layout.setup.pageSize.width() - 64, layout.setup.pageSize.height() - 64));
    EXPECT_TRUE(itemsOutside(layout).isEmpty());

    // Title, then 16 points, then the table.
    const PdfItem *title = textItem(layout, QStringLiteral("2학년 3반 2026학년도 1학기 시간표"));
    ASSERT_NE(title, nullptr);
    EXPECT_EQ(title->rect.top(), 32);
    const QMap<qreal, QList<QRectF>> rows = framesByRow(layout);
    // The header row and five periods; each row has the head cell and five days, which makes six
    // frames as well.
    ASSERT_EQ(rows.size(), 6);
    // The key was rounded by up to 0.005, which the tolerance covers.
    EXPECT_NEAR(rows.firstKey(), title->rect.bottom() + 16, 0.01);

    QList<qreal> heights;
    for (const QList<QRectF> &frames : rows) {
        ASSERT_EQ(frames.size(), 6);
        heights.append(frames.first().height());
        for (const QRectF &frame : frames)
            EXPECT_EQ(frame.height(), frames.first().height()) << "one height across a row";
    }
    // Index 0 is the header, so index 3 is the third period, whose Tuesday subject was made long
    // above.
    EXPECT_GT(heights.at(3), heights.at(1) + 10) << "the three-line subject's row";
    // Row 4 is held to the common height too, although its last subject breaks into two lines or
    // more.
    for (int row : {1, 2, 4, 5})
        EXPECT_NEAR(heights.at(row), heights.at(1), 0.01) << row;

    // Every cell's text lies inside its frame, 5 points in and centred up
    // and down, and its lines break between words and never run past the
    // cell.
    const PdfItem *longSubject = textItem(layout, request.grid[2][1]);
    // A wrapped subject is still a single item with its full text, so it can be found by the whole
    // string.
    ASSERT_NE(longSubject, nullptr);
    const Broken wrapped = linesOf(layout, *longSubject);
    EXPECT_EQ(wrapped.lines.size(), 3) << wrapped.lines.join(u'|').toStdString();
    EXPECT_TRUE(wrapped.fits);
    // A line broken between words keeps the space at its end, while a break inside a word would
    // leave a letter there. The last line has no break after it and is left out.
    for (qsizetype i = 0; i + 1 < wrapped.lines.size(); ++i)
        EXPECT_TRUE(wrapped.lines.at(i).endsWith(u' ')) << wrapped.lines.at(i).toStdString();
    const PdfItem *longWord = textItem(layout, request.grid[3][4]);
    ASSERT_NE(longWord, nullptr);
    const Broken split = linesOf(layout, *longWord);
    // The word has no space, so a second line can only come from a break inside it. The exact
    // number of lines is left open.
    EXPECT_GE(split.lines.size(), 2);
    EXPECT_TRUE(split.fits);

    for (const PdfItem &item : layout.items) {
        // The title is told apart by its address, as it is the one text that lies outside the
        // table.
        if (item.kind != PdfItemKind::text || &item == title)
            continue;
        // Iterating a QMap gives its values, so this looks for the row whose height range holds
        // the item; the frame is then sought within that row. Both searches are asserted before
        // their result is used.
        const auto row = std::find_if(rows.begin(), rows.end(), [&](const QList<QRectF> &frames) {
            return frames.first().top() <= item.rect.top() && item.rect.bottom() <= frames.first().bottom();
        });
        ASSERT_NE(row, rows.end()) << item.text.toStdString();
        const auto frame = std::find_if(row->begin(), row->end(), [&](const QRectF &f) { return f.contains(item.rect); });
        ASSERT_NE(frame, row->end()) << item.text.toStdString();
        EXPECT_NEAR(item.rect.left(), frame->left() + 5, 0.01);
        // Left and right are both fixed, so the item's rectangle fills the cell's width less 10
        // points, however short its text is.
        EXPECT_NEAR(item.rect.right(), frame->right() - 5, 0.01);
        EXPECT_GE(item.rect.top(), frame->top() + 5 - 0.01) << item.text.toStdString();
        EXPECT_NEAR(item.rect.center().y(), frame->center().y(), 0.01) << item.text.toStdString();
        EXPECT_TRUE(linesOf(layout, item).fits) << item.text.toStdString();
    }

    // QtPdf's picture of the page, for a teacher's eye.
    const QByteArray pdf = TimetablePdf::build(request);
    // Declared before the document so that it outlives it, as the document reads from this device.
    // The data has to be set before the buffer is opened, because QBuffer ignores setData() on an
    // open one.
    QBuffer buffer;
    buffer.setData(pdf);
    buffer.open(QIODevice::ReadOnly);
    QPdfDocument document;
    document.load(&buffer);
    ASSERT_EQ(document.pageCount(), 1);
    // Twice the page size in points, rounded: 841.89 * 2 is about 1684 and 595.28 * 2 about 1191,
    // so the picture keeps the page's proportions.
    const QImage page = document.render(0, QSize(1684, 1191));
    ASSERT_FALSE(page.isNull());
    // save() does not create folders, so the path must exist first. The picture's content is not
    // compared; only rendering and writing it are checked.
    QDir().mkpath(norvash::test::screensDir());
    EXPECT_TRUE(page.save(norvash::test::screensDir() + QStringLiteral("/timetable-print.png")));
}

TEST(TimetablePdfTest, TwelvePeriodsFitOnePageAndALongerGridGoesOnWithItsHeader)
{
    EXPECT_EQ(TimetablePdf::layout(withPeriods(12)).pageCount, 1);

    const PdfLayout longer = TimetablePdf::layout(withPeriods(20));
    ASSERT_EQ(longer.pageCount, 2);
    // Pages are counted from 0, so this is the second page, which has to repeat the header row.
    EXPECT_TRUE(longer.pageTexts(1).contains(QStringLiteral("교시 · 시간")));
    EXPECT_TRUE(itemsOutside(longer).isEmpty());
    QStringList printed = longer.pageTexts(0) + longer.pageTexts(1);
    // A head cell holds the period's name and its time with a line separator, U+2028, between
    // them. The anchor keeps "1교시" from also matching "11교시". Exactly one hit means that no row is
    // lost at the page break or printed on both pages.
    for (int period = 1; period <= 20; ++period)
        EXPECT_EQ(printed.filter(QRegularExpression(QStringLiteral("^%1교시\\x{2028}").arg(period))).size(), 1) << period;
}

TEST(TimetablePdfTest, FormatsTurnToLandscapeAndNamesFollowTheTerm)
{
    const PdfPageFormat portraitA4 = PdfPageFormat::a4();
    const PdfPageFormat landscapeA4{QSizeF(297, 210), QMarginsF(20, 20, 20, 20)};
    const PdfPageFormat letter{QSizeF(215.9, 279.4), QMarginsF(10, 15, 20, 25)};
    EXPECT_EQ(TimetablePdf::defaultFormat(), landscapeA4);
    EXPECT_EQ(TimetablePdf::landscape(portraitA4), landscapeA4);
    EXPECT_EQ(TimetablePdf::landscape(landscapeA4), landscapeA4);
    // A quarter turn moves the margins along with the edges: left 10, top 15, right 20, bottom 25
    // become left 15, top 20, right 25, bottom 10. A format that is already wide, as in the case
    // above, comes back unchanged.
    EXPECT_EQ(TimetablePdf::landscape(letter), (PdfPageFormat{QSizeF(279.4, 215.9), QMarginsF(15, 20, 25, 10)}));

    // The portrait format goes in as it is, so the build has to turn the page itself.
    for (const PdfPageFormat &format : {portraitA4, landscapeA4}) {
        TimetablePdfRequest request = sampleRequest();
        request.format = format;
        const ToolOutput info = runOnPdf(QStringLiteral("pdfinfo"), {}, TimetablePdf::build(request));
        EXPECT_TRUE(infoField(info.out, QStringLiteral("Page size")).startsWith(QStringLiteral("841.89 x 595.28 pts")))
            << info.out.toStdString();
    }
    TimetablePdfRequest onLetter = sampleRequest();
    onLetter.format = letter;
    // The long side of letter paper: 279.4 mm is 11 inches, or 792 points.
    EXPECT_NEAR(TimetablePdf::layout(onLetter).setup.pageSize.width(), 792, 0.01);

    EXPECT_EQ(TimetablePdf::documentName(2026, 1), QStringLiteral("시간표_2026_1학기.pdf"));
    // An empty class label leaves the separating space at the front; the title is not trimmed.
    EXPECT_EQ(TimetablePdf::title(QString(), 2026, 2), QStringLiteral(" 2026학년도 2학기 시간표"));
}

TEST(TimetablePdfTest, BytesThatAreNoFontFailTheBuild)
{
    TimetablePdfRequest request = sampleRequest();
    request.boldFont = QByteArray("not a font");
    EXPECT_THROW(TimetablePdf::build(request), StateException);
    // A fresh sample restores the bold font, so the empty regular font alone can cause the second
    // failure.
    request = sampleRequest();
    request.regularFont.clear();
    EXPECT_THROW(TimetablePdf::build(request), StateException);
}

} // namespace
