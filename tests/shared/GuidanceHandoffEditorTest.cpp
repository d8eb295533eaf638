// The hand-off summary editor and its export button, driven by keys and
// clicks, and the content helpers and period label they rest on.
#include "shared/guidance/GuidanceContent.h"
#include "shared/guidance/HandoffEditor.h"
#include "ui/DsDialog.h"
#include "ui/KoreanWordText.h"
#include "ui/ModalTestSupport.h"
#include "ui/UiTestSupport.h"

#include <QLineEdit>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QScrollArea>
#include <QScrollBar>
#include <QVBoxLayout>

#include <gtest/gtest.h>

namespace norvash {
namespace {

using namespace guidance;

// Each row gives a start, an end and the label expected on a fixed day in 2025, so the result does
// not depend on the day the test runs.
TEST(GuidancePeriodLabel, LabelsInTheCurrentYearAndOthers)
{
    const QDate today(2025, 5, 14);
    // The year is written only on a date outside today's year: 2024-12-30 to 2025-01-04 names 2024
    // on the first date and no year on the second. Equal dates collapse to one, text that is not a
    // date passes through, and the written day of a timestamp is kept, so 2025-03-20T23:10:00Z
    // stays the 20th.
    const struct {
        std::optional<QString> from;
        std::optional<QString> to;
        const char *label;
    } cases[] = {
        {"2025-03-02", "2025-03-20", "3월 2일 ~ 3월 20일"},
        {"2025-03-02", "2025-03-02", "3월 2일"},
        {"2025-03-02T09:30:00+09:00", "2025-03-20T23:10:00Z", "3월 2일 ~ 3월 20일"},
        {"다음 주", std::nullopt, "다음 주"},
        {"2024-11-03", std::nullopt, "2024년 11월 3일"},
        {"2024-12-30", "2025-01-04", "2024년 12월 30일 ~ 1월 4일"},
        {std::nullopt, "2025-04-01", "4월 1일"},
        {std::nullopt, std::nullopt, ""},
        {"", "", ""},
    };
    for (const auto &c : cases)
        EXPECT_EQ(guidancePeriodLabel(c.from, c.to, today), QString::fromUtf8(c.label))
            << c.from.value_or("none").toStdString() << " / " << c.to.value_or("none").toStdString();
}

TEST(GuidanceContent, SplitCopyAndMaps)
{
    // The blank middle piece is dropped, not kept as an empty entry, and the others lose their
    // outer spaces.
    EXPECT_EQ(_split(QStringLiteral(" a , ,b "), QStringLiteral(",")), (QStringList{"a", "b"}));
    // A line holding only U+FEFF counts as blank too. QString::trimmed() alone would leave it, as
    // Qt does not class it as a space.
    EXPECT_EQ(_split(QStringLiteral("\n  \n\uFEFF\n"), QStringLiteral("\n")), QStringList());
    EXPECT_EQ(_split(QStringLiteral("상담 \n\n 면담"), QStringLiteral("\n")), (QStringList{"상담", "면담"}));

    const Json original = json::parse(QStringLiteral(R"({"z": 1, "a": {"list": [{"x": 2.0}, 3]}})"));
    Json copy = _deepCopy(original);
    EXPECT_EQ(copy, original);
    EXPECT_EQ(json::dumpString(copy), json::dumpString(original)); // order and 2.0 kept
    // The write goes three levels down, through a map and a list, so a copy that shared a nested
    // value would change the original as well.
    copy["a"]["list"][0]["x"] = 5;
    EXPECT_EQ(original["a"]["list"][0]["x"], 2.0);
    // A list at the top is not copied: the result is an empty map, so callers can index it by key.
    EXPECT_EQ(_deepCopy(Json::array({1})), Json::object());

    // Only entries 1 and 3 are maps. The text and the null are skipped, and the pointers lead into
    // the list itself, so writing through maps[1] changes list[3].
    Json list = Json::array({"text", Json{{"k", 1}}, nullptr, Json{{"k", 2}}});
    const QList<Json *> maps = _maps(list);
    ASSERT_EQ(maps.size(), 2);
    (*maps[1])["k"] = 9;
    EXPECT_EQ(list[3]["k"], 9);
    // A null value and a lone map both give no entries. The lone map is not treated as a list of
    // one.
    Json none;
    EXPECT_TRUE(_maps(none).isEmpty());
    Json notList = Json{{"k", 1}};
    EXPECT_TRUE(_maps(notList).isEmpty());

    // Asked for a map where a list stands, _map still returns something writable, and the write
    // must not reach the list.
    Json spare;
    Json listed = Json::array({1});
    _map(listed, spare)["from_date"] = "x";
    EXPECT_EQ(listed, Json::array({1}));
}

// Builds a draft summary from JSON text. Screening stays unset unless a test passes it, and
// canExport keeps its default.
GuidanceHandoffDto handoffOf(const char *content, std::optional<bool> screening = std::nullopt)
{
    GuidanceHandoffDto handoff;
    handoff.id = QStringLiteral("h1");
    handoff.status = QStringLiteral("draft");
    handoff.content = json::parse(QString::fromUtf8(content));
    handoff.emotionalBehaviorScreening = screening;
    return handoff;
}

// Puts the editor in a real window and drives it by object name with keys and clicks. What the
// editor answers is gathered in a list, so a test can tell a cancel from no answer at all.
class HandoffEditorTest : public ::testing::Test {
protected:
    // Members are destroyed in reverse order, so without this the answers list would go before the
    // window whose editor holds a callback that appends to it.
    void TearDown() override { window.reset(); }

