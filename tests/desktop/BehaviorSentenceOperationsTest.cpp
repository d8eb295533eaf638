// The behaviour draft editor's sentence operations, driven through its cards
// and the sentence form with key and mouse events, over outputs of the
// development service (in-process, and once as its own program).
#include "BehaviorDraftEditorFixture.h"
#include "DevServiceProcessAccount.h"

#include "account/repositories/RepositorySet.h"
#include "account/session/AccountScope.h"
#include "account/sync/SyncEngine.h"
#include "data/AppDatabase.h"
#include "desktop/recordslots/BehaviorSentenceForm.h"
#include "shared/review/BiasReview.h"
#include "ui/DsDialog.h"

#include <QPlainTextEdit>

#include <gtest/gtest.h>

using namespace norvash;
using namespace norvash::test;
using namespace std::chrono_literals;

namespace {

// Types as a keyboard would, one key per character (Hangul included).
void typeSentence(QWidget *field, const QString &text)
{
    // Each character goes out as its own key event carrying that character as text, so the field
    // sees a change after every one. A Hangul syllable arrives whole, with no composing of its
    // letters in between.
    for (const QChar c : text) {
        // A line break has to be the Return key itself: the field breaks the line on that key, not
        // on a newline passed along as a key's text.
        if (c == QLatin1Char('\n'))
            QTest::keyClick(field, Qt::Key_Return);
        else
            QTest::sendKeyEvent(QTest::Click, field, Qt::Key_unknown, QString(c), Qt::NoModifier);
    }
}

// Drives the editor through its cards, the sentence form and the window's messages. SetUp puts a
// fourth sentence, s4, into the fixture's output. A test that assigns bdeOutput() again drops it
// and works with s1 to s3, which is why the expected lengths differ between tests.
class BehaviorSentenceOperationsTest : public BehaviorDraftEditorTest {
public:
    // Public for the case table's steps.
    void SetUp() override
    {
        // The window's messages keep their 4 seconds on the test's clock.
        SnackBarHost::setDefaultClock(&clock);
        // Runs once the default clock is set, so a message host made from here on can already run
        // on the test's clock.
        BehaviorDraftEditorTest::SetUp();
        // Comes after the base setup so that it adds to the finished output. A test must make its
        // own changes to the output before it calls open() or reopen().
        output["sentences"].push_back(bdeSentence("s4", "청소 시간에 맡은 구역을 끝까지 정리함."));
    }
    void TearDown() override
    {
        // The base goes down first, while the default clock is still set.
        BehaviorDraftEditorTest::TearDown();
        // The default clock is static and points at a member of this fixture. Left set, it would
        // point at a destroyed clock once the next test starts.
        SnackBarHost::setDefaultClock(nullptr);
    }

