// The complaint report review over the in-process development service: what
// it shows of one output, and its confirmation, sentence editing, checks and
// PDF driven with clicks and keys, the service's answers scripted where a
// refusal or a failure is wanted.
#include "ComplaintPreviewFixture.h"

#include "shared/ai/AiFeedbackBar.h"
#include "shared/review/EvidenceGateReview.h"
#include "ui/DesktopWidgets.h"
#include "ui/DsDialog.h"
#include "ui/KoreanWordText.h"
#include "ui/PhoneKit.h"

#include <QPlainTextEdit>
#include <QProcess>
#include <QScrollArea>
#include <QScrollBar>
#include <QTemporaryDir>
#include <QToolButton>

namespace norvash {
namespace {

using test::FakeRequest;
using test::FakeResponse;
using test::waitUntil;

// Helpers that read the dialog as the teacher sees it. Those that look things up give an empty or
// null result for a missing widget, so a comparison fails instead of the test crashing.
class ComplaintPreviewTest : public test::ComplaintPreviewFixture {
protected:
    // Collects the texts at every depth below the widget, in the order of the widget tree, so a
    // table row comes out as its cells from left to right.
    QStringList textsIn(QWidget *widget) const
    {
        QStringList texts;
        if (widget)
            for (auto *text : widget->findChildren<KoreanWordText *>())
                texts.append(text->text());
        return texts;
    }
    QString textOf(const QString &name) const
    {
        auto *text = inDialog<KoreanWordText>(name);
        return text ? text->text() : QString();
    }
    // Reads the mark on the card itself. focusedSentenceId() tells what the dialog has chosen;
    // this tells whether the card shows it.
    bool framed(const QString &sentenceId) const
    {
        QWidget *card = dialog()->sentenceCard(sentenceId);
        return card && card->property("complaintFocused").toBool();
    }
    // Null when the footer has no such button, which is how the tests check that confirming and
    // taking back exclude each other.
    QPushButton *footerButton(const QString &name) const { return inDialog<QPushButton>(name); }
    // Serves the route's answer from `answer` from now on.
    void script(const QByteArray &method, const QString &route, std::function<FakeResponse()> answer)
    {
        // The function is captured by value, so it outlives the call to script. The new handler
        // stands in for the development service's own, which a test must fetch beforehand if it
        // still wants to pass requests on.
        service.on(method, route, [answer](const FakeRequest &) { return answer(); });
    }
};

// The message is the same for all codes, so the texts the tests expect come from the dialog's
// handling of the code.
FakeResponse conflict(const char *code, Json detail)
{
    return FakeResponse::json(409, Json{{"code", code}, {"message", "확정할 수 없어요."}, {"detail", std::move(detail)}});
}

// --- what it shows -----------------------------------------------------------------

TEST_F(ComplaintPreviewTest, showsTheStudentTableSentencesAndSources)
{
    ASSERT_NE(open(test::complaintFixtureOutput()), nullptr);
    EXPECT_EQ(DialogHost::of(window.get())->top() ? card()->titleText()->text() : QString(),
              QStringLiteral("민원 경위 자료 미리보기"));
    EXPECT_EQ(card()->width(), 560);
    // 1000 less 190 is 810, so here the cap of 700 decides.
    EXPECT_EQ(dialog()->height(), 700); // the window's 1000 less 190, at most 700
    // The footer lies inside the card, below the scrolling column.
    QWidget *footer = inDialog(QStringLiteral("complaint-footer"));
    ASSERT_NE(footer, nullptr);
    // The footer's bottom edge is turned into the card's coordinates; a larger value than the
    // card's height would mean that the footer is cut off.
    EXPECT_LE(footer->mapTo(card(), QPoint(0, footer->height())).y(), card()->height());

    EXPECT_EQ(textOf(QStringLiteral("complaint-student")), QStringLiteral("3-2 7번 김민준"));
    EXPECT_EQ(textOf(QStringLiteral("complaint-period")), QStringLiteral("2025.03.02 ~ 2025.03.20"));
    auto *status = inDialog<desktop::DBadge>(QStringLiteral("complaint-status"));
    ASSERT_NE(status, nullptr);
    // Orange belongs to an output that is ready but not confirmed; a confirmed one turns green.
    EXPECT_EQ(status->variant(), desktop::DBadgeVariant::orange);

    // The table: header, widths and one row per evidence row.
    QWidget *header = inDialog(QStringLiteral("complaint-table-header"));
    EXPECT_EQ(textsIn(header), (QStringList{"근거", "날짜", "종류", "내용"}));
    // The first three columns have fixed widths. That of the fourth, the content, is not checked.
    const int widths[] = {56, 112, 100};
    for (int i = 0; i < 3; ++i) {
        QWidget *cell = header->findChild<QWidget *>(QStringLiteral("complaint-table-cell-") + QString::number(i));
        ASSERT_NE(cell, nullptr);
        EXPECT_EQ(cell->width(), widths[i]) << i;
    }
    EXPECT_EQ(textsIn(inDialog(QStringLiteral("complaint-table-row-0"))),
              (QStringList{"1", "2025.03.02", "통화", "학부모가 전화로 항의함"}));
    EXPECT_EQ(textsIn(inDialog(QStringLiteral("complaint-table-row-1"))),
              (QStringList{"2", "2025.03.05", "상담(종류 미정)", "학생과 쉬는 시간 일을 이야기함"}));
    // The date cell can hold words such as "학기 초" as well as a date.
    EXPECT_EQ(textsIn(inDialog(QStringLiteral("complaint-table-row-2")))[1], QStringLiteral("학기 초"));

    // The sentence cards with their badges and chips.
    const auto labels = [this](const QString &id, const QString &name) {
        // Reads the badges of one name on one card by their accessible names. An empty list means
        // that there is no such badge; the card itself must exist.
        QStringList found;
        for (auto *badge : dialog()->sentenceCard(id)->findChildren<desktop::DBadge *>(name))
            found.append(badge->accessibleName());
        return found;
    };
    // The numbers stand in numeric order, 2 before 10, with the label that is no number last.
    // Sorted as plain text, 10 would come before 2.
    EXPECT_EQ(labels(QStringLiteral("s1"), QStringLiteral("complaint-sentence-chip")),
              (QStringList{"근거 2", "근거 10", "근거 가"}));
    EXPECT_EQ(labels(QStringLiteral("s1"), QStringLiteral("complaint-sentence-ai")), QStringList{"AI 정리"});
    EXPECT_TRUE(labels(QStringLiteral("s1"), QStringLiteral("complaint-sentence-teacher")).isEmpty());
    EXPECT_EQ(labels(QStringLiteral("s2"), QStringLiteral("complaint-sentence-edited")), QStringList{"수정됨"});
    EXPECT_EQ(labels(QStringLiteral("s2"), QStringLiteral("complaint-sentence-teacher")), QStringList{"교사 작성"});
    const QList<desktop::DBadge *> unsupported =
        dialog()->sentenceCard(QStringLiteral("s3"))->findChildren<desktop::DBadge *>(QStringLiteral("complaint-sentence-unsupported"));
    // Asserted before the element is read, since indexing an empty list is not allowed.
    ASSERT_EQ(unsupported.size(), 1);
    EXPECT_EQ(unsupported[0]->variant(), desktop::DBadgeVariant::red);
    EXPECT_TRUE(labels(QStringLiteral("s1"), QStringLiteral("complaint-sentence-unsupported")).isEmpty());
    auto *edit = inDialog<QToolButton>(QStringLiteral("complaint-sentence-edit-s1"));
    ASSERT_NE(edit, nullptr);
    EXPECT_EQ(edit->toolTip(), QStringLiteral("문장 편집"));

    // Sources: folded until opened; the provenance line without provenance.
    EXPECT_EQ(textOf(QStringLiteral("complaint-source")), QStringLiteral("프롬프트 v0 · "));
    QWidget *originals = inDialog(QStringLiteral("complaint-originals"));
    ASSERT_NE(originals, nullptr);
    EXPECT_FALSE(originals->isVisible());
    auto *toggle = inDialog<QToolButton>(QStringLiteral("complaint-originals-toggle"));
    // The toggle sits low in the column and has to be in view before it can be clicked.
    dialog()->scrollArea()->ensureWidgetVisible(toggle);
    click(toggle);
    EXPECT_TRUE(originals->isVisible());
    // The line for the audio value stays even without a value and says "없음".
    EXPECT_EQ(textsIn(originals), (QStringList{"통화 · 2025.03.02 14:30", "위변조 확인값(본문) ab12cd34ef56",
                                               "위변조 확인값(오디오) 없음", "수정 2회"}));

    auto *feedback = inDialog<AiFeedbackBar>(QString());
    ASSERT_NE(feedback, nullptr);
    EXPECT_FALSE(feedback->isHidden());
    EXPECT_NE(footerButton(QStringLiteral("complaint-pdf")), nullptr);
    EXPECT_NE(footerButton(QStringLiteral("complaint-confirm")), nullptr);
    EXPECT_EQ(footerButton(QStringLiteral("complaint-unconfirm")), nullptr);
    // Opening the sources scrolled the column down. It goes back to the top, and pending events
    // are run, so the picture shows the start of the report.
    dialog()->scrollArea()->verticalScrollBar()->setValue(0);
    QCoreApplication::processEvents();
    shoot(QStringLiteral("complaint-preview.png"));
}

// Evidence labels and evidence ids are separate things: the chips are drawn from the labels, the
// editor's ticks come from the ids. Two outputs are tried, one without a snapshot and one with it,
// both with no ids on s1.
TEST_F(ComplaintPreviewTest, anOutputWithoutSnapshotOrIdsShowsWhatItHas)
{
    Json output = test::complaintFixtureOutput(true);
    // The snapshot carries both the evidence table and the originals, so both come out empty
    // below, while the table's header stays.
    output.erase("snapshot");
    output["sentences"][0]["evidence_ids"] = Json::array();
    ASSERT_NE(open(output), nullptr);
    EXPECT_EQ(inDialog(QStringLiteral("complaint-table-row-0")), nullptr);
    EXPECT_NE(inDialog(QStringLiteral("complaint-table-header")), nullptr);
    EXPECT_TRUE(inDialog(QStringLiteral("complaint-originals"))->findChildren<QWidget *>(QStringLiteral("complaint-original")).isEmpty());
    // The ids are gone, yet the three chips remain.
    EXPECT_EQ(dialog()->sentenceCard(QStringLiteral("s1"))
                  ->findChildren<desktop::DBadge *>(QStringLiteral("complaint-sentence-chip")).size(),
              3);
    // With provenance the line names its version and time, where the plain fixture gives v0 and
    // nothing after the dot.
    EXPECT_EQ(textOf(QStringLiteral("complaint-source")), QStringLiteral("프롬프트 v2 · 2025.03.21 09:05"));

    // Labels without ids: the editor ticks nothing (and has no rows without a table).
    click(inDialog<QToolButton>(QStringLiteral("complaint-sentence-edit-s1")));
    ASSERT_TRUE(waitUntil([this] { return find(QStringLiteral("complaint-sentence-editor")) != nullptr; }));
    EXPECT_TRUE(find(QStringLiteral("complaint-sentence-editor"))->findChildren<DsCheckRow *>().isEmpty());
    answer(QStringLiteral("complaint-sentence-cancel"));
    ASSERT_TRUE(waitUntil([this] { return find(QStringLiteral("complaint-sentence-editor")) == nullptr; }));

    // The snapshot is back but the ids are still empty, so the editor has rows to offer and no
    // reason to tick one.
    output = test::complaintFixtureOutput(true);
    output["sentences"][0]["evidence_ids"] = Json::array();
    state->outputs().addOutput(userId, output);
    top()->pop();
    // The first preview's task must have ended before another is opened in its place.
    ASSERT_TRUE(waitUntil([this] { return opened->done; }));
    ASSERT_NE(open(output), nullptr);
    click(inDialog<QToolButton>(QStringLiteral("complaint-sentence-edit-s1")));
    ASSERT_TRUE(waitUntil([this] { return find(QStringLiteral("complaint-sentence-editor")) != nullptr; }));
    const QList<DsCheckRow *> rows = find(QStringLiteral("complaint-sentence-editor"))->findChildren<DsCheckRow *>();
    // The count comes first, because the loop below would pass on an empty list.
    ASSERT_EQ(rows.size(), 3);
    for (DsCheckRow *row : rows)
        EXPECT_FALSE(row->value());
}

// --- confirmation ------------------------------------------------------------------------

TEST_F(ComplaintPreviewTest, confirmationAnswersEachHaveTheirOutcome)
{
    // The ids are given against the order on the page, s2 before s1. A focus on s2 therefore shows
    // that the dialog follows the service's order and does not pick the topmost sentence.
    const Json all = Json{{"sentence_ids", {"s2", "s1"}}};
    // An empty focused means that no sentence may be focused. Where blockedDialog is set a notice
    // takes the place of the snack, so message is left empty and not compared.
    const struct {
        const char *name;
        std::function<FakeResponse()> answer;
        std::optional<QString> focused;
        QString message;
        bool blockedDialog;
    } cases[] = {
        {"unsupported sentences", [] { return conflict("unsupported_sentences", Json{{"sentence_ids", {"s3"}}}); },
         QStringLiteral("s3"), QStringLiteral("근거 없는 AI 문장을 고치거나 지워 주세요."), false},
        {"hate sentence", [all] { return conflict("hate_sentence_blocked", all); }, QStringLiteral("s2"), QString(), true},
        {"blocked", [all] { return conflict("output_confirmation_blocked", all); }, QStringLiteral("s2"), QString(), true},
        {"another conflict", [] { return conflict("stale", Json::object()); }, std::nullopt,
         QStringLiteral("아직 확정할 수 없어요."), false},
        {"network failure",
         [] {
             // The connection ends without a status or a code, so this case takes the path for a
             // failed request and not the one for a conflict.
             FakeResponse dropped;
             dropped.dropConnection = true;
             return dropped;
         },
         std::nullopt, QStringLiteral("확정하지 못했어요."), false},
    };
    // Each case opens a new preview and replaces the confirm route that the case before it left
    // behind.
    for (const auto &c : cases) {
        SCOPED_TRACE(c.name);
        ASSERT_NE(open(test::complaintFixtureOutput()), nullptr);
        script("POST", QStringLiteral("/outputs/{id}/confirm"), c.answer);
        click(footerButton(QStringLiteral("complaint-confirm")));
        answer(QStringLiteral("complaint-confirm-ok"));
        if (c.blockedDialog) {
            ASSERT_TRUE(waitUntil([this] {
                return window->findChild<DsDialog *>(QStringLiteral("output-confirmation-blocked-dialog")) != nullptr;
            }));
            // The dialog is held until the notice is answered, so nothing can be edited or sent
            // behind it.
            EXPECT_TRUE(dialog()->isBusy());
            EXPECT_EQ(dialog()->blockedSentenceIds(), (QStringList{"s2", "s1"}));
            EXPECT_TRUE(framed(QStringLiteral("s2")));
            // The service has changed the sentence meanwhile: it shows once read again.
            Json changed = stored();
            // The stored output is changed behind the dialog's back. Its new text can appear below
            // just if closing the notice makes the dialog fetch the output again.
            changed["sentences"][1]["text"] = "담임이 학생과 다시 상담하였다.";
            state->outputs().addOutput(userId, changed);
            auto *ok = window->findChild<DsDialogAction *>(QStringLiteral("output-confirmation-blocked-ok"));
            ASSERT_NE(ok, nullptr);
            click(ok);
            ASSERT_TRUE(waitUntil([this] { return !dialog()->isBusy(); }));
            EXPECT_EQ(dialog()->output().sentences[1].text, QStringLiteral("담임이 학생과 다시 상담하였다."));
            // Reading the output again must not wipe the marks: the pending notice still lists
            // both ids, in the service's order.
            EXPECT_EQ(inDialog<EvidenceGatePendingNotice>(QStringLiteral("complaint-pending"))->ids(),
                      (QStringList{"s2", "s1"}));
        } else {
            ASSERT_TRUE(waitUntil([this] { return !dialog()->isBusy(); }));
            // Compared as a beginning, which leaves open what the snack adds after it.
            EXPECT_TRUE(snack().startsWith(c.message)) << snack().toStdString();
        }
        // Compared as optionals, so in the cases without a sentence a focus left over would fail
        // too.
        EXPECT_EQ(dialog()->focusedSentenceId(), c.focused);
        if (c.focused) {
            EXPECT_TRUE(framed(*c.focused));
        }
        // Whatever the answer was, a confirmation that did not succeed leaves the status alone.
        EXPECT_EQ(dialog()->output().status, QStringLiteral("ready"));
        // A message left here would meet the next case's check too early.
        clearSnacks();
        top()->pop();
        ASSERT_TRUE(waitUntil([this] { return opened->done; }));
    }
}

// With nothing left to block it the real service confirms. Requests are counted on the way, to
// tell a cancelled question from one that was answered.
TEST_F(ComplaintPreviewTest, confirmingAndTakingItBack)
{
    Json output = test::complaintFixtureOutput();
    // s3 would otherwise be refused as an unsupported AI sentence.
    output["sentences"][2]["support_state"] = "supported";
    ASSERT_NE(open(output), nullptr);
    int confirms = 0;
    // Fetched before the route is replaced, since afterwards the lookup would find the counting
    // handler. The wrapper counts the request and passes it on unchanged.
    const fake::FakeHandler real = service.handler("POST", QStringLiteral("/outputs/{id}/confirm"));
    service.on("POST", QStringLiteral("/outputs/{id}/confirm"), [&confirms, real](const FakeRequest &request) {
        ++confirms;
        return real(request);
    });

    // "취소" sends nothing.
    click(footerButton(QStringLiteral("complaint-confirm")));
    ASSERT_TRUE(waitUntil([this] { return card() && card()->titleText()->text() == QStringLiteral("이 초안을 확정할까요?"); }));
    answer(QStringLiteral("complaint-confirm-cancel"));
    // The preview must be the top card again before its footer button can be clicked a second
    // time.
    ASSERT_TRUE(waitUntil([this] { return qobject_cast<_ComplaintPreviewDialog *>(top()->card()->findChild<_ComplaintPreviewDialog *>()); }));
    EXPECT_EQ(confirms, 0);

    click(footerButton(QStringLiteral("complaint-confirm")));
    answer(QStringLiteral("complaint-confirm-ok"));
    ASSERT_TRUE(waitUntil([this] { return dialog()->output().status == QStringLiteral("confirmed"); }));
    // Exactly one request in all, so the cancelled question did not send a late one.
    EXPECT_EQ(confirms, 1);
    // The wait ends as soon as the output's status changes. Events still queued are run first, so
    // the widgets are looked up once the dialog has settled.
    QCoreApplication::processEvents();
    EXPECT_EQ(inDialog<desktop::DBadge>(QStringLiteral("complaint-status"))->variant(), desktop::DBadgeVariant::green);
    // A confirmed output cannot be edited: the edit buttons are gone, and the footer offers to
    // take the confirmation back instead of giving it.
    EXPECT_EQ(inDialog(QStringLiteral("complaint-sentence-edit-s1")), nullptr);
    EXPECT_EQ(footerButton(QStringLiteral("complaint-confirm")), nullptr);
    ASSERT_NE(footerButton(QStringLiteral("complaint-unconfirm")), nullptr);
    EXPECT_TRUE(snack().isEmpty());

    // Taking it back asks first; a failure says so and keeps the output.
    script("POST", QStringLiteral("/outputs/{id}/unconfirm"),
           [] { return FakeResponse::json(500, Json{{"code", "internal"}, {"message", "잠시 후"}}); });
    click(footerButton(QStringLiteral("complaint-unconfirm")));
    ASSERT_TRUE(waitUntil([this] { return card() && card()->titleText()->text() == QStringLiteral("확정을 풀까요?"); }));
    // The second text of the card. value() gives an empty string when there is none, so the check
    // fails without reading past the list.
    EXPECT_EQ(textsIn(card()).value(1), QStringLiteral("다시 고칠 수 있어요."));
    answer(QStringLiteral("complaint-unconfirm-ok"));
    ASSERT_TRUE(waitUntil([this] { return !snack().isEmpty() && !dialog()->isBusy(); }));
    EXPECT_TRUE(snack().startsWith(QStringLiteral("확정을 풀지 못했어요."))) << snack().toStdString();
    // The service refused, so the dialog must not show the output as taken back.
    EXPECT_EQ(dialog()->output().status, QStringLiteral("confirmed"));
}

// --- editing -------------------------------------------------------------------------------

TEST_F(ComplaintPreviewTest, theEditorSendsTheTrimmedTextAndTheChosenIdsInOrder)
{
    ASSERT_NE(open(test::complaintFixtureOutput(true)), nullptr);
    Json sent;
    // Kept so that requests after the first can still reach the development service.
    const fake::FakeHandler real = service.handler("PATCH", QStringLiteral("/outputs/{id}/sentences/{sentence}"));
    // Just the first request fails. A silent second try would succeed, and the failure message
    // expected below would not come.
    bool failNext = true;
    service.on("PATCH", QStringLiteral("/outputs/{id}/sentences/{sentence}"), [&](const FakeRequest &request) {
        // Recorded before the answer is chosen, so the body of the failed request can be checked
        // too.
        sent = json::parse(request.body);
        if (failNext) {
            failNext = false;
            return FakeResponse::json(503, Json{{"code", "unavailable"}, {"message", "잠시 후"}, {"retryable", true}});
        }
        return real(request);
    });

    click(inDialog<QToolButton>(QStringLiteral("complaint-sentence-edit-s1")));
    ASSERT_TRUE(waitUntil([this] { return find(QStringLiteral("complaint-sentence-editor")) != nullptr; }));
    EXPECT_EQ(card()->titleText()->text(), QStringLiteral("문장 편집"));
    EXPECT_EQ(card()->width(), 560);
    auto *editor = find<_SentenceEditDialog>(QStringLiteral("complaint-sentence-editor"));
    QPlainTextEdit *field = editor->findChild<QPlainTextEdit *>();
    ASSERT_NE(field, nullptr);
    QPushButton *save = editor->saveButton();

    // The rows: label and content, ticked for the sentence's ids (ev-1, ev-3).
    QList<DsCheckRow *> rows;
    for (int i = 0; i < 3; ++i)
        rows.append(editor->findChild<DsCheckRow *>(QStringLiteral("complaint-sentence-evidence-") + QString::number(i)));
    // A missing row would be a null pointer in the lines that follow.
    ASSERT_FALSE(rows.contains(nullptr));
    EXPECT_TRUE(rows[0]->value());
    EXPECT_FALSE(rows[1]->value());
    EXPECT_TRUE(rows[2]->value());

    // A blank text cannot be saved.
    field->selectAll();
    // Emptied first, so that the field holds nothing but the three spaces typed next; those count
    // as blank.
    QTest::keyClick(field, Qt::Key_Delete);
    QTest::keyClicks(field, "   ");
    EXPECT_FALSE(save->isEnabled());
    field->selectAll();
    QTest::keyClick(field, Qt::Key_Delete);
    // The spaces on both sides are there to be trimmed: they are absent from the request and from
    // the text brought back later.
    field->insertPlainText(QStringLiteral("  3월 2일 학부모가 항의 전화를 하였다. "));
    EXPECT_TRUE(save->isEnabled());
    // Untick ev-1 and tick it again, tick ev-2: the starting ids first.
    click(rows[1]);
    // The choice starts as ev-1, ev-3 and gains ev-2. Taken in the order of the clicks, ticking
    // ev-1 anew would give ev-3, ev-2, ev-1. The editor is to send ev-1, ev-3, ev-2: ids from the
    // start keep their places and new ones follow.
    click(rows[0]);
    click(rows[0]);
    shoot(QStringLiteral("complaint-sentence-editor.png"));
    click(save);
    ASSERT_TRUE(waitUntil([this] { return !snack().isEmpty(); }));
    EXPECT_EQ(sent, (Json{{"text", "3월 2일 학부모가 항의 전화를 하였다."}, {"evidence_ids", {"ev-1", "ev-3", "ev-2"}}}));
    EXPECT_TRUE(snack().startsWith(QStringLiteral("문장을 저장하지 못했어요."))) << snack().toStdString();
    // A failed save leaves the dialog's own copy with the old sentence.
    EXPECT_EQ(dialog()->output().sentences[0].text, QStringLiteral("3월 2일 학부모가 전화로 항의하였다."));

    // "다시 시도" brings the editor back with what the teacher had.
    click(window->findChild<QPushButton *>(QStringLiteral("snack-retry")));
    ASSERT_TRUE(waitUntil([this] { return find(QStringLiteral("complaint-sentence-editor")) != nullptr; }));
    // This is a new editor. The pointers to the field, the rows and the save button belong to the
    // first one and must not be used again.
    editor = find<_SentenceEditDialog>(QStringLiteral("complaint-sentence-editor"));
    EXPECT_EQ(editor->text(), QStringLiteral("3월 2일 학부모가 항의 전화를 하였다."));
    EXPECT_EQ(editor->chosenIds(), (QStringList{"ev-1", "ev-3", "ev-2"}));
    // The draft brought back counts as the starting point, which is why Escape closes this editor
    // below without a question.
    EXPECT_FALSE(editor->_hasUnsavedChanges());

    // Escape without changes closes; with changes it asks.
    QTest::keyClick(editor->findChild<QPlainTextEdit *>(), Qt::Key_Escape);
    ASSERT_TRUE(waitUntil([this] { return find(QStringLiteral("complaint-sentence-editor")) == nullptr; }));
    click(inDialog<QToolButton>(QStringLiteral("complaint-sentence-edit-s1")));
    ASSERT_TRUE(waitUntil([this] { return find(QStringLiteral("complaint-sentence-editor")) != nullptr; }));
    editor = find<_SentenceEditDialog>(QStringLiteral("complaint-sentence-editor"));
    field = editor->findChild<QPlainTextEdit *>();
    field->setFocus();
    // The cursor goes to the end of the text first, so the "!" becomes its last character, which
    // the wait after saving looks for.
    QTest::keyClick(field, Qt::Key_End, Qt::ControlModifier);
    QTest::keyClicks(field, "!");
    QTest::keyClick(field, Qt::Key_Escape);
    ASSERT_TRUE(waitUntil([this] { return card() && card()->titleText()->text() == QStringLiteral("저장 안 하고 닫을까요?"); }));
    answer(QStringLiteral("d-discard-cancel"));
    // Declining to discard returns to the same editor with its text still in it, so the pointer
    // stays good and the save below sends the "!".
    ASSERT_TRUE(waitUntil([this] { return find(QStringLiteral("complaint-sentence-editor")) != nullptr; }));
    click(editor->saveButton());
    ASSERT_TRUE(waitUntil([this] { return dialog()->output().sentences[0].text.endsWith(u'!'); }));
    // The ids are those of the stored sentence. The ev-2 ticked in the failed attempt was dropped
    // with that draft.
    EXPECT_EQ(sent["evidence_ids"], Json({"ev-1", "ev-3"}));
    EXPECT_TRUE(dialog()->output().sentences[0].edited);
    EXPECT_TRUE(dialog()->output().sentences[0].aiGenerated);
}

// --- checks and the busy state -----------------------------------------------------------

TEST_F(ComplaintPreviewTest, checksAreAnsweredAndTheDialogHoldsWhileBusy)
{
    // s1 gets an evidence check and s2 a wording check, both unanswered. s3 is made supported,
    // because the refusal for missing evidence would otherwise come first and hide them.
    Json output = test::complaintFixtureOutput();
    output["sentences"][0]["evidence_gate"] = Json{{"status", "teacher_check"}, {"reason_codes", {"inferred_qualification_missing"}}};
    output["sentences"][1]["flags"] = Json{{{"rule_key", "R2"}, {"match", "학생"}}};
    output["sentences"][1]["bias_reviews"] = Json{{"R2", {{"flag_kind", "R2"}, {"count", 1}, {"teacher_judgment", nullptr}}}};
    output["sentences"][2]["support_state"] = "supported";
    ASSERT_NE(open(output), nullptr);

    // A refusal marks both; the answers take them off again.
    click(footerButton(QStringLiteral("complaint-confirm")));
    answer(QStringLiteral("complaint-confirm-ok"));
    ASSERT_TRUE(waitUntil([this] {
        return window->findChild<DsDialog *>(QStringLiteral("output-confirmation-blocked-dialog")) != nullptr;
    }));
    click(window->findChild<DsDialogAction *>(QStringLiteral("output-confirmation-blocked-ok")));
    ASSERT_TRUE(waitUntil([this] { return !dialog()->isBusy(); }));
    // The marks follow the order of the sentences, so s1 is the first that still blocks.
    EXPECT_EQ(dialog()->blockedSentenceIds(), (QStringList{"s1", "s2"}));
    // The pending notice leads to the first sentence that still blocks.
    dialog()->_focusSentence(QStringLiteral("s3"));
    // The focus was just moved to s3, so the press has to bring it back to s1 to pass.
    auto *pending = inDialog<ui::phone::GhostButton>(QStringLiteral("evidence-gate-pending"));
    ASSERT_NE(pending, nullptr);
    EXPECT_EQ(inDialog<EvidenceGatePendingNotice>(QStringLiteral("complaint-pending"))->text(),
              QStringLiteral("확인할 문장 2개"));
    click(pending->pressable());
    EXPECT_EQ(dialog()->focusedSentenceId(), QStringLiteral("s1"));
    EXPECT_TRUE(framed(QStringLiteral("s1")));
    EXPECT_FALSE(framed(QStringLiteral("s3")));

    // The evidence answer is held while the test looks at the busy dialog.
    holdAnswers();
    auto *gate = inDialog<ui::phone::SecondaryButton>(QStringLiteral("evidence-gate-confirm-s1"));
    ASSERT_NE(gate, nullptr);
    click(gate->pressable());
    // The held answer keeps the dialog in this state for as long as the checks below need it.
    ASSERT_TRUE(waitUntil([this] { return dialog()->isBusy(); }));
    // While busy, neither the footer nor a sentence may start a second request beside the one
    // under way.
    EXPECT_FALSE(footerButton(QStringLiteral("complaint-confirm"))->isEnabled());
    EXPECT_FALSE(footerButton(QStringLiteral("complaint-pdf"))->isEnabled());
    EXPECT_FALSE(inDialog<QToolButton>(QStringLiteral("complaint-sentence-edit-s2"))->isEnabled());
    // Both usual ways of closing are tried. Pending events are run after them, so a close that had
    // been set off would have happened before the dialog is looked for.
    pressEscape();
    clickBarrier();
    QCoreApplication::processEvents();
    EXPECT_NE(dialog(), nullptr);
    release();
    ASSERT_TRUE(waitUntil([this] { return snack() == QStringLiteral("근거 확인을 저장했어요."); }));
    ASSERT_TRUE(waitUntil([this] { return !dialog()->isBusy(); }));
    // The answer for s1 takes off its own mark and leaves that of s2.
    EXPECT_EQ(dialog()->blockedSentenceIds(), QStringList{"s2"});
    EXPECT_EQ(dialog()->output().sentences[0].evidenceGate->status, QStringLiteral("teacher_confirmed"));
    EXPECT_TRUE(footerButton(QStringLiteral("complaint-confirm"))->isEnabled());
    clearSnacks();

    auto *keep = inDialog<ui::phone::SecondaryButton>(QStringLiteral("bias-confirm-R2"));
    ASSERT_NE(keep, nullptr);
    // The wording answer is saved without a message, unlike the evidence answer, so the wait can
    // go by the marks and the busy state alone.
    click(keep->pressable());
    ASSERT_TRUE(waitUntil([this] { return dialog()->blockedSentenceIds().isEmpty() && !dialog()->isBusy(); }));
    EXPECT_EQ(dialog()->output().sentences[1].biasReviews[0].second.teacherJudgment, QStringLiteral("confirmed"));
    EXPECT_TRUE(snack().isEmpty());

    // Failures of either answer say so.
    Json again = stored();
    // Both checks are set back to unanswered in the stored output. The dialog holds its own copy,
    // so it has to be closed and opened again to show them.
    again["sentences"][0]["evidence_gate"] = Json{{"status", "teacher_check"}, {"reason_codes", {"inferred_qualification_missing"}}};
    again["sentences"][1]["bias_reviews"]["R2"]["teacher_judgment"] = nullptr;
    state->outputs().addOutput(userId, again);
    top()->pop();
    ASSERT_TRUE(waitUntil([this] { return opened->done; }));
    ASSERT_NE(open(again), nullptr);
    script("PATCH", QStringLiteral("/outputs/{id}/sentences/{sentence}/evidence-gate"),
           [] { return FakeResponse::json(500, Json{{"code", "internal"}, {"message", "잠시 후"}}); });
    // Reading the output fails as well, while the route that takes the wording judgment is left as
    // it is. That splits the two: the judgment itself goes through, the reading that follows does
    // not.
    script("GET", QStringLiteral("/outputs/{id}"),
           [] { return FakeResponse::json(500, Json{{"code", "internal"}, {"message", "잠시 후"}}); });
    click(inDialog<ui::phone::SecondaryButton>(QStringLiteral("evidence-gate-confirm-s1"))->pressable());
    ASSERT_TRUE(waitUntil([this] { return snack() == QStringLiteral("근거 확인을 저장하지 못했어요."); }));
    clearSnacks();
    // The judgment is taken, but reading the output again fails.
    click(inDialog<ui::phone::SecondaryButton>(QStringLiteral("bias-confirm-R2"))->pressable());
    // A judgment whose new state could not be read back is told as not saved.
    ASSERT_TRUE(waitUntil([this] { return snack() == QStringLiteral("문장 점검 결과를 저장하지 못했어요."); }));
    ASSERT_TRUE(waitUntil([this] { return !dialog()->isBusy(); }));
}

// --- PDF -------------------------------------------------------------------------------------

TEST_F(ComplaintPreviewTest, thePdfIsSavedUnderASafeNameOrTheFailureTold)
{
    Json output = test::complaintFixtureOutput(true);
    // The slash and the colon are characters that a file name should not carry.
    output["student"]["name"] = "김/민:준";
    ASSERT_NE(open(output), nullptr);
    QTemporaryDir folder;
    const QString path = folder.filePath(QStringLiteral("report.pdf"));

    // Cancelled: nothing written, nothing said.
    saveDialog.setAnswer(std::nullopt);
    click(footerButton(QStringLiteral("complaint-pdf")));
    // Cancelling leaves neither a file nor a message, so the number of requests to the save dialog
    // is what shows that the click got there.
    ASSERT_TRUE(waitUntil([this] { return saveDialog.requests().size() == 1 && !dialog()->isBusy(); }));
    // The slash and the colon each become an underscore, so "김/민:준" gives "김_민_준". The first and
    // last day of the period follow, written with hyphens.
    EXPECT_EQ(saveDialog.requests()[0].suggestedName, QStringLiteral("민원경위자료_김_민_준_2025-03-02_2025-03-20.pdf"));
    EXPECT_TRUE(snack().isEmpty());

    saveDialog.setAnswer(path);
    click(footerButton(QStringLiteral("complaint-pdf")));
    ASSERT_TRUE(waitUntil([&] { return saveDialog.requests().size() == 2 && !dialog()->isBusy(); }));
    ASSERT_TRUE(QFile::exists(path));
    EXPECT_TRUE(snack().isEmpty());
    QProcess check;
    check.start(QStringLiteral("qpdf"), {QStringLiteral("--check"), path});
    // Also false when the tool could not be started, so the tests need qpdf, pdftotext and
    // pdffonts on the machine.
    ASSERT_TRUE(check.waitForFinished(60000));
    // qpdf reports warnings with an exit code of its own, so 0 rules them out along with errors.
    EXPECT_EQ(check.exitCode(), 0) << check.readAllStandardOutput().toStdString();
    QProcess text;
    // The "-" makes pdftotext write to its standard output in place of a file.
    text.start(QStringLiteral("pdftotext"), {path, QStringLiteral("-")});
    ASSERT_TRUE(text.waitForFinished(60000));
    const QString extracted = QString::fromUtf8(text.readAllStandardOutput());
    EXPECT_TRUE(extracted.contains(QStringLiteral("민원 경위 자료")));
    // The report prints the name as it is; the underscores belong to the file name alone.
    EXPECT_TRUE(extracted.contains(QStringLiteral("3-2 7번 김/민:준"))) << extracted.left(400).toStdString();
    QProcess fonts;
    fonts.start(QStringLiteral("pdffonts"), {path});
    ASSERT_TRUE(fonts.waitForFinished(60000));
    // pdffonts starts with two heading lines, which are skipped.
    const QStringList fontLines = QString::fromUtf8(fonts.readAllStandardOutput()).split(u'\n', Qt::SkipEmptyParts).mid(2);
    // An embedded part of a font is listed with a prefix: "ABCDEF+Pretendard-Bold" is cut at the
    // first space and then after the "+", leaving "Pretendard-Bold". A set is used because one
    // face may be listed more than once.
    QSet<QString> faces;
    for (const QString &line : fontLines)
        faces.insert(line.section(u' ', 0, 0).section(u'+', -1));
    // Compared for equality, so a substitute font drawn in for some character would fail it.
    EXPECT_EQ(faces, (QSet<QString>{"Pretendard-Regular", "Pretendard-Bold"}));

    // A build that fails is logged and told.
    QTemporaryDir noFonts;
    // The folder is empty, so the fonts cannot be loaded and building the PDF fails.
    PdfFontCache::setFolder(noFonts.path());
    test::LogCapture logs;
    click(footerButton(QStringLiteral("complaint-pdf")));
    ASSERT_TRUE(waitUntil([this] { return !snack().isEmpty() && !dialog()->isBusy(); }));
    EXPECT_TRUE(snack().startsWith(QStringLiteral("PDF를 저장하지 못했어요."))) << snack().toStdString();
    EXPECT_TRUE(logs.contains(QStringLiteral("Save complaint PDF")));
    // Still the two requests from before: the build failed before the teacher was asked where to
    // save.
    EXPECT_EQ(saveDialog.requests().size(), 2);
}

// The preview has to work without a session around it. The PDF is to be built and saved all the
// same, and silently.
TEST_F(ComplaintPreviewTest, withoutAnAccountThePdfIsStillWritten)
{
    state->outputs().addOutput(userId, test::complaintFixtureOutput());
    // Fetched through the client first, as showComplaintPreview takes an output that has already
    // been read.
    const OutputDto output = test::runCoro(instance->client->fetchOutput(QStringLiteral("o1")));
    // A window that provides no session: no database, no switches.
    root->provide(nullptr);
    opened = test::startTask(showComplaintPreview(root, *instance->client, output));
    // The task has just been started, so the dialog must be waited for before its footer is used.
    ASSERT_TRUE(waitUntil([this] { return dialog() != nullptr; }));
    QTemporaryDir folder;
    const QString path = folder.filePath(QStringLiteral("report.pdf"));
    saveDialog.setAnswer(path);
    click(footerButton(QStringLiteral("complaint-pdf")));
    ASSERT_TRUE(waitUntil([&] { return saveDialog.requests().size() == 1 && !dialog()->isBusy(); }));
    EXPECT_TRUE(QFile::exists(path));
    EXPECT_TRUE(snack().isEmpty()) << snack().toStdString();
}

// --- answers after closing ---------------------------------------------------------------

TEST_F(ComplaintPreviewTest, anAnswerAfterTheDialogClosedChangesNothing)
{
    Json output = test::complaintFixtureOutput();
    // Makes s3 pass, so the confirmation succeeds once its answer is let through.
    output["sentences"][2]["support_state"] = "supported";
    ASSERT_NE(open(output), nullptr);
    // Held before the click, so the answer cannot arrive while the window still stands.
    holdAnswers();
    click(footerButton(QStringLiteral("complaint-confirm")));
    answer(QStringLiteral("complaint-confirm-ok"));
    // Being busy shows that the confirmation is under way, which is the moment the window has to
    // vanish.
    ASSERT_TRUE(waitUntil([this] { return dialog()->isBusy(); }));
    // The window goes while the answer is on its way.
    top()->pop();
    window->close();
    // The widgets are destroyed before release(), so the waiting task goes on with its dialog gone
    // and must not touch it.
    window.reset();
    release();
    // The task has to come to its end even so, and not wait for a dialog that no longer exists.
    ASSERT_TRUE(waitUntil([this] { return opened->done; }));
    // Closing the window does not call the request back: the service still confirms the output.
    ASSERT_TRUE(waitUntil([this] { return stored()["status"] == "confirmed"; }));
}

} // namespace
} // namespace norvash