    void open(const GuidanceHandoffDto &handoff)
    {
        // A second open() destroys the earlier window with its editor, so widget pointers a test
        // kept from before are no longer valid.
        window = test::themedWindow(QSize(760, 1100));
        auto *layout = new QVBoxLayout(window.get());
        // The callback gets nullopt on cancel and a filled result on save or approve.
        editor = new _HandoffEditor(handoff, [this](std::optional<_HandoffEditResult> result) {
            answers.append(std::move(result));
        });
        // The scroll area takes ownership of the editor, and the layout gives the scroll area to
        // the window, so nothing here is deleted by hand.
        auto *scroll = new QScrollArea;
        scroll->setWidgetResizable(true);
        scroll->setWidget(editor);
        layout->addWidget(scroll);
        // A failed ASSERT leaves only this helper. The calling test goes on.
        ASSERT_TRUE(test::showAndWait(window.get()));
    }

    // Looks for a single-line field first, then a multi-line one. Null means neither exists, which
    // tests also use to show that a field was not built.
    QWidget *field(const QString &name) const
    {
        if (auto *line = editor->findChild<QLineEdit *>(name))
            return line;
        return editor->findChild<QPlainTextEdit *>(name);
    }
    QString textOf(const QString &name) const
    {
        // qobject_cast of null is null, so a missing field falls past both branches to the failure
        // below.
        QWidget *widget = field(name);
        if (auto *line = qobject_cast<QLineEdit *>(widget))
            return line->text();
        if (auto *multi = qobject_cast<QPlainTextEdit *>(widget))
            return multi->toPlainText();
        // ASSERT macros need a void function, so this records the failure and returns an empty
        // text.
        ADD_FAILURE() << "no field " << name.toStdString();
        return QString();
    }
    // Replaces the field's text as the teacher would: select all, then type,
    // pressing Enter between lines.
    void retype(const QString &name, const QStringList &lines)
    {
        QWidget *widget = field(name);
        ASSERT_NE(widget, nullptr) << name.toStdString();
        // The field needs the focus before the keys are sent, as it would have under a teacher's
        // hands.
        widget->setFocus();
        QTest::keyClick(widget, Qt::Key_A, Qt::ControlModifier);
        QTest::keyClick(widget, Qt::Key_Delete);
        for (int i = 0; i < lines.size(); ++i) {
            // Enter goes between entries only: four entries make three line breaks, and an empty
            // entry leaves a blank line. Single-line fields are given one entry.
            if (i > 0)
                QTest::keyClick(widget, Qt::Key_Return);
            test::typeText(widget, lines[i]);
        }
    }
    void press(const QString &name)
    {
        auto *button = editor->findChild<QPushButton *>(name);
        ASSERT_NE(button, nullptr) << name.toStdString();
        QTest::mouseClick(button, Qt::LeftButton);
    }
    // Requires exactly one answer that is not a cancel. Otherwise it records a failure and returns
    // a default result, so the comparisons after it still run.
    _HandoffEditResult answer() const
    {
        if (answers.size() != 1 || !answers.first()) {
            ADD_FAILURE() << "expected one answer";
            return {};
        }
        return *answers.first();
    }
    QStringList headings() const
    {
        QStringList texts;
        // Input fields such as handoff-event-1-impacts share the name prefix. The search by text
        // type is what keeps them out.
        for (auto *text : editor->findChildren<KoreanWordText *>())
            if (text->objectName().startsWith(QStringLiteral("handoff-event-")))
                texts.append(text->text());
        return texts;
    }