    // Null while no form is open. The tests poll it to learn when the form has appeared, so it
    // must be asked for again after each opening and not kept.
    _SentenceFormDialog *form() const { return find<_SentenceFormDialog>(QStringLiteral("behavior-sentence-form")); }
    // Null without a form, so a caller checks it before using it.
    QPlainTextEdit *field() const { return form() ? form()->findChild<QPlainTextEdit *>() : nullptr; }
    // Opens the form from the control of that name on the editor.
    void openForm(const QString &control)
    {
        // The press only starts the opening, so the form is waited for. A failed ASSERT in this
        // helper ends the helper and not the test that called it, so a test may still run on and
        // meet a null form().
        press(child(control));
        ASSERT_TRUE(waitUntil([this] { return form() != nullptr; }));
        settle();
    }
    void type(const QString &text)
    {
        // Typing goes to the cursor and replaces a selection. The case with only spaces relies on
        // that after its selectAll().
        ASSERT_TRUE(field());
        typeSentence(field(), text);
        settle();
    }
    void backspace(int times)
    {
        // One press takes back one character, a Hangul syllable included: after typing " 또" and
        // "a", three presses restore the starting text.
        for (int i = 0; i < times; ++i)
            QTest::keyClick(field(), Qt::Key_Backspace);
        settle();
    }
    void tick(const QString &id)
    {
        // A row's object name is a fixed prefix followed by the evidence id, so an id without an
        // option has no row and fails here.
        auto *row = form()->findChild<QWidget *>(QStringLiteral("behavior-form-evidence-") + id);
        ASSERT_TRUE(row) << id.toStdString();
        // The click lands 12 pixels from the left edge at half the row's height. It toggles, so a
        // second tick() of the same id undoes the first.
        QTest::mouseClick(row, Qt::LeftButton, {}, QPoint(12, row->height() / 2));
        settle();
    }
    QStringList boxes() const
    {
        // Holds evidence ids, in spite of its name: the prefix is cut from each row's object name.
        // The rows come in the order in which the form holds them.
        QStringList titles;
        for (auto *row : form()->findChildren<DsCheckRow *>())
            titles.append(row->objectName().mid(QStringLiteral("behavior-form-evidence-").size()));
        return titles;
    }
    QString byteLine() const { return form() && form()->byteLine() ? form()->byteLine()->text() : QStringLiteral("<none>"); }
    // Dereferences the editor's byte count, so it may be called only when the catalogue has byte
    // rules. The text has to match the form's line to the letter.
    QString headerBytes() const { return QString::number(*editor->_bytes()) + QStringLiteral("바이트 · 입력 즉시 계산"); }
    QList<fake::FakeRequest> sentOf(const QByteArray &method) const
    {
        QList<fake::FakeRequest> matching;
        for (const fake::FakeRequest &request : sent)
            if (request.method == method)
                matching.append(request);
        return matching;
    }
    QPushButton *snackAction() const
    {
        // The message's button is named "snack-retry" whatever it does; after a deletion it is the
        // undo. It is looked up from the window's message host and not from a dialog, so it can be
        // found after the editor has closed.
        return SnackBarHost::of(window.get())->findChild<QPushButton *>(QStringLiteral("snack-retry"));
    }
    // Deletes the sentence through its card and the question.
    void deleteSentence(const QString &id)
    {
        // Returns as soon as the question is answered, with the request still to come. The caller
        // must wait for its own sign of the end: the message, an uncaught error or the busy flag.
        press(child(QStringLiteral("delete-") + id));
        ASSERT_TRUE(waitUntil([this] { return find(QStringLiteral("d-confirm-ok")) != nullptr; }));
        press(find<QPushButton>(QStringLiteral("d-confirm-ok")));
    }
    QStringList shownIds() const
    {
        // Reads the editor's output and not its cards, so a test that cares about the card checks
        // sentenceCard() as well.
        QStringList ids;
        for (const OutputSentenceDto &sentence : editor->output().sentences)
            ids.append(sentence.id);
        return ids;
    }
    void pressPiece(const QString &name)
    {
        // The named widget is a wrapper, and the press has to go to the inner part it hands out
        // through pressable().
        auto *button = child<ui::phone::SecondaryButton>(name);
        ASSERT_TRUE(button) << name.toStdString();
        press(button->pressable());
    }
};

// --- the form --------------------------------------------------------------------------------

TEST_F(BehaviorSentenceOperationsTest, TheEditingFormShowsTheSentenceItsBytesAndTheEvidence)
{
    // The dates mix one and two digits and carry a time: the rows below must read "3/5" and
    // "11/3", without leading zeros and without the hour.
    evidenceOptions = {{QStringLiteral("e1"), QDateTime(QDate(2026, 3, 5), QTime(9, 0)), QStringLiteral("발표를 또렷하게 함.")},
                       {QStringLiteral("e2"), QDateTime(QDate(2026, 4, 12), QTime(14, 0)), QStringLiteral("모둠 의견을 정리함.")},
                       {QStringLiteral("e3"), QDateTime(QDate(2026, 11, 3), QTime(8, 30)), QStringLiteral("청소 구역을 끝까지 맡음.")}};
    open();
    openForm(QStringLiteral("edit-s2"));
    EXPECT_EQ(card()->titleText()->text(), QStringLiteral("문장·근거 편집"));
    EXPECT_EQ(card()->width(), _dims(DModalSize::xlarge).width);
    EXPECT_FALSE(card()->closeButton() && card()->closeButton()->isVisible());
    // No action row of the modal: the form's own buttons.
    EXPECT_TRUE(card()->actionArea() == nullptr || !card()->actionArea()->isVisible());
    ASSERT_TRUE(field());
    EXPECT_EQ(field()->objectName(), QStringLiteral("behavior-inline-text"));
    EXPECT_EQ(field()->toPlainText(), QStringLiteral("학급 회의에서 나온 의견을 정리해 발표함."));
    EXPECT_EQ(form()->submitButton()->text(), QStringLiteral("저장"));
    // 0.55 of the window's 800 at most; less where the modal over the editor
    // has less room, so that the form's own buttons stay in view.
    QTest::qWait(20);
    // 0.55 × 800 = 440. The check is an upper bound and not an equality because a smaller modal
    // may leave the form less.
    EXPECT_LE(form()->height(), 440);
    QWidget *viewport = form()->parentWidget();
    // The button's corner is mapped into the coordinates of the widget that holds the form. Only
    // then does contains() tell whether the whole button lies in the visible part; its position in
    // its own parent would say nothing about clipping.
    const QRect submitArea(form()->submitButton()->mapTo(viewport, QPoint(0, 0)), form()->submitButton()->size());
    EXPECT_TRUE(viewport->rect().contains(submitArea)) << "the form's buttons are cut off";
    QStringList titles;
    for (auto *row : form()->findChildren<DsCheckRow *>())
        titles.append(row->findChild<KoreanWordText *>()->text());
    EXPECT_EQ(titles, (QStringList{QStringLiteral("3/5 · 발표를 또렷하게 함."), QStringLiteral("4/12 · 모둠 의견을 정리함."),
                                   QStringLiteral("11/3 · 청소 구역을 끝까지 맡음.")}));
    // Evidence the sentence already has starts out ticked. In the adding form the same row starts
    // unticked.
    EXPECT_EQ(form()->findChild<DsCheckRow *>(QStringLiteral("behavior-form-evidence-e1"))->value(), true);
    // The whole draft's bytes: the header's while nothing is typed, then
    // with the typed text in place of the sentence at every keystroke.
    EXPECT_EQ(byteLine(), headerBytes());
    const QString start = field()->toPlainText();
    for (const QString &typed : {QStringLiteral(" 또"), QStringLiteral("a")}) {
        type(typed);
        // The expected number comes from the editor's own calculation, so this proves that form
        // and editor agree after each typed piece. The fixed sum further down checks the
        // calculation itself.
        EXPECT_EQ(byteLine(), QString::number(editor->_editedBytes(QStringLiteral("s2"), field()->toPlainText()))
                                  + QStringLiteral("바이트 · 입력 즉시 계산"));
    }
    // Putting the unchanged text in place of the sentence must give exactly the header's count.
    // Otherwise the number would jump as soon as the form opens.
    EXPECT_EQ(editor->_editedBytes(QStringLiteral("s2"), start), *editor->_bytes());
    // The Hangul syllable counts 3 bytes, the blank and the letter 1 each, so the draft grows by
    // 5.
    EXPECT_EQ(editor->_editedBytes(QStringLiteral("s2"), start + QStringLiteral(" 또a")), *editor->_bytes() + 3 + 1 + 1);
    const QString path = saveRootScreen(window.get(), QStringLiteral("behavior-sentence-form"));
    EXPECT_FALSE(path.isEmpty());

    // The field is three lines high and grows to eight, then scrolls.
    backspace(3);
    // The three typed characters are taken back first, so the line count starts from the original
    // sentence. With that single line the field already has its smallest height, three lines.
    const int oneLine = field()->height();
    type(QStringLiteral("\n\n\n"));
    const int fourLines = field()->height();
    type(QStringLiteral("\n\n\n\n\n\n"));
    const int tenLines = field()->height();
    const int line = QFontMetrics(field()->font()).lineSpacing();
    // Three line breaks make four lines, one more than the smallest height, so the field has grown
    // by exactly one line.
    EXPECT_EQ(fourLines - oneLine, line);
    // Ten lines of text would need seven more than the smallest height, but growth stops at eight:
    // 8 - 3 = 5 lines more than at the start.
    EXPECT_EQ(tenLines - oneLine, 5 * line);
}

TEST_F(BehaviorSentenceOperationsTest, TheAddingFormCountsTheDraftWithTheNewSentence)
{
    open();
    openForm(QStringLiteral("behavior-add-sentence"));
    EXPECT_EQ(card()->titleText()->text(), QStringLiteral("교사 문장 추가"));
    ASSERT_TRUE(field());
    EXPECT_EQ(field()->objectName(), QStringLiteral("behavior-new-text"));
    EXPECT_EQ(field()->toPlainText(), QString());
    // Empty as it is, the field's text area holds three lines of the field's own font.
    QTest::qWait(20);
    EXPECT_GE(field()->viewport()->height(), 3 * QFontMetrics(field()->font()).lineSpacing());
    EXPECT_EQ(form()->submitButton()->text(), QStringLiteral("추가"));
    // An empty text can't be sent, so the button stays disabled until something other than blanks
    // is typed.
    EXPECT_FALSE(form()->submitButton()->isEnabled());
    EXPECT_EQ(form()->findChild<DsCheckRow *>(QStringLiteral("behavior-form-evidence-e1"))->value(), false);
    // The typed text after one blank.
    const qint64 header = *editor->_bytes();
    // The joining blank is counted even while the field is empty, so the form starts one byte
    // above the header.
    EXPECT_EQ(byteLine(), QString::number(header + 1) + QStringLiteral("바이트 · 입력 즉시 계산"));
    type(QStringLiteral("도움"));
    // Two Hangul syllables of 3 bytes each add 6. With a header of 300 the line would go from 301
    // to 307.
    EXPECT_EQ(byteLine(), QString::number(header + 1 + 6) + QStringLiteral("바이트 · 입력 즉시 계산"));
    EXPECT_TRUE(form()->submitButton()->isEnabled());
}

TEST_F(BehaviorSentenceOperationsTest, UnsavedChanges)
{
    // Each case starts from startEvidence, applies change, then states three things: whether
    // closing asks first, whether the submit button is enabled, and which evidence ids have a row.
    // An empty change leaves the form as it opened.
    const struct {
        const char *name;
        QList<BehaviorEvidenceOption> options;
        Json startEvidence;
        bool byteRules;
        std::function<void(BehaviorSentenceOperationsTest &)> change;
        bool asks;
        bool submittable;
        QStringList boxes;
    } cases[] = {
        {"typed and deleted back", {}, Json::array({"e1"}), true,
         [](BehaviorSentenceOperationsTest &t) {
             // What counts is the text as it stands and not the fact that keys were pressed, so
             // typing and deleting the same two letters leaves nothing to ask about.
             t.type(QStringLiteral("ab"));
             t.backspace(2);
         },
         false, true, {QStringLiteral("e1"), QStringLiteral("e2")}},
        {"ticked and unticked", {}, Json::array({"e1"}), true,
         [](BehaviorSentenceOperationsTest &t) {
             t.tick(QStringLiteral("e2"));
             t.tick(QStringLiteral("e2"));
         },
         false, true, {QStringLiteral("e1"), QStringLiteral("e2")}},
        {"a trailing space", {}, Json::array({"e1"}), true,
         [](BehaviorSentenceOperationsTest &t) { t.type(QStringLiteral(" ")); }, true, true,
         {QStringLiteral("e1"), QStringLiteral("e2")}},
        {"the starting evidence in another order", {}, Json::array({"e1", "e2"}), true,
         [](BehaviorSentenceOperationsTest &t) {
             // Unticking e1 leaves [e2], and ticking it again appends it: [e2, e1]. The same ids
             // in another order are no unsaved change, yet a save sends them in the new order.
             t.tick(QStringLiteral("e1"));
             t.tick(QStringLiteral("e1"));
         },
         false, true, {QStringLiteral("e1"), QStringLiteral("e2")}},
        {"another choice", {}, Json::array({"e1"}), true,
         [](BehaviorSentenceOperationsTest &t) { t.tick(QStringLiteral("e1")); }, true, true,
         {QStringLiteral("e1"), QStringLiteral("e2")}},
        {"spaces only", {}, Json::array({"e1"}), true,
         [](BehaviorSentenceOperationsTest &t) {
             t.field()->selectAll();
             // The three blanks replace the selected sentence. That differs from the starting
             // text, so closing asks, but trimmed it is empty, so it can't be submitted.
             t.type(QStringLiteral("   "));
         },
         true, false, {QStringLiteral("e1"), QStringLiteral("e2")}},
        {"a starting id without an option", {}, Json::array({"e9", "e1"}), true, {}, false, true,
         {QStringLiteral("e1"), QStringLiteral("e2")}},
        {"no options", {}, Json::array({"e1"}), true, {}, false, true, {}},
        {"no byte counter", {}, Json::array({"e1"}), false, {}, false, true, {QStringLiteral("e1"), QStringLiteral("e2")}},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.name);
        // Output, catalogue and options are built anew before reopen(), because the previous case
        // may have saved into its draft and changed any of the three.
        output = bdeOutput();
        output["sentences"][0]["evidence_ids"] = c.startEvidence;
        catalog = bdeCatalog();
        if (!c.byteRules)
            catalog.neisByteRules.reset();
        // With no expected boxes the options stay empty. The sentence keeps its evidence id all
        // the same, and the save below must still send it.
        evidenceOptions = {};
        if (!c.boxes.isEmpty())
            evidenceOptions = {{QStringLiteral("e1"), QDateTime(QDate(2026, 3, 3), QTime(9, 0)), QStringLiteral("발표함.")},
                               {QStringLiteral("e2"), QDateTime(QDate(2026, 3, 4), QTime(9, 0)), QStringLiteral("도움.")}};
        reopen();
        openForm(QStringLiteral("edit-s1"));
        EXPECT_EQ(boxes(), c.boxes);
        // Without byte rules in the catalogue there is nothing to count with, so the form has no
        // byte line at all, not an empty one.
        EXPECT_EQ(form()->byteLine() != nullptr, c.byteRules);
        // Calling an empty std::function throws, so the cases without a change are skipped here.
        if (c.change)
            c.change(*this);
        // The comparison uses the raw text: one trailing space counts as a change and asks,
        // although saving would trim it away again.
        EXPECT_EQ(form()->_hasUnsavedChanges(), c.asks);
        EXPECT_EQ(form()->submitButton()->isEnabled(), c.submittable);

        // A click outside never closes it.
        clickBarrier();
        settle();
        ASSERT_TRUE(form());
        // The form could still exist while its dialog is on the way out, so the dialog is asked as
        // well.
        EXPECT_FALSE(top()->isClosing());
        // With nothing changed, Escape closes the form at once. Otherwise the question comes up
        // first and the form waits behind it.
        pressEscape();
        if (c.asks) {
            ASSERT_TRUE(waitUntil([this] { return find(QStringLiteral("d-discard-ok")) != nullptr; }));
            EXPECT_EQ(card()->titleText()->text(), QStringLiteral("저장 안 하고 닫을까요?"));
            press(find<QPushButton>(QStringLiteral("d-discard-cancel")));
            // Checks that the form sits in the topmost dialog again and isn't merely alive beneath
            // the question.
            ASSERT_TRUE(waitUntil([this] { return form() != nullptr && top()->card()->isAncestorOf(form()); }));
            // "취소" asks the same.
            press(form()->findChild<QPushButton *>(QStringLiteral("behavior-form-cancel")));
            ASSERT_TRUE(waitUntil([this] { return find(QStringLiteral("d-discard-ok")) != nullptr; }));
            press(find<QPushButton>(QStringLiteral("d-discard-ok")));
        }
        // Both ways out, with and without the question, end with the same editor on top and no
        // request sent.
        ASSERT_TRUE(waitUntil([this] { return find<BehaviorDraftEditorDialog>(QStringLiteral("behavior-draft-editor")) == editor; }));
        EXPECT_TRUE(sent.isEmpty());

        // The case with only blanks ends here, since its submit button is disabled and no request
        // could follow.
        if (!c.submittable)
            continue;
        // Saving: the text trimmed, the chosen ids (a starting id without an
        // option among them), sent even when nothing changed.
        openForm(QStringLiteral("edit-s1"));
        // This is a newly opened form, because the first one was closed and its change thrown
        // away. The change has to be made a second time.
        if (c.change)
            c.change(*this);
        press(form()->submitButton());
        ASSERT_TRUE(waitUntil([this] { return sent.size() == 1; }));
        ASSERT_TRUE(idle());
        EXPECT_EQ(sent[0].method, "PATCH");
        EXPECT_EQ(sent[0].path, QStringLiteral("/outputs/o-1/sentences/s1"));
        // By default the starting ids come back unchanged. For [e9, e1] that includes e9, which
        // has no row: opening and saving must not lose evidence the form can't show.
        Json expectedIds = c.startEvidence;
        if (QString::fromUtf8(c.name) == QStringLiteral("the starting evidence in another order"))
            expectedIds = Json::array({"e2", "e1"});
        // Unticking the only id sends an empty list. The field is still present, so the service
        // can tell "no evidence" from "not mentioned".
        if (QString::fromUtf8(c.name) == QStringLiteral("another choice"))
            expectedIds = Json::array();
        // One text fits every case that gets here: the changes to the text were either taken back
        // or consist of a trailing space that is trimmed.
        EXPECT_EQ(sent[0].json(), (Json{{"text", "수업 시간에 친구의 말을 끝까지 듣고 자기 생각을 차분히 말함."},
                                        {"evidence_ids", expectedIds}}));
        // The next case expects no request before its own save and exactly one after it, so the
        // list has to start empty.
        sent.clear();
    }
}

// --- edit and add ------------------------------------------------------------------------------

TEST_F(BehaviorSentenceOperationsTest, AddingSendsTheNewSentenceWithoutAPlace)
{
    open();
    openForm(QStringLiteral("behavior-add-sentence"));
    // Two blanks before and one after the sentence are there to be trimmed; the one between the
    // words has to survive.
    type(QStringLiteral("  친구를 도움. "));
    tick(QStringLiteral("e1"));
    press(form()->submitButton());
    ASSERT_TRUE(waitUntil([this] { return editor->output().sentences.size() == 5; }));
    ASSERT_TRUE(idle());
    ASSERT_EQ(sent.size(), 1);
    EXPECT_EQ(sent[0].method, "POST");
    EXPECT_EQ(sent[0].path, QStringLiteral("/outputs/o-1/sentences"));
    // A null after_ord names no place, and the service then puts the sentence last, as the next
    // check shows. The undo of a deletion uses the same request with a number in this field.
    EXPECT_EQ(sent[0].json(), (Json{{"text", "친구를 도움."}, {"evidence_ids", Json::array({"e1"})}, {"after_ord", nullptr}}));
    EXPECT_EQ(editor->output().sentences.last().text, QStringLiteral("친구를 도움."));
    EXPECT_TRUE(sentenceCard(editor->output().sentences.last().id));

    // A cancelled form sends nothing.
    sent.clear();
    openForm(QStringLiteral("behavior-add-sentence"));
    press(form()->findChild<QPushButton *>(QStringLiteral("behavior-form-cancel")));
    ASSERT_TRUE(waitUntil([this] { return find<BehaviorDraftEditorDialog>(QStringLiteral("behavior-draft-editor")) == editor; }));
    openForm(QStringLiteral("edit-s1"));
    pressEscape();
    ASSERT_TRUE(waitUntil([this] { return find<BehaviorDraftEditorDialog>(QStringLiteral("behavior-draft-editor")) == editor; }));
    // Gives a request that was wrongly started the time to show up before the list is checked.
    settle();
    EXPECT_TRUE(sent.isEmpty());
    EXPECT_FALSE(editor->isBusy());
}