    std::unique_ptr<QWidget> window;
    // Owned by the window through the scroll area, and replaced at each open().
    _HandoffEditor *editor = nullptr;
    // Grows across open() calls, so a test that opens twice clears it before asking for answer()
    // again.
    QList<std::optional<_HandoffEditResult>> answers;
};

TEST_F(HandoffEditorTest, EmptyContentSavesTheSkeletonAsDraft)
{
    open(handoffOf("{}"));
    EXPECT_EQ(textOf(QStringLiteral("handoff-from-date")), QString());
    EXPECT_EQ(textOf(QStringLiteral("handoff-supports-tried")), QString());
    EXPECT_TRUE(headings().isEmpty());
    // Strength fields follow the entries in the content. With no entries there is no first field
    // either.
    EXPECT_EQ(field(QStringLiteral("handoff-strength-1")), nullptr);
    press(QStringLiteral("handoff-save-draft"));
    const _HandoffEditResult result = answer();
    EXPECT_EQ(result.status, QStringLiteral("draft"));
    EXPECT_FALSE(result.screening);
    // Saving fills in the missing parts, with a map for the period and empty lists for the rest,
    // even though nothing was typed.
    EXPECT_EQ(result.content, json::parse(QStringLiteral(R"({"period": {}, "events": [], "supports_tried": [],
        "strengths": [], "guardian_contact_dates": []})")));
}

TEST_F(HandoffEditorTest, TypedFieldsAreStoredAndUnshownKeysComeBack)
{
    // Besides the fields typed into below, the content carries summary_version, basis, evidence_no
    // and source, which must survive the save.
    const GuidanceHandoffDto handoff = handoffOf(R"({
        "summary_version": 3,
        "period": {"from_date": "2025-03-02", "to_date": "2025-03-20", "basis": "auto"},
        "events": [{"evidence_no": 7, "date": "2025-03-02", "setting": "교실", "behavior": "밀침",
                    "impacts": ["친구들"], "source": {"kind": "record"}}],
        "supports_tried": ["자리 바꾸기"],
        "strengths": [{"content": "정리를 잘함", "evidence_no": 2}],
        "guardian_contact_dates": ["2025-03-05"]})");
    open(handoff);
    EXPECT_EQ(headings(), QStringList{QStringLiteral("확인한 일 1")});
    EXPECT_EQ(textOf(QStringLiteral("handoff-event-1-impacts")), QStringLiteral("친구들"));
    EXPECT_EQ(textOf(QStringLiteral("handoff-strength-1")), QStringLiteral("정리를 잘함"));

    retype(QStringLiteral("handoff-to-date"), {QStringLiteral("2025-03-21 ")});
    retype(QStringLiteral("handoff-event-1-impacts"), {QStringLiteral(" a , ,b ")});
    // The event has no teacher_response key yet, so typing here has to create it.
    retype(QStringLiteral("handoff-event-1-teacher_response"), {QStringLiteral("따로 불러 이야기함")});
    // Of these four lines, the empty one and the one of spaces are dropped and the other two are
    // trimmed, leaving two entries.
    retype(QStringLiteral("handoff-supports-tried"), {QStringLiteral(" 자리 바꾸기"), QString(), QStringLiteral("  "),
                                                      QStringLiteral("칭찬 스티커 ")});
    // Blank text replaces the stored date with an empty list. The key itself stays.
    retype(QStringLiteral("handoff-guardian-contact-dates"), {QStringLiteral("  ")});
    retype(QStringLiteral("handoff-strength-1"), {QStringLiteral("도움을 먼저 청함")});
    press(QStringLiteral("handoff-save-draft"));

    const Json content = answer().content;
    // Dates are stored as typed; list fields are split and trimmed.
    EXPECT_EQ(content["period"], json::parse(QStringLiteral(
                                     R"({"from_date": "2025-03-02", "to_date": "2025-03-21 ", "basis": "auto"})")));
    const Json &event = content["events"][0];
    EXPECT_EQ(event["impacts"], Json::array({"a", "b"}));
    EXPECT_EQ(event["teacher_response"], "따로 불러 이야기함");
    EXPECT_EQ(event["evidence_no"], 7);
    EXPECT_EQ(event["source"], (Json{{"kind", "record"}}));
    EXPECT_EQ(content["supports_tried"], Json::array({"자리 바꾸기", "칭찬 스티커"}));
    EXPECT_EQ(content["guardian_contact_dates"], Json::array());
    // Only the content of the strength changes. Its evidence_no shows that the entry was edited in
    // place and not rebuilt.
    EXPECT_EQ(content["strengths"], json::parse(QStringLiteral(R"([{"content": "도움을 먼저 청함", "evidence_no": 2}])")));
    EXPECT_EQ(content["summary_version"], 3);
    // The summary the editor was given is untouched.
    EXPECT_EQ(handoff.content["events"][0]["impacts"], Json::array({"친구들"}));
}

TEST_F(HandoffEditorTest, CancelAnswersNothingAndLeavesTheSummary)
{
    const GuidanceHandoffDto handoff = handoffOf(R"({"events": [{"behavior": "밀침"}]})");
    const Json before = handoff.content;
    open(handoff);
    retype(QStringLiteral("handoff-event-1-behavior"), {QStringLiteral("고친 내용")});
    // The typed text is already in the editor's own content before any button is pressed, so
    // cancel really has an edit to throw away.
    EXPECT_EQ(editor->content()["events"][0]["behavior"], "고친 내용");
    press(QStringLiteral("handoff-cancel"));
    // Cancel calls back once with nothing in it. It does not stay silent.
    ASSERT_EQ(answers.size(), 1);
    EXPECT_FALSE(answers.first().has_value());
    EXPECT_EQ(handoff.content, before);
}

TEST_F(HandoffEditorTest, ScreeningTickedAndApproved)
{
    open(handoffOf("{}"));
    auto *row = editor->findChild<DsCheckRow *>(QStringLiteral("handoff-screening-checkbox"));
    ASSERT_NE(row, nullptr);
    EXPECT_FALSE(row->value());
    // Kept so that the pointer can be compared after the click. A rebuilt form would have a
    // different field.
    QLineEdit *from = editor->findChild<QLineEdit *>(QStringLiteral("handoff-from-date"));
    retype(QStringLiteral("handoff-from-date"), {QStringLiteral("3월 초")});
    QTest::mouseClick(row, Qt::LeftButton);
    EXPECT_TRUE(row->value());
    // Only the box redraws: the field is the same one, with its text.
    EXPECT_EQ(editor->findChild<QLineEdit *>(QStringLiteral("handoff-from-date")), from);
    EXPECT_EQ(from->text(), QStringLiteral("3월 초"));
    press(QStringLiteral("handoff-approve"));
    const _HandoffEditResult result = answer();
    EXPECT_TRUE(result.screening);
    EXPECT_EQ(result.status, QStringLiteral("approved"));
    // Text that is not a date is accepted even on approval.
    EXPECT_EQ(result.content["period"]["from_date"], "3월 초");

    // answer() was already used once. The next open() also ends the life of row and from.
    answers.clear();
    open(handoffOf("{}", true));
    EXPECT_TRUE(editor->findChild<DsCheckRow *>(QStringLiteral("handoff-screening-checkbox"))->value());
}

TEST_F(HandoffEditorTest, UnexpectedShapesShowEmptyAndStayInTheAnswer)
{
    // Each part has a shape the form cannot show: a list for the period, text and a number among
    // the events, a map for the supports, text for the strengths.
    open(handoffOf(R"({"period": ["2025-03-02"], "events": ["메모", {"behavior": "밀침", "impacts": "친구들"}, 3],
                      "supports_tried": {"a": 1}, "strengths": "없음"})"));
    // Numbering counts the readable events only: the map at index 1 of the list is headed as the
    // first.
    EXPECT_EQ(headings(), QStringList{QStringLiteral("확인한 일 1")});
    EXPECT_EQ(textOf(QStringLiteral("handoff-from-date")), QString());
    EXPECT_EQ(textOf(QStringLiteral("handoff-event-1-impacts")), QString());
    EXPECT_EQ(textOf(QStringLiteral("handoff-supports-tried")), QString());
    retype(QStringLiteral("handoff-from-date"), {QStringLiteral("2025-03-01")});
    press(QStringLiteral("handoff-save-draft"));
    const Json content = answer().content;
    // A typed date needs a map to live in: it takes the unreadable period's place.
    EXPECT_EQ(content["period"], (Json{{"from_date", "2025-03-01"}}));
    // The shown event keeps its impacts as text, although the field for it was empty, because
    // nobody typed there.
    EXPECT_EQ(content["events"], json::parse(QStringLiteral(
                                     R"(["메모", {"behavior": "밀침", "impacts": "친구들"}, 3])")));
    EXPECT_EQ(content["supports_tried"], (Json{{"a", 1}}));
    EXPECT_EQ(content["strengths"], "없음");

    // Without a typed date the period goes back as it came.
    answers.clear();
    open(handoffOf(R"({"period": ["2025-03-02"]})"));
    press(QStringLiteral("handoff-save-draft"));
    EXPECT_EQ(answer().content["period"], Json::array({"2025-03-02"}));
}

class HandoffDialogTest : public test::ModalFixture {};

TEST_F(HandoffDialogTest, TheLongFormScrollsInTheSlimBar)
{
    // Low enough that the form does not fit, so the body has to scroll.
    window->resize(720, 600);
    // The dialog runs on as a coroutine while the test works. Its outcome is read from shown once
    // done is set.
    auto shown = test::start(_HandoffEditor::show(
        window.get(), handoffOf(R"({"from_date": "2025-03-02", "events": [{"setting": "복도", "behavior": "밀침"}]})")));
    // The modal card may be the dialog itself or may hold it, and null means that it is not up
    // yet.
    const auto dialogShown = [this]() -> DsDialog * {
        QWidget *card = top() ? top()->card() : nullptr;
        if (auto *own = qobject_cast<DsDialog *>(card))
            return own;
        return card ? card->findChild<DsDialog *>(QStringLiteral("handoff-dialog")) : nullptr;
    };
    ASSERT_TRUE(test::waitUntil([&] { return dialogShown() != nullptr; }));
    DsDialog *dialog = dialogShown();
    auto *scroll = dialog->findChild<QScrollArea *>(QString(), Qt::FindDirectChildrenOnly);
    ASSERT_NE(scroll, nullptr);
    QScrollBar *bar = scroll->verticalScrollBar();
    // The outcome is kept and asserted after the picture is saved, so a failure leaves a picture
    // too.
    const bool scrolls = test::waitUntil([bar] { return bar->isVisible() && bar->maximum() > 0; }, std::chrono::seconds(5));
    test::saveScreen(window.get(), QStringLiteral("handoff-dialog-scroll"));
    ASSERT_TRUE(scrolls) << bar->isVisible() << " " << bar->maximum() << " " << dialog->height();
    // Six pixels wide, as the kit's other scrolling bodies.
    EXPECT_LE(bar->width(), 6);
    QTest::mouseClick(dialog->findChild<QPushButton *>(QStringLiteral("handoff-cancel")), Qt::LeftButton);
    ASSERT_TRUE(test::waitUntil([&] { return shown->done; }));
    // Two layers: the outer value says that the dialog returned, and the empty inner one says that
    // it was cancelled.
    ASSERT_TRUE(shown->value.has_value());
    EXPECT_FALSE(shown->value->has_value());
}

TEST(HandoffExportButton, EnabledOnlyForAnExportableApprovedSummary)
{
    // Returns whether the button was enabled and how often its action ran. click() does nothing on
    // a disabled button, so the two must agree.
    const auto check = [](std::optional<GuidanceHandoffDto> handoff) {
        int exported = 0;
        HandoffExportButton button(std::move(handoff), [&exported] { ++exported; });
        EXPECT_EQ(button.objectName(), QStringLiteral("handoff-export"));
        EXPECT_EQ(button.text(), QStringLiteral("PDF 내보내기"));
        button.click();
        return std::pair{button.isEnabled(), exported};
    };
    // Draft has the export right without the approved status, and locked has the status without
    // the right. Only approved has both.
    GuidanceHandoffDto draft = handoffOf("{}");
    draft.canExport = true;
    GuidanceHandoffDto locked = handoffOf("{}");
    locked.status = QStringLiteral("approved");
    GuidanceHandoffDto approved = locked;
    approved.canExport = true;
    EXPECT_EQ(check(std::nullopt), (std::pair{false, 0}));
    EXPECT_EQ(check(draft), (std::pair{false, 0}));
    EXPECT_EQ(check(locked), (std::pair{false, 0}));
    EXPECT_EQ(check(approved), (std::pair{true, 1}));
    // Without an action to run, even an approved and exportable summary leaves the button
    // disabled.
    HandoffExportButton withoutAction(approved, {});
    EXPECT_FALSE(withoutAction.isEnabled());
}

} // namespace
} // namespace norvash