TEST_F(BehaviorSentenceOperationsTest, FailuresOfASave)
{
    const struct {
        const char *name;
        bool confirmed;
        std::optional<fake::FakeResponse> answer; // none: the service's own
        QString message;                          // empty: nothing shown, an uncaught error
    } cases[] = {
        {"a confirmed draft, from its bias review", true, std::nullopt, QStringLiteral("확정을 먼저 풀어 주세요.")},
        {"another failure", false, bdeRefusal(500, "internal"), QStringLiteral("저장하지 못했어요.")},
        {"a refusal with a code", false, bdeRefusal(422, "validation_error"), QStringLiteral("저장하지 못했어요.")},
        {"a conflict", false, bdeRefusal(409, "stale_output"), QString()},
        {"no answer", false, [] {
             // The dropped connection is a field of the response, so a small function called on
             // the spot builds it inside the table.
             fake::FakeResponse dropped;
             dropped.dropConnection = true;
             return dropped;
         }(), QString()},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.name);
        output = bdeOutput();
        output["status"] = c.confirmed ? "confirmed" : "draft";
        // The bias review is what brings up the button that opens the form, so each case needs it,
        // the draft ones included.
        output["sentences"][0]["bias_reviews"] = Json{{"R1", Json{{"flag_kind", "R1"}, {"count", 1}}}};
        failures.clear();
        // A prepared answer replaces the service's on the PATCH route. The confirmed case leaves
        // the map empty, so there the refusal comes from the service itself.
        if (c.answer)
            failures[patchRoute] = *c.answer;
        uncaught.clear();
        sent.clear();
        reopen();
        // "문장 고치기" of the bias review edits even a confirmed draft.
        pressPiece(QStringLiteral("bias-edit-R1"));
        ASSERT_TRUE(waitUntil([this] { return form() != nullptr; }));
        type(QStringLiteral(" 더"));
        press(form()->submitButton());
        ASSERT_TRUE(waitUntil([this] { return sent.size() == 1; }));
        if (c.message.isEmpty()) {
            // The conflict and the dropped connection are not turned into a message. They leave
            // the operation as an uncaught error, which is the only sign to wait for.
            ASSERT_TRUE(waitUntil([this] { return !uncaught.isEmpty(); }));
            EXPECT_EQ(snack(), QString());
            uncaught.clear();
        } else {
            EXPECT_TRUE(snackReads(c.message));
        }
        ASSERT_TRUE(idle());
        // A failed save leaves the old sentence on show, without the typed addition.
        EXPECT_EQ(editor->output().sentences[0].text, QStringLiteral("수업 시간에 친구의 말을 끝까지 듣고 자기 생각을 차분히 말함."));
    }
}

// --- delete with undo ------------------------------------------------------------------------

TEST_F(BehaviorSentenceOperationsTest, DeletingAsksThenOffersAnUndo)
{
    // Index 3 is the s4 added in SetUp. It gets two evidence ids so that the undo can be seen to
    // bring back both.
    output["sentences"][3]["evidence_ids"] = Json::array({"e1", "e2"});
    open();
    press(child(QStringLiteral("delete-s4")));
    ASSERT_TRUE(waitUntil([this] { return find(QStringLiteral("d-confirm-ok")) != nullptr; }));
    EXPECT_EQ(card()->titleText()->text(), QStringLiteral("문장을 삭제할까요?"));
    EXPECT_EQ(find<QPushButton>(QStringLiteral("d-confirm-ok"))->text(), QStringLiteral("삭제"));
    EXPECT_TRUE(card()->findChild<KoreanWordText *>() != nullptr);
    QStringList texts;
    for (auto *text : card()->findChildren<KoreanWordText *>())
        texts.append(text->text());
    EXPECT_TRUE(texts.contains(QStringLiteral("삭제 뒤 아래 알림에서 되돌릴 수 있어요.")));
    press(find<QPushButton>(QStringLiteral("d-confirm-cancel")));
    settle();
    EXPECT_TRUE(sent.isEmpty());

    // Reset after opening, so that only reads caused by the deletion are counted.
    fetches = 0;
    deleteSentence(QStringLiteral("s4"));
    ASSERT_TRUE(waitUntil([this] { return snack() == QStringLiteral("문장을 삭제했어요."); }));
    ASSERT_TRUE(idle());
    // The list of sent requests holds the changes, while reads are counted in fetches: one DELETE
    // here and one read of the output after it.
    ASSERT_EQ(sent.size(), 1);
    EXPECT_EQ(sent[0].method, "DELETE");
    EXPECT_EQ(sent[0].path, QStringLiteral("/outputs/o-1/sentences/s4"));
    EXPECT_EQ(fetches, 1);
    EXPECT_EQ(shownIds(), (QStringList{QStringLiteral("s1"), QStringLiteral("s2"), QStringLiteral("s3")}));
    EXPECT_FALSE(sentenceCard(QStringLiteral("s4")));
    ASSERT_TRUE(snackAction() && snackAction()->isVisible());
    EXPECT_EQ(snackAction()->text(), QStringLiteral("되돌리기"));
    saveRootScreen(window.get(), QStringLiteral("behavior-sentence-deleted"));

    // Still there just before its 4 seconds end.
    clock.advance(3900ms);
    settle();
    ASSERT_EQ(snack(), QStringLiteral("문장을 삭제했어요."));
    QTest::mouseClick(snackAction(), Qt::LeftButton);
    ASSERT_TRUE(waitUntil([this] { return editor->output().sentences.size() == 4; }));
    ASSERT_TRUE(idle());
    ASSERT_EQ(sent.size(), 2);
    EXPECT_EQ(sent[1].method, "POST");
    // after_ord names the sentence to follow, counted from 1. The fourth sentence goes back after
    // the third, hence 3.
    EXPECT_EQ(sent[1].json(), (Json{{"text", "청소 시간에 맡은 구역을 끝까지 정리함."},
                                    {"evidence_ids", Json::array({"e1", "e2"})},
                                    {"after_ord", 3}}));
    // Back in its place under a new id.
    const OutputSentenceDto restored = editor->output().sentences.last();
    EXPECT_EQ(restored.text, QStringLiteral("청소 시간에 맡은 구역을 끝까지 정리함."));
    EXPECT_NE(restored.id, QStringLiteral("s4"));
    EXPECT_EQ(snack(), QString());

    // The first sentence goes back without a place; a focused and blocked
    // sentence comes back as neither.
    sent.clear();
    output = bdeOutput();
    // The flag makes s1 a sentence with a warning, so that pressing the warnings puts the focus on
    // it before it is deleted.
    output["sentences"][0]["flags"] = Json::array({Json{{"rule_key", "award"}}});
    reopen();
    press(pushButton(QStringLiteral("behavior-warnings")));
    ASSERT_TRUE(waitUntil([this] { return editor->focusedSentence() == QStringLiteral("s1"); }));
    deleteSentence(QStringLiteral("s1"));
    ASSERT_TRUE(waitUntil([this] { return snack() == QStringLiteral("문장을 삭제했어요."); }));
    ASSERT_TRUE(idle());
    QTest::mouseClick(snackAction(), Qt::LeftButton);
    ASSERT_TRUE(waitUntil([this] { return editor->output().sentences.size() == 3; }));
    ASSERT_TRUE(idle());
    ASSERT_EQ(sent.size(), 2);
    // No sentence stood before the first one, so there is no number to give and the field is null.
    EXPECT_EQ(sent[1].json()["after_ord"], Json(nullptr));
    // Without a place the service appends, so the former first sentence comes back as the last
    // one, and its new id is found there.
    const QString newId = shownIds().last();
    EXPECT_NE(newId, QStringLiteral("s1"));
    // Focus and blocking are held by id. The restored sentence has a new id and so must inherit
    // neither from s1.
    EXPECT_NE(editor->focusedSentence(), newId);
    EXPECT_FALSE(editor->blockedSentences().contains(newId));
    EXPECT_EQ(sentenceCard(newId)->borderWidth(), 1);
}

TEST_F(BehaviorSentenceOperationsTest, TheUndoBelongsToTheWindow)
{
    open();
    deleteSentence(QStringLiteral("s2"));
    ASSERT_TRUE(waitUntil([this] { return snack() == QStringLiteral("문장을 삭제했어요."); }));
    ASSERT_TRUE(idle());
    // Taken before the editor closes. The editor is gone when the undo runs, and this shared
    // object is the only way left to see when that work ends.
    std::shared_ptr<DismissalGuard> notifier = editor->busyNotifier();
    top()->pop();
    // Waits for both ends: the dialog object is destroyed and the call that showed it has
    // finished.
    ASSERT_TRUE(waitUntil([this] { return !editor && *shownDone; }));
    clock.advance(2000ms);
    settle();
    ASSERT_EQ(snack(), QStringLiteral("문장을 삭제했어요."));
    // The undo must work without the editor, so whatever it needs has to outlive the dialog.
    QTest::mouseClick(snackAction(), Qt::LeftButton);
    ASSERT_TRUE(waitUntil([this] { return sent.size() == 2; }));
    ASSERT_TRUE(waitUntil([&notifier] { return !notifier->value(); }));
    // The second sentence goes back after the first: 1.
    EXPECT_EQ(sent[1].json()["after_ord"], Json(1));
    // With the editor closed there is no shown output to look at, so the result is read from the
    // service's own state.
    const std::optional<Json> stored = dev.state.outputs().output(user, QStringLiteral("o-1"));
    ASSERT_TRUE(stored);
    ASSERT_EQ((*stored)["sentences"].size(), 4u);
    EXPECT_EQ((*stored)["sentences"][1]["text"], "학급 회의에서 나온 의견을 정리해 발표함.");
    EXPECT_EQ(snack(), QString());

    // Gone after its 4 seconds.
    open();
    deleteSentence(QStringLiteral("s1"));
    ASSERT_TRUE(waitUntil([this] { return snack() == QStringLiteral("문장을 삭제했어요."); }));
    // Exactly the full lifetime. Together with the 3900 ms in the test before, this pins the end
    // to 4 seconds.
    clock.advance(4000ms);
    settle();
    EXPECT_EQ(snack(), QString());
}

TEST_F(BehaviorSentenceOperationsTest, AFailingDeleteShowsNothing)
{
    const struct {
        const char *name;
        bool deleteFails;
        bool fetchFails;
    } cases[] = {{"the delete", true, false}, {"the fetch after it", false, true}};
    for (const auto &c : cases) {
        SCOPED_TRACE(c.name);
        failures.clear();
        if (c.deleteFails)
            failures[deleteRoute] = bdeRefusal(500, "internal");
        fetchFailure.reset();
        uncaught.clear();
        output = bdeOutput();
        reopen();
        // Set only after reopen(), so that opening the editor works and the failure hits the read
        // that follows the deletion.
        if (c.fetchFails)
            fetchFailure = bdeRefusal(500, "internal");
        deleteSentence(QStringLiteral("s2"));
        ASSERT_TRUE(waitUntil([this] { return !uncaught.isEmpty(); }));
        ASSERT_TRUE(idle());
        uncaught.clear();
        EXPECT_EQ(snack(), QString());
        // The list changes only with a newly read output. When that read fails, s2 stays on show
        // although the service has already deleted it.
        EXPECT_EQ(shownIds(), (QStringList{QStringLiteral("s1"), QStringLiteral("s2"), QStringLiteral("s3")}));
        // A failure must give the controls back, or the sentence could not be tried again.
        EXPECT_TRUE(child(QStringLiteral("delete-s2"))->isEnabled());
    }
    fetchFailure.reset();
}

// --- order -----------------------------------------------------------------------------------

TEST_F(BehaviorSentenceOperationsTest, MovingOnePlaceAndDropping)
{
    open();
    // Nothing at either end: no request, no busy.
    press(child(QStringLiteral("move-up-s1")));
    // Asked straight after the press, before any event is processed: a move past the end must not
    // even begin an operation.
    EXPECT_FALSE(editor->isBusy());
    EXPECT_FALSE(editor->busyNotifier()->value());
    press(child(QStringLiteral("move-down-s4")));
    EXPECT_FALSE(editor->isBusy());
    settle();
    EXPECT_TRUE(sent.isEmpty());
    EXPECT_EQ(snack(), QString());

    press(child(QStringLiteral("move-down-s2")));
    // value() gives an empty string when the list is shorter, so polling is fine at any length.
    ASSERT_TRUE(waitUntil([this] { return shownIds().value(2) == QStringLiteral("s2"); }));
    ASSERT_TRUE(idle());
    ASSERT_EQ(sent.size(), 1);
    EXPECT_EQ(sent[0].method, "PUT");
    EXPECT_EQ(sent[0].path, QStringLiteral("/outputs/o-1/sentences/order"));
    // The whole new order is sent, not the single move.
    EXPECT_EQ(sent[0].json(), (Json{{"ids", Json::array({"s1", "s3", "s2", "s4"})}}));
    press(child(QStringLiteral("move-up-s2")));
    ASSERT_TRUE(waitUntil([this] { return sent.size() == 2 && shownIds().value(1) == QStringLiteral("s2"); }));
    ASSERT_TRUE(idle());

    // A drop into the gap before the fifth place, from the second: third.
    launchDetached(editor->_reorder(1, 4), QStringLiteral("behaviour reorder test"));
    ASSERT_TRUE(waitUntil([this] { return sent.size() == 3; }));
    ASSERT_TRUE(idle());
    EXPECT_EQ(sent[2].json(), (Json{{"ids", Json::array({"s1", "s3", "s4", "s2"})}}));
    EXPECT_EQ(shownIds(), (QStringList{QStringLiteral("s1"), QStringLiteral("s3"), QStringLiteral("s4"), QStringLiteral("s2")}));
}

TEST_F(BehaviorSentenceOperationsTest, AFailedOrderShowsTheServicesOrder)
{
    open();
    failures[orderRoute] = bdeRefusal(422, "invalid_order");
    fetches = 0;
    press(child(QStringLiteral("move-down-s1")));
    EXPECT_TRUE(snackReads(QStringLiteral("순서를 바꾸지 못해 서버 순서로 되돌렸어요.")));
    ASSERT_TRUE(idle());
    // The order is not put back from memory: one read fetches what the service holds.
    EXPECT_EQ(fetches, 1);
    EXPECT_EQ(shownIds(), (QStringList{QStringLiteral("s1"), QStringLiteral("s2"), QStringLiteral("s3"), QStringLiteral("s4")}));

    // The fetch fails as well: nothing shown, an uncaught error.
    fetchFailure = bdeRefusal(500, "internal");
    press(child(QStringLiteral("move-down-s1")));
    ASSERT_TRUE(waitUntil([this] { return !uncaught.isEmpty(); }));
    ASSERT_TRUE(idle());
    uncaught.clear();
    fetchFailure.reset();
    EXPECT_EQ(snack(), QString());
    EXPECT_TRUE(child(QStringLiteral("move-down-s1"))->isEnabled());
}

TEST_F(BehaviorSentenceOperationsTest, AnswersAfterTheEditorClosedShowNothing)
{
    // Long enough for the editor to be closed while the request is still waiting for its answer.
    delayMs = 1200;
    for (const char *operation : {"delete", "move"}) {
        SCOPED_TRACE(operation);
        sent.clear();
        reopen();
        std::shared_ptr<DismissalGuard> notifier = editor->busyNotifier();
        // Wrapped so that the contents are compared; two plain C strings would be compared by
        // address.
        if (QByteArray(operation) == "delete")
            deleteSentence(QStringLiteral("s2"));
        else
            press(child(QStringLiteral("move-down-s1")));
        // The editor may close only once the operation has begun. Closed earlier, the test would
        // prove nothing about late answers.
        ASSERT_TRUE(waitUntil([&notifier] { return notifier->value(); }));
        top()->pop();
        ASSERT_TRUE(waitUntil([this] { return !editor && *shownDone; }));
        // The limit leaves room for the delayed answers; the flag must fall even though no editor
        // is left to show the result.
        ASSERT_TRUE(waitUntil([&notifier] { return !notifier->value(); }, 10s));
        settle();
        EXPECT_EQ(snack(), QString());
        EXPECT_EQ(top(), nullptr);
    }
}

// --- review judgements -----------------------------------------------------------------------

TEST_F(BehaviorSentenceOperationsTest, JudgementsAndTheBlockedSentences)
{
    // The refusal of the confirmation names the sentences in its way. The editor takes its blocked
    // list from these ids.
    const Json detail = Json{{"sentence_ids", Json::array({"s2", "s3"})}};
    output["sentences"][1]["evidence_gate"] =
        Json{{"status", "teacher_check"}, {"reason_codes", Json::array({"student_said_attribution_missing"})}};
    // One sentence with two reviews, so that R2 and R3 can be judged separately: one for the
    // failing read, the other for the saved judgement.
    output["sentences"][2]["bias_reviews"] =
        Json{{"R2", Json{{"flag_kind", "R2"}, {"count", 1}}}, {"R3", Json{{"flag_kind", "R3"}, {"count", 1}}}};
    refusal = bdeRefusal(409, "output_confirmation_blocked", detail);
    open();
    confirm();
    ASSERT_TRUE(waitUntil([this] { return find(QStringLiteral("output-confirmation-blocked-ok")) != nullptr; }));
    press(find(QStringLiteral("output-confirmation-blocked-ok")));
    ASSERT_TRUE(idle());
    ASSERT_EQ(editor->blockedSentences(), (QStringList{QStringLiteral("s2"), QStringLiteral("s3")}));
    // Only the confirmation was to be refused.
    refusal.reset();
    const QStringList blocked = editor->blockedSentences();

    // Failures: the message, the blocked ones kept, the piece usable again.
    const struct {
        const char *name;
        QString piece;
        bool requestFails;
        QString message;
    } failing[] = {
        {"evidence confirmation", QStringLiteral("evidence-gate-confirm-s2"), true, QStringLiteral("근거 확인을 저장하지 못했어요.")},
        {"bias judgement", QStringLiteral("bias-confirm-R2"), true, QStringLiteral("문장 점검 결과를 저장하지 못했어요.")},
        {"the fetch after a bias judgement", QStringLiteral("bias-fixed-R3"), false,
         QStringLiteral("문장 점검 결과를 저장하지 못했어요.")},
    };
    for (const auto &f : failing) {
        SCOPED_TRACE(f.name);
        failures.clear();
        if (f.requestFails) {
            // Both routes fail in both cases; each case presses a button that uses just one of
            // them.
            failures[gateRoute] = bdeRefusal(500, "internal");
            failures[biasRoute] = bdeRefusal(500, "internal");
        } else {
            // Here the judgement itself goes through and only the read after it fails. The teacher
            // sees the same message as for a failed request.
            fetchFailure = bdeRefusal(500, "internal");
        }
        sent.clear();
        pressPiece(f.piece);
        EXPECT_TRUE(snackReads(f.message));
        ASSERT_TRUE(idle());
        fetchFailure.reset();
        EXPECT_EQ(sent.size(), 1);
        // A sentence leaves the blocked list only after the judgement and the read have both
        // worked.
        EXPECT_EQ(editor->blockedSentences(), blocked);
        auto *piece = child<ui::phone::SecondaryButton>(f.piece);
        ASSERT_TRUE(piece);
        EXPECT_TRUE(piece->isEnabled());
    }
    failures.clear();
    // Unlike a failed deletion, these failures are all caught and shown, so none may reach the
    // handler for uncaught errors.
    EXPECT_TRUE(uncaught.isEmpty());

    // A saved evidence confirmation: the output read again, the sentence no
    // longer blocked, and a message.
    sent.clear();
    fetches = 0;
    pressPiece(QStringLiteral("evidence-gate-confirm-s2"));
    EXPECT_TRUE(snackReads(QStringLiteral("근거 확인을 저장했어요.")));
    ASSERT_TRUE(idle());
    ASSERT_EQ(sent.size(), 1);
    EXPECT_EQ(sent[0].path, QStringLiteral("/outputs/o-1/sentences/s2/evidence-gate"));
    EXPECT_EQ(sent[0].json(), (Json{{"judgment", "confirmed"}}));
    EXPECT_EQ(fetches, 1);
    // Only the judged sentence leaves the list; s3 stays blocked.
    EXPECT_EQ(editor->blockedSentences(), QStringList{QStringLiteral("s3")});
    ASSERT_TRUE(editor->output().sentences[1].evidenceGate);
    EXPECT_EQ(editor->output().sentences[1].evidenceGate->status, QStringLiteral("teacher_confirmed"));

    // A saved bias judgement: the same, without a message.
    sent.clear();
    fetches = 0;
    pressPiece(QStringLiteral("bias-fixed-R2"));
    // No message appears in this case, so the read of the output is the event to wait for.
    ASSERT_TRUE(waitUntil([this] { return fetches == 1; }));
    ASSERT_TRUE(idle());
    ASSERT_EQ(sent.size(), 1);
    EXPECT_EQ(sent[0].path, QStringLiteral("/outputs/o-1/sentences/s3/bias-flags/R2"));
    EXPECT_EQ(sent[0].json(), (Json{{"judgment", "fixed"}}));
    EXPECT_EQ(editor->blockedSentences(), QStringList());
    EXPECT_EQ(snack(), QString());
}

// --- evidence --------------------------------------------------------------------------------

TEST_F(BehaviorSentenceOperationsTest, TheEvidenceBehindALabel)
{
    // The first row's label has a word after "E1" and must still be found under E1 alone.
    output["snapshot"] = Json{{"table", Json::array({Json{{"label", "E1 발표"}, {"record_kind", "observation"}, {"date", "2026-03-03"}, {"content", "발표를 또렷하게 함."}},
                                                     Json{{"label", "E2"}, {"record_kind", "observation"}, {"date", "2026-03-05"}, {"content", "모둠 의견을 정리함."}},
                                                     Json{{"label", "E3"}, {"record_kind", "observation"}, {"date", "2026-03-09"}, {"content", "청소를 도움."}}})},
                              {"teacher_memos", Json::array()}};
    // Two ids for three rows: E1 gets ev-1 by its position, while E3 has no id at the third place
    // and therefore no original record to open.
    output["provenance"] = Json{{"evidence_ids", Json::array({"ev-1", "ev-2"})}};
    // E7 has no row in the table, which gives the text for evidence that can't be found.
    output["sentences"][0]["evidence_labels"] = Json::array({"E1", "E3", "E7"});
    evidenceOptions = {};
    open();
    // The chips share one object name, so they are told apart by their accessible name, which is
    // the label.
    const auto chip = [this](const QString &label) -> QWidget * {
        for (QWidget *each : sentenceCard(QStringLiteral("s1"))->findChildren<QWidget *>(QStringLiteral("behavior-evidence-chip")))
            if (each->accessibleName() == label)
                return each;
        return nullptr;
    };
    const struct {
        QString label;
        QString text;
        std::optional<QString> opens;
    } cases[] = {
        {QStringLiteral("E1"), QStringLiteral("2026-03-03\n발표를 또렷하게 함."), QStringLiteral("ev-1")},
        {QStringLiteral("E3"), QStringLiteral("2026-03-09\n청소를 도움."), std::nullopt},
        {QStringLiteral("E7"), QStringLiteral("근거를 찾지 못했어요."), std::nullopt},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.label.toStdString());
        openedEvidence.clear();
        press(chip(c.label));
        ASSERT_TRUE(waitUntil([this] { return find(QStringLiteral("behavior-evidence-text")) != nullptr; }));
        EXPECT_EQ(card()->titleText()->text(), c.label + QStringLiteral(" 근거"));
        EXPECT_EQ(find<KoreanWordText>(QStringLiteral("behavior-evidence-text"))->text(), c.text);
        ASSERT_TRUE(card()->closeButton());
        // The editor does not wait for it.
        EXPECT_FALSE(editor->isBusy());
        QWidget *open = find(QStringLiteral("behavior-evidence-open"));
        // The button is left out altogether when there is no record to open, not merely disabled.
        EXPECT_EQ(open != nullptr, c.opens.has_value());
        if (c.opens) {
            if (c.label == QStringLiteral("E1"))
                saveRootScreen(window.get(), QStringLiteral("behavior-sentence-evidence"));
            auto *button = open->findChild<QPushButton *>();
            EXPECT_EQ(button->text(), QStringLiteral("원본 기록 열기"));
            press(button);
            // Opening the record also closes the evidence dialog, so the editor is on top again.
            ASSERT_TRUE(waitUntil([this] { return find<BehaviorDraftEditorDialog>(QStringLiteral("behavior-draft-editor")) == editor; }));
            EXPECT_EQ(openedEvidence, QStringList{*c.opens});
        } else {
            QTest::mouseClick(card()->closeButton(), Qt::LeftButton);
            ASSERT_TRUE(waitUntil([this] { return find<BehaviorDraftEditorDialog>(QStringLiteral("behavior-draft-editor")) == editor; }));
            EXPECT_TRUE(openedEvidence.isEmpty());
        }
    }
    EXPECT_TRUE(sent.isEmpty());
}

// --- against the service's own program ------------------------------------------------------

class BehaviorSentenceDevServiceProcessTest : public ModalFixture {
protected:
    void SetUp() override
    {
        ModalFixture::SetUp();
        // Errors of detached work have no caller to reach, so they are collected here and make the
        // test fail in TearDown.
        setDetachedErrorHandler([this](std::exception_ptr, const QString &what) { uncaught.append(what); });
    }
    void TearDown() override
    {
        // The handler captures this fixture and must be gone before the fixture is destroyed.
        setDetachedErrorHandler(nullptr);
        EXPECT_TRUE(uncaught.isEmpty()) << uncaught.join(QStringLiteral("; ")).toStdString();
        instance.reset();
        ModalFixture::TearDown();
    }
    template<typename T = QWidget>
    T *named(const QString &name) const
    {
        // Searches only the topmost dialog. A name in a dialog beneath it is not found, so a hit
        // also tells which dialog is in front.
        return top() && top()->card() ? top()->card()->findChild<T *>(name) : nullptr;
    }
    void click(QWidget *target)
    {
        ASSERT_TRUE(target);
        QTest::mouseClick(target, Qt::LeftButton, {}, target->rect().center());
        // Several rounds, because handling one event can queue the next.
        for (int i = 0; i < 6; ++i)
            QCoreApplication::processEvents();
    }

    VirtualClock clock{QDateTime(QDate(2026, 3, 4), QTime(10, 0))};
    std::unique_ptr<SessionInstance> instance;
    QStringList uncaught;
};

TEST_F(BehaviorSentenceDevServiceProcessTest, AnUndoneDeletionHoldsTheSentenceAgain)
{
    DevServiceProcess process({});
    instance = signUpOnDevServiceProcess(process, clock);
    ASSERT_TRUE(instance);
    ASSERT_EQ(instance->session->status(), SessionStatus::signedIn);
    SharedSession::provide(window.get(), instance->session.get());

    // A behaviour draft of one reviewed observation.
    const DevServiceObservation observed = addReviewedObservation(
        *instance, clock.now(), QStringLiteral("김하늘이 발표 시간에 자기 생각을 또렷하게 말함."));
    ASSERT_EQ(observed.reviewedEvidence, 1);
    const QString student = observed.studentId;
    runCoro(instance->client->putRecordSettings(observed.classId, QStringLiteral("middle"), {QStringLiteral("career")}, {}));
    const RecordSlotGenerationDto generation = runCoro(
        instance->client->generateRecordSlot(student, QStringLiteral("behavior"), 0, QStringLiteral("normal")));
    // The draft is generated by a job that runs on after the request has returned, so its status
    // is asked for until it succeeds, for at most 20 seconds.
    ASSERT_TRUE(waitUntil([&] { return runCoro(instance->client->fetchJob(generation.jobId)).status == u"succeeded"; }, 20s));
    const OutputDto drafted = runCoro(instance->client->fetchOutput(generation.outputId));
    ASSERT_EQ(drafted.sentences.size(), 1);

    BehaviorDraftEditorArgs args;
    args.api = instance->client.get();
    args.output = drafted;
    args.catalog.neisByteRules = NeisByteRules{3, 3, 1, 2};
    args.catalog.behaviorByteLimit = 1500;
    args.online = true;
    launchDetached(showBehaviorDraftEditor(window.get(), std::move(args)), QStringLiteral("behaviour editor test"));
    // Becomes null by itself when the dialog is destroyed, which the waits below and the last
    // check depend on.
    QPointer<BehaviorDraftEditorDialog> editor;
    ASSERT_TRUE(waitUntil([&] {
        editor = named<BehaviorDraftEditorDialog>(QStringLiteral("behavior-draft-editor"));
        return editor != nullptr;
    }));
    // False if the editor has gone, so a dialog closed by accident fails the test and isn't used.
    const auto idle = [&] { return waitUntil([&] { return editor && !editor->isBusy(); }); };

    // Add a teacher sentence.
    click(editor->findChild<QPushButton *>(QStringLiteral("behavior-add-sentence")));
    ASSERT_TRUE(waitUntil([&] { return named<QPlainTextEdit>(QStringLiteral("behavior-new-text")) != nullptr; }));
    typeSentence(named<QPlainTextEdit>(QStringLiteral("behavior-new-text")), QStringLiteral("모둠 친구를 잘 도움."));
    click(named<QPushButton>(QStringLiteral("behavior-form-submit")));
    // Waits longer than elsewhere, since the answers come from a separate process.
    ASSERT_TRUE(waitUntil([&] { return editor && editor->output().sentences.size() == 2; }, 10s));
    ASSERT_TRUE(idle());
    // A copy, because the editor's list is replaced after the deletion while the old id and text
    // are still needed.
    const OutputSentenceDto added = editor->output().sentences.last();
    EXPECT_EQ(added.text, QStringLiteral("모둠 친구를 잘 도움."));
    EXPECT_FALSE(added.aiGenerated);

    // Delete it, then undo.
    click(editor->findChild<QWidget *>(QStringLiteral("delete-") + added.id));
    ASSERT_TRUE(waitUntil([&] { return named<QPushButton>(QStringLiteral("d-confirm-ok")) != nullptr; }));
    click(named<QPushButton>(QStringLiteral("d-confirm-ok")));
    ASSERT_TRUE(waitUntil([&] { return editor && editor->output().sentences.size() == 1; }, 10s));
    ASSERT_TRUE(idle());
    auto *undo = SnackBarHost::of(window.get())->findChild<QPushButton *>(QStringLiteral("snack-retry"));
    ASSERT_TRUE(undo && undo->isVisible());
    QTest::mouseClick(undo, Qt::LeftButton);
    ASSERT_TRUE(waitUntil([&] { return editor && editor->output().sentences.size() == 2; }, 10s));
    ASSERT_TRUE(idle());

    // Read from the service and not from the editor, to show that the undo was stored and not just
    // displayed.
    const OutputDto stored = runCoro(instance->client->fetchOutput(generation.outputId));
    ASSERT_EQ(stored.sentences.size(), 2);
    EXPECT_EQ(stored.sentences.last().text, QStringLiteral("모둠 친구를 잘 도움."));
    EXPECT_NE(stored.sentences.last().id, added.id);
    // The generated sentence keeps its id: deleting and restoring its neighbour must not touch it.
    EXPECT_EQ(stored.sentences.first().id, drafted.sentences.first().id);

    SnackBarHost::of(window.get())->clearAll();
    top()->pop();
    ASSERT_TRUE(waitUntil([&] { return !editor; }));
}

} // namespace
