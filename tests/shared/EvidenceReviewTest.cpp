// The evidence review pieces: the edit dialog's result and its form, the
// labels and badges of an item, the quote box and the record's revision
// history against scripted answers and the development service.
#include "DevServiceAccount.h"

#include "account/repositories/RepositorySet.h"
#include "account/sync/SyncEngine.h"
#include "api/ApiClient.h"
#include "api/ApiException.h"
#include "core/Async.h"
#include "core/Clock.h"
#include "platform/PlatformUi.h"
#include "shared/ai/EvidenceReview.h"
#include "ui/DModal.h"
#include "ui/DesktopWidgets.h"
#include "ui/DialogHost.h"
#include "ui/DsDialog.h"
#include "ui/KoreanWordText.h"
#include "ui/SnackBar.h"
#include "ui/Tokens.h"
#include "ui/UiTestSupport.h"

#include <QPlainTextEdit>
#include <QPushButton>
#include <QScrollArea>
#include <QToolButton>
#include <QVBoxLayout>

#include <gtest/gtest.h>

namespace norvash {
namespace {

using namespace m2sections;
using desktop::DBadgeVariant;
using test::runCoro;
using test::waitUntil;

// Parsed from a small literal so that the tests can step outside it. It lists two domains and one
// competency, so keys such as "retired_domain" count as unlisted, and it labels the setting
// "break" but not "lunch", which separates catalogue labels from built-in ones.
CatalogConfig catalogue()
{
    return CatalogConfig::fromJson(Json::parse(R"json({
        "taxonomy": {"domains": [{"key": "peer", "label": "교우관계"}, {"key": "career", "label": "진로"}],
                     "competencies": [{"key": "collaboration", "label": "협력"}]},
        "risk": {},
        "evidence": {"behavior_categories": ["conflict", "defiance", "x_custom"]},
        "concern": {"guidance_policy": {"setting_labels": {"break": "쉬는 시간(학교)"},
                                        "impact_labels": {"peers": "친구들"}}},
        "errors": []})json"));
}

// The starting item for the tests: a pending concern without an override or concern details, whose
// domain and competency are both in catalogue(). Tests change a copy, so a field they do not
// mention keeps the value given here.
M2EvidenceView item(const char *valence = "concern")
{
    M2EvidenceView view;
    view.id = QStringLiteral("ev-1");
    view.recordId = QStringLiteral("rec-1");
    view.studentId = QStringLiteral("s-1");
    view.studentName = QStringLiteral("김하늘");
    view.domain = QStringLiteral("peer");
    view.valence = QString::fromUtf8(valence);
    view.competency = QStringLiteral("collaboration");
    view.content = QStringLiteral("쉬는 시간에 친구와 다툼");
    view.reviewState = QStringLiteral("pending");
    view.version = 1;
    view.occurredAt = QDateTime(QDate(2025, 3, 10), QTime(14, 5));
    return view;
}

// ---- the dialog's result

TEST(EvidenceEditResult, OverrideFromTheForm)
{
    M2EvidenceView concern = item();
    // "extra" is a key the form has no field for. It has to come through _result() unchanged,
    // which shows that the result starts from the earlier override and not from an empty object.
    concern.teacherOverride = Json{{"setting", "lunch"}, {"impact", Json::array({"peers"})}, {"extra", 1}};

    // "없음" stores a null competency, which the item then shows as none.
    _EvidenceForm form = _EvidenceForm::of(concern);
    form.competency.reset();
    Json result = _result(concern.teacherOverride, form);
    // Presence is checked as well as the value, because a key left out and a key set to null are
    // different results. The null is what makes displayCompetency() give none although the item
    // itself has "collaboration".
    EXPECT_TRUE(result.contains("competency"));
    EXPECT_TRUE(result["competency"].is_null());
    M2EvidenceView corrected = concern;
    corrected.teacherOverride = result;
    EXPECT_EQ(corrected.displayCompetency(), std::nullopt);
    EXPECT_EQ(result["extra"], Json(1));

    // Blank circumstances become null; the content is trimmed.
    form = _EvidenceForm::of(concern);
    // The form was built again from the concern just above, so the competency cleared in the
    // previous step does not carry over.
    form.content = QStringLiteral("  고친 내용 \n");
    form.antecedent = QStringLiteral("   ");
    form.consequence = QString();
    form.teacherResponse = QStringLiteral(" 따로 불러 이야기함 ");
    result = _result(concern.teacherOverride, form);
    EXPECT_EQ(result["content"], Json("고친 내용"));
    EXPECT_TRUE(result["antecedent"].is_null());
    EXPECT_TRUE(result["consequence"].is_null());
    EXPECT_EQ(result["teacher_response"], Json("따로 불러 이야기함"));
    // The setting was not touched in this form; it travels from the earlier override into the form
    // and back into the result.
    EXPECT_EQ(result["setting"], Json("lunch"));

    // Switching to a strength leaves the earlier concern keys as they were
    // and adds none.
    form = _EvidenceForm::of(concern);
    // The form is given a new setting and a severity on top of the new valence. Both must be
    // ignored: the setting stays "lunch" from the earlier override, not "class", and no severity
    // key appears.
    form.valence = QStringLiteral("strength");
    form.setting = QStringLiteral("class");
    form.severity = QStringLiteral("severe");
    result = _result(concern.teacherOverride, form);
    EXPECT_EQ(result["valence"], Json("strength"));
    EXPECT_EQ(result["setting"], Json("lunch"));
    EXPECT_EQ(result["impact"], Json::array({"peers"}));
    for (const char *key : {"severity", "behavior_category", "antecedent", "consequence", "teacher_response"})
        EXPECT_FALSE(result.contains(key)) << key;

    // A domain the catalogue does not list is kept when nothing is chosen.
    M2EvidenceView unknown = item("strength");
    unknown.domain = QStringLiteral("retired_domain");
    // With no earlier override the domain can come from the item's own value alone, carried
    // through the form.
    EXPECT_EQ(_result(std::nullopt, _EvidenceForm::of(unknown))["domain"], Json("retired_domain"));

    // The impact set keeps insertion order: off then on moves a key to the end.
    form = _EvidenceForm::of(concern);
    // The set starts as peers. Adding own_learning gives peers, own_learning; the next toggle
    // removes peers, and the last one appends it, leaving own_learning, peers.
    form.toggleImpact(QStringLiteral("own_learning"));
    form.toggleImpact(QStringLiteral("peers"));
    form.toggleImpact(QStringLiteral("peers"));
    EXPECT_EQ(_result(concern.teacherOverride, form)["impact"], Json::array({"own_learning", "peers"}));

    // An override that is not an object counts as none.
    M2EvidenceView odd = item("strength");
    odd.teacherOverride = Json("not a map");
    // Six entries are the whole result for a strength, so the count would give away a concern key
    // or anything taken over from the text override.
    EXPECT_EQ(_result(odd.teacherOverride, _EvidenceForm::of(odd)).size(), 6u);

    // U+FEFF is not a space to QString::trimmed(), so a plain trim would leave one character here
    // and the content would pass as filled. canSave() has to treat it as blank.
    form.content = QStringLiteral(" \uFEFF ");
    EXPECT_FALSE(form.canSave());
    form.content = QStringLiteral("a");
    EXPECT_TRUE(form.canSave());
}

// ---- labels, badges and captions of an item

TEST(EvidenceItemLabels, BadgesCaptionsAndConcernRows)
{
    // A fixed clock two days after the item's date, so the captions do not depend on the day the
    // test runs.
    VirtualClock clock{QDateTime(QDate(2025, 3, 12), QTime(15, 30))};
    const std::optional<CatalogConfig> catalog = catalogue();
    // Applies one change to a fresh item, so a row of the table below differs from the pending
    // concern just in what its lambda sets.
    const auto with = [](auto change) {
        M2EvidenceView view = item();
        change(view);
        return view;
    };
    // The rows also fix which state wins. A stale item shows the changed-text badge even when
    // reviewed, and a rejected one keeps its valence label but loses the colour. For a reviewed
    // item an override that is an object counts as a correction even when empty, while a text
    // override counts as a plain confirmation.
    const struct {
        const char *name;
        M2EvidenceView item;
        _ItemBadge valence;
        _ItemBadge status;
    } cases[] = {
        {"pending concern", item(), {"걱정", DBadgeVariant::orange, false}, {"검토 전", DBadgeVariant::violet, false}},
        {"stale reviewed", with([](M2EvidenceView &v) { v.stale = true; v.reviewState = "reviewed"; }),
         {"걱정", DBadgeVariant::orange, false}, {"본문이 바뀌었어요", DBadgeVariant::orange, false}},
        {"rejected", with([](M2EvidenceView &v) { v.reviewState = "rejected"; }),
         {"걱정", DBadgeVariant::neutral, false}, {"뺐어요", DBadgeVariant::neutral, false}},
        {"reviewed, empty override", with([](M2EvidenceView &v) { v.reviewState = "reviewed"; v.teacherOverride = Json::object(); }),
         {"걱정", DBadgeVariant::orange, false}, {"고쳐서 확인했어요", DBadgeVariant::green, true}},
        {"reviewed, text override", with([](M2EvidenceView &v) { v.reviewState = "reviewed"; v.teacherOverride = Json("x"); }),
         {"걱정", DBadgeVariant::orange, false}, {"맞다고 확인했어요", DBadgeVariant::green, true}},
        {"strength", with([](M2EvidenceView &v) { v.valence = "strength"; }),
         {"강점", DBadgeVariant::green, false}, {"검토 전", DBadgeVariant::violet, false}},
        {"other valence", with([](M2EvidenceView &v) { v.valence = "mixed"; }),
         {"중립", DBadgeVariant::neutral, false}, {"검토 전", DBadgeVariant::violet, false}},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.name);
        // Badges are compared whole, so a right label in the wrong colour fails as well.
        EXPECT_EQ(_valenceBadge(c.item), c.valence);
        EXPECT_EQ(_statusBadge(c.item), c.status);
    }

    // Raw values outside the tables.
    EXPECT_EQ(_sourceGradeLabel(QStringLiteral("observed")), QStringLiteral("직접 봄"));
    EXPECT_EQ(_sourceGradeLabel(QStringLiteral("rumour")), QStringLiteral("rumour"));
    EXPECT_EQ(_evidentialityLabel(QStringLiteral("guess")), QStringLiteral("guess"));
    // The label is looked up in three steps: "break" takes the catalogue's text, "lunch" is
    // missing there and takes the built-in one, and "rooftop" is in neither and shows as its raw
    // key.
    EXPECT_EQ(_settingLabel(catalog, QStringLiteral("break")), QStringLiteral("쉬는 시간(학교)"));
    EXPECT_EQ(_settingLabel(catalog, QStringLiteral("lunch")), QStringLiteral("점심시간"));
    EXPECT_EQ(_settingLabel(catalog, QStringLiteral("rooftop")), QStringLiteral("rooftop"));
    // The catalogue lists "x_custom" as a category, but this lookup is not given the catalogue and
    // has no text for it, so the key itself is shown. An absent category stays absent.
    EXPECT_EQ(_behaviorCategoryLabel(QStringLiteral("x_custom")), QStringLiteral("x_custom"));
    EXPECT_EQ(_behaviorCategoryLabel(std::nullopt), std::nullopt);

    // Captions: the date, then the labels the catalogue has.
    EXPECT_EQ(_evidenceCaption(catalog, item(), clock), QStringLiteral("3.10 (월) 오후 2:05 · 교우관계 · 협력"));
    M2EvidenceView midnight = with([](M2EvidenceView &v) {
        // An item at exactly 00:00 gets the date without a time. The unlisted domain and
        // competency are dropped from the caption, unlike an unknown setting, which shows its raw
        // key.
        v.occurredAt = QDateTime(QDate(2025, 3, 10), QTime(0, 0));
        v.domain = QStringLiteral("unknown");
        v.competency = QStringLiteral("unknown");
    });
    EXPECT_EQ(_evidenceCaption(catalog, midnight, clock), QStringLiteral("3.10 (월)"));
    // Without a catalogue the labels go, but the date and time stay.
    EXPECT_EQ(_evidenceCaption(std::nullopt, item(), clock), QStringLiteral("3.10 (월) 오후 2:05"));

    // Concern rows with values only; an unknown severity gives none.
    EXPECT_TRUE(_concernRows(catalog, item()).isEmpty());
    M2EvidenceView detailed = with([](M2EvidenceView &v) {
        v.behaviorCategory = QStringLiteral("conflict");
        v.setting = QStringLiteral("break");
        // One key for each source of an impact label: "peers" comes from the catalogue,
        // "own_learning" is built in, and "noise" falls back to itself. They are joined in the
        // order given.
        v.impact = {QStringLiteral("peers"), QStringLiteral("own_learning"), QStringLiteral("noise")};
        v.severity = QStringLiteral("x");
        // A value of spaces counts as empty, so the expected rows below have none for it.
        v.antecedent = QStringLiteral("  ");
        v.teacherResponse = QStringLiteral("상담함");
    });
    EXPECT_EQ(_concernRows(catalog, detailed),
              (QList<std::pair<QString, QString>>{{"행동 범주", "또래 갈등"},
                                                   {"장면", "쉬는 시간(학교)"},
                                                   {"영향", "친구들, 본인 학습, noise"},
                                                   {"교사 대응", "상담함"}}));
    detailed.severity = QStringLiteral("severe");
    // A known severity takes the place after the impact, index 3, and so pushes the teacher's
    // response to index 4.
    EXPECT_EQ(_concernRows(catalog, detailed)[3], (std::pair<QString, QString>{"심각함", "다침·위협 등 심각함"}));

    EXPECT_TRUE(_canEdit(catalog));
    CatalogConfig noCompetencies = *catalog;
    // The copy lacks nothing but the competency list, so the refusal comes from that. Editing
    // needs the catalogue because the form draws its choices from it.
    noCompetencies.competencyLabels.reset();
    EXPECT_FALSE(_canEdit(noCompetencies));
    EXPECT_FALSE(_canEdit(std::nullopt));
}

// ---- widgets

class EvidenceWidgetsTest : public test::DevServiceAccountTest {
protected:
    // Signs up first, then sets the platform before the window is made, so that widgets already
    // find reduced motion when they are built. The wait for activation lets the tests start from a
    // window that is shown and active.
    void SetUp() override
    {
        DevServiceAccountTest::SetUp();
        platform.setReduceMotion(true);
        PlatformUi::setCurrent(&platform);
        window = test::themedWindow(QSize(900, 760));
        auto *layout = new QVBoxLayout(window.get());
        layout->setContentsMargins(16, 16, 16, 16);
        window->show();
        window->activateWindow();
        ASSERT_TRUE(QTest::qWaitForWindowActive(window.get()));
    }

    // Undoes SetUp() in reverse. The window and its dialogs go while the platform and the session
    // still exist, and the current platform is cleared because it points at a member that dies
    // with the fixture.
    void TearDown() override
    {
        window.reset();
        PlatformUi::setCurrent(nullptr);
        DevServiceAccountTest::TearDown();
    }

    // Null when no dialog is open, which the tests use to check that one has closed or did not
    // appear.
    ModalOverlay *top() const { return DialogHost::of(window.get())->top(); }
    template<typename T = QWidget>
    T *inModal(const QString &name) const
    {
        // Searches the topmost dialog alone. While a select dialog lies over the form, the form's
        // fields are not found, and without a dialog the result is null, so it can be polled while
        // one is opening.
        return top() && top()->card() ? top()->card()->findChild<T *>(name) : nullptr;
    }
    // The assertion returns from this helper and not from the test, so a null widget is recorded
    // as a failure and the caller goes on.
    void press(QWidget *widget)
    {
        ASSERT_NE(widget, nullptr);
        QTest::mouseClick(widget, Qt::LeftButton, {}, widget->rect().center());
    }
    // The named widgets wrap the real push button, so a test that clicks or reads the enabled
    // state has to go through this. Null passes through, and press() then reports it.
    QPushButton *button(QWidget *wrapped) const { return wrapped ? wrapped->findChild<QPushButton *>() : nullptr; }

    // Picks a choice of a select field of the open form.
    void choose(const QString &field, const QString &label)
    {
        // The choices open in a dialog of their own, so the form is remembered to tell the two
        // apart. The first wait ends when another dialog is on top and holds a child named like
        // the label, the second when the form is on top again.
        auto *select = inModal(field);
        ASSERT_NE(select, nullptr) << field.toStdString();
        auto *box = select->findChild<DsDialogField *>()->box();
        const ModalOverlay *form = top();
        press(box);
        ASSERT_TRUE(waitUntil([&] { return top() != form && inModal(label) != nullptr; })) << "no select dialog";
        press(inModal(label));
        ASSERT_TRUE(waitUntil([&] { return top() == form; })) << "select dialog stays";
        // Lets events posted by the choice be handled before the caller looks at the form.
        QCoreApplication::processEvents();
    }

    DesktopPlatformUi platform;
    std::unique_ptr<QWidget> window;
};

// Cancelling gives no value, and neither does a dialog that is still open, so the flag is needed
// to tell the two apart.
struct Outcome {
    bool done = false;
    std::optional<Json> value;
};

// Takes its arguments by value because the caller goes on as soon as the coroutine suspends, with
// the dialog still open. The shared outcome lives on even if the test has replaced its own
// pointer, and the flag is set last, so a waiter that sees it also sees the value.
QCoro::Task<> openEdit(std::shared_ptr<Outcome> outcome, QWidget *context, CatalogConfig catalog, M2EvidenceView item)
{
    auto dialog = _EvidenceEditDialog::show(context, std::move(catalog), std::move(item));
    outcome->value = co_await std::move(dialog);
    outcome->done = true;
}

TEST_F(EvidenceWidgetsTest, EditDialogFormAndItsThreeWaysOut)
{
    M2EvidenceView concern = item();
    // Set on the item itself, without an override, so that the save at the end can show an
    // untouched field reaching the result.
    concern.setting = QStringLiteral("break");
    auto outcome = std::make_shared<Outcome>();
    // Returns while the dialog is still open; from here the test drives the dialog and polls for
    // its effects.
    launchDetached(openEdit(outcome, window.get(), catalogue(), concern), QStringLiteral("test"));
    ASSERT_TRUE(waitUntil([&] { return inModal(QStringLiteral("evidence-edit-form")) != nullptr; }));
    auto *card = qobject_cast<DModalCard *>(top()->card());
    ASSERT_NE(card, nullptr);
    EXPECT_EQ(card->titleText()->text(), QStringLiteral("근거 고치기"));
    EXPECT_TRUE(!card->closeButton() || card->closeButton()->isHidden());
    EXPECT_GE(card->width(), _dims(DModalSize::xlarge).width - 48);

    const QStringList fields{"evidence-edit-content", "evidence-edit-domain", "evidence-edit-valence",
                             "evidence-edit-competency", "evidence-edit-source-grade", "evidence-edit-evidentiality",
                             "evidence-edit-behavior-category", "evidence-edit-setting", "evidence-edit-impact",
                             "evidence-edit-severity", "evidence-edit-antecedent", "evidence-edit-consequence",
                             "evidence-edit-teacher-response"};
    for (const QString &name : fields)
        EXPECT_NE(inModal(name), nullptr) << name.toStdString();
    auto *content = inModal<QPlainTextEdit>(QStringLiteral("evidence-edit-content"));
    ASSERT_NE(content, nullptr);
    const int line = content->fontMetrics().lineSpacing();
    // The field may be between three and eight lines high, with 24 pixels to spare at the top end.
    // With a line spacing of 20 pixels that is 60 to 184.
    EXPECT_GE(content->height(), 3 * line);
    EXPECT_LE(content->height(), 8 * line + 24);
    // The condition is false on purpose: the call just runs the event loop for 100 ms, so the
    // dialog can settle before the picture is taken.
    waitUntil([] { return false; }, std::chrono::milliseconds(100));
    test::saveScreen(window.get(), QStringLiteral("evidence-edit-dialog"));

    // A content of spaces disables "저장".
    auto *save = button(inModal(QStringLiteral("evidence-edit-save")));
    ASSERT_NE(save, nullptr);
    EXPECT_TRUE(save->isEnabled());
    content->setPlainText(QStringLiteral("   "));
    EXPECT_FALSE(save->isEnabled());
    content->setPlainText(QStringLiteral("고친 내용"));
    EXPECT_TRUE(save->isEnabled());

    // Strength hides the concern fields.
    choose(QStringLiteral("evidence-edit-valence"), QStringLiteral("강점"));
    // The dialog is chosen from by label, but the form must hold the key.
    EXPECT_EQ(inModal<_EvidenceEditDialog>(QStringLiteral("evidence-edit-form"))->form().valence, QStringLiteral("strength"));
    // The two kinds of field leave differently. The select is gone from the card, which may take a
    // few events, while the text field below stays a child and is merely hidden.
    ASSERT_TRUE(waitUntil([&] { return inModal(QStringLiteral("evidence-edit-setting")) == nullptr; }));
    EXPECT_FALSE(inModal(QStringLiteral("evidence-edit-antecedent"))->isVisibleTo(top()->card()));

    // "취소" sends nothing.
    press(button(inModal(QStringLiteral("evidence-edit-cancel"))));
    ASSERT_TRUE(waitUntil([&] { return outcome->done; }));
    // No value at all, as opposed to an empty override, which would count as a correction.
    EXPECT_EQ(outcome->value, std::nullopt);

    // A tap on the barrier neither.
    outcome = std::make_shared<Outcome>();
    // Runs with a new Outcome, since the flag of the previous dialog is already set and would end
    // the wait below at once.
    launchDetached(openEdit(outcome, window.get(), catalogue(), concern), QStringLiteral("test"));
    ASSERT_TRUE(waitUntil([&] { return inModal(QStringLiteral("evidence-edit-form")) != nullptr; }));
    // The overlay's corner lies outside the card, so the click lands on the barrier.
    QTest::mouseClick(top(), Qt::LeftButton, {}, QPoint(3, 3));
    ASSERT_TRUE(waitUntil([&] { return outcome->done; }));
    EXPECT_EQ(outcome->value, std::nullopt);

    // "저장" gives the override.
    outcome = std::make_shared<Outcome>();
    launchDetached(openEdit(outcome, window.get(), catalogue(), concern), QStringLiteral("test"));
    ASSERT_TRUE(waitUntil([&] { return inModal(QStringLiteral("evidence-edit-form")) != nullptr; }));
    press(inModal(QStringLiteral("evidence-edit-impact-own_learning")));
    ASSERT_TRUE(waitUntil([&] {
        // The chip is looked up again on each poll, so no pointer is kept to one the form may have
        // replaced after the press.
        auto *chip = inModal<DFilterChip>(QStringLiteral("evidence-edit-impact-own_learning"));
        return chip && chip->isSelected();
    }));
    press(button(inModal(QStringLiteral("evidence-edit-save"))));
    ASSERT_TRUE(waitUntil([&] { return outcome->done; }));
    ASSERT_TRUE(outcome->value.has_value());
    // The item had no impact, so the pressed chip is the only entry. The setting comes from the
    // item although nobody touched it.
    EXPECT_EQ((*outcome->value)["impact"], Json::array({"own_learning"}));
    EXPECT_EQ((*outcome->value)["setting"], Json("break"));
}

// A domain the catalogue does not list opens as an empty "갈래" and is kept.
TEST_F(EvidenceWidgetsTest, EditDialogWithAnUnlistedDomain)
{
    M2EvidenceView unknown = item("strength");
    unknown.domain = QStringLiteral("retired_domain");
    auto outcome = std::make_shared<Outcome>();
    launchDetached(openEdit(outcome, window.get(), catalogue(), unknown), QStringLiteral("test"));
    ASSERT_TRUE(waitUntil([&] { return inModal(QStringLiteral("evidence-edit-form")) != nullptr; }));
    auto *domain = inModal(QStringLiteral("evidence-edit-domain"))->findChild<DsDialogField *>();
    ASSERT_NE(domain, nullptr);
    // The hint colour marks the field as having no choice, while the competency, which the
    // catalogue does list, is drawn as a real value.
    EXPECT_EQ(domain->valueColor(), tokens::hint);
    EXPECT_EQ(inModal(QStringLiteral("evidence-edit-competency"))->findChild<DsDialogField *>()->valueColor(), tokens::ink);
    // Saved without choosing a domain, so the empty field must not erase the stored key.
    press(button(inModal(QStringLiteral("evidence-edit-save"))));
    ASSERT_TRUE(waitUntil([&] { return outcome->done; }));
    ASSERT_TRUE(outcome->value.has_value());
    EXPECT_EQ((*outcome->value)["domain"], Json("retired_domain"));
}

// The dialog is opened for a widget that is deleted while it is up. It has to finish by itself
// with no value, or the coroutine waiting for the answer would hang.
TEST_F(EvidenceWidgetsTest, EditDialogOfAGoneViewClosesWithNone)
{
    auto *view = new QWidget(window.get());
    auto outcome = std::make_shared<Outcome>();
    launchDetached(openEdit(outcome, view, catalogue(), item()), QStringLiteral("test"));
    ASSERT_TRUE(waitUntil([&] { return inModal(QStringLiteral("evidence-edit-form")) != nullptr; }));
    delete view;
    ASSERT_TRUE(waitUntil([&] { return outcome->done; }));
    EXPECT_EQ(outcome->value, std::nullopt);
}

TEST_F(EvidenceWidgetsTest, QuoteFoldsToThreeLines)
{
    // An empty quote, added just to learn what width the layout gives such a box.
    auto *quote = new _EvidenceQuote(QString(), false, std::function<void()>());
    window->layout()->addWidget(quote);
    QCoreApplication::processEvents();
    // The box's width less 24 pixels is the width used for the text, here and in the line counts
    // below.
    const int inner = quote->width() - 24;
    // The most letters one line holds at the inner width.
    int perLine = 1;
    for (; perLine < 400; ++perLine) {
        // Probes with one letter more than perLine and stops at the first that needs a second
        // line. If 40 letters fit and 41 wrap, the loop ends with perLine at 40. Measuring keeps
        // the test independent of the font.
        auto probe = std::make_unique<_EvidenceQuote>(QString(perLine + 1, QChar(u'가')), false, std::function<void()>());
        // Parented to the window before measuring, so the probe is measured as a child of the
        // themed window like the real boxes.
        probe->setParent(window.get());
        if (probe->lineCount(inner) > 1)
            break;
    }
    const QString lineText(perLine, QChar(u'가'));
    const QString three = lineText.repeated(3);
    const QString four = lineText.repeated(4);
    // Removed so that the boxes below do not share the layout with it.
    delete quote;

    int toggles = 0;
    for (const auto &[text, expected] : {std::pair{three, false}, std::pair{four, true}}) {
        // Exactly three full lines must show no toggle and four must show one, which pins the
        // limit from both sides.
        auto *box = new _EvidenceQuote(text, false, [&] { ++toggles; });
        window->layout()->addWidget(box);
        QCoreApplication::processEvents();
        EXPECT_EQ(box->lineCount(box->width() - 24), expected ? 4 : 3);
        EXPECT_EQ(box->showsToggle(), expected);
        EXPECT_EQ(box->toggleButton()->isVisibleTo(window.get()), expected);
        if (expected) {
            EXPECT_EQ(box->toggleButton()->text(), QStringLiteral("더 보기"));
            press(box->toggleButton());
            EXPECT_EQ(toggles, 1);
            // A press is just reported through the callback; whether the quote is open is given at
            // construction. The open state is therefore checked on a second quote, which at the
            // same width must be taller than the folded one.
            auto *open = new _EvidenceQuote(text, true, std::function<void()>());
            window->layout()->addWidget(open);
            QCoreApplication::processEvents();
            EXPECT_EQ(open->toggleButton()->text(), QStringLiteral("접기"));
            EXPECT_GT(open->heightForWidth(box->width()), box->heightForWidth(box->width()));
            delete open;
        }
        // Deleted before the next round, so the next box is laid out without it.
        delete box;
    }
}

// ---- revisions

struct Finished {
    // The revision history returns no value, so the end of the call is all there is to record.
    bool done = false;
};

class RecordRevisionsTest : public EvidenceWidgetsTest {
protected:
    // Starts the history dialog and returns while it is open. The lambda captures nothing and
    // takes its values as parameters: those are copied into the coroutine, whereas captures would
    // be lost with the temporary lambda. The client is a plain pointer, owned by the fixture's
    // instance.
    void open(bool online, const QString &recordId)
    {
        // A new flag for each opening, so a wait cannot be satisfied by a dialog that ended
        // earlier.
        finished = std::make_shared<Finished>();
        auto done = finished;
        launchDetached([](std::shared_ptr<Finished> done, QWidget *context, ApiClient *client, bool online,
                          QString id) -> QCoro::Task<> {
            auto show = showRecordRevisions(context, *client, online, id);
            co_await std::move(show);
            done->done = true;
        }(done, window.get(), instance->client.get(), online, recordId),
                       QStringLiteral("test"));
    }
    // Empty both without a dialog and before the message appears, so a test can poll it until
    // there is text.
    QString line() const
    {
        auto *text = inModal<KoreanWordText>(QStringLiteral("record-revisions-line"));
        return text ? text->text() : QString();
    }
    // Gives the texts in the order the widgets are found, which the tests read as the order of the
    // rows; index 1 is the second revision.
    QStringList texts(const QString &name) const
    {
        QStringList all;
        if (top() && top()->card())
            for (KoreanWordText *text : top()->card()->findChildren<KoreanWordText *>(name))
                all.append(text->text());
        return all;
    }

    std::shared_ptr<Finished> finished;
};

TEST_F(RecordRevisionsTest, OfflineAsksNothing)
{
    // Signing up in SetUp() has already sent requests; clearing them leaves the log to what
    // opening the history does.
    service.clearRequests();
    open(false, QStringLiteral("rec-1"));
    ASSERT_TRUE(waitUntil([&] { return finished->done; }));
    // The answer to being offline is a snack bar, with no dialog opened at all.
    EXPECT_EQ(top(), nullptr);
    EXPECT_EQ(SnackBarHost::of(window.get())->currentMessage(),
              QStringLiteral("수정 이력은 인터넷에 연결되어 있을 때 볼 수 있어요."));
    EXPECT_TRUE(service.requestsTo(QStringLiteral("/records/rec-1/revisions")).isEmpty());
}

TEST_F(RecordRevisionsTest, RowsFromTheService)
{
    // Replaces the development service's own answer for this route. The device names cover the
    // three cases: one with spaces to trim, one null and one blank, and the last two must leave
    // the actor without a device.
    service.onJson("GET", QStringLiteral("/records/{id}/revisions"), 200, Json::parse(R"([
        {"id": "v4", "source": "sync", "actor": "teacher", "device_id": "d-1", "device_name": " 내 노트북 ",
         "changed_at": "2025-03-11T01:30:00Z", "record_version": 4, "old_body": "세 번째 본문"},
        {"id": "v3", "source": "ai", "actor": "worker", "device_name": null, "changed_at": "2025-03-10T23:00:00Z",
         "record_version": 3, "old_body": null},
        {"id": "v2", "source": "system", "actor": "scheduler", "device_name": "   ",
         "changed_at": "2025-03-09T05:00:00Z", "record_version": 2, "old_body": "첫 본문"}
    ])"));
    open(true, QStringLiteral("rec-1"));
    ASSERT_TRUE(waitUntil([&] { return !texts(QStringLiteral("record-revision-actor")).isEmpty(); }));
    auto *card = qobject_cast<DModalCard *>(top()->card());
    EXPECT_EQ(card->titleText()->text(), QStringLiteral("수정 이력"));
    ASSERT_NE(card->closeButton(), nullptr);
    EXPECT_EQ(texts(QStringLiteral("record-revision-actor")), (QStringList{"교사 · 내 노트북", "AI", "시스템"}));
    // UTC times in local time (Asia/Seoul).
    const QStringList titles = texts(QStringLiteral("record-revision-title"));
    ASSERT_EQ(titles.size(), 3);
    // Seoul is nine hours ahead: 01:30 UTC becomes 10:30, and 23:00 UTC on the 10th becomes 8:00
    // on the 11th. The check needs the test process to run in that time zone.
    EXPECT_TRUE(titles[0].endsWith(QStringLiteral("오전 10:30"))) << titles[0].toStdString();
    EXPECT_TRUE(titles[1].endsWith(QStringLiteral("오전 8:00"))) << titles[1].toStdString();
    // Collapsed until pressed.
    QList<QWidget *> details = top()->card()->findChildren<QWidget *>(QStringLiteral("record-revision-detail"));
    ASSERT_EQ(details.size(), 3);
    EXPECT_TRUE(details[1]->isHidden());
    // Heads and details are matched by index, so pressing the second head must open the second
    // detail. Its old body is null in the answer, hence the placeholder text.
    press(top()->card()->findChildren<QWidget *>(QStringLiteral("record-revision-head"))[1]);
    EXPECT_FALSE(details[1]->isHidden());
    EXPECT_EQ(texts(QStringLiteral("record-revision-old-body"))[1], QStringLiteral("(이전 본문 없음)"));
    // The list takes the rows' height, up to 420 pixels, then scrolls.
    auto *list = top()->card()->findChild<QScrollArea *>(QStringLiteral("record-revisions-list"));
    ASSERT_NE(list, nullptr);
    // Measured anew on each poll, because the rows' height depends on the width the list has at
    // that moment.
    const auto rows = [&] { return list->widget()->heightForWidth(list->width()); };
    // Rows of 300 pixels need a list of at least 300, rows of 600 one of 420; the check after the
    // wait sets the upper end.
    ASSERT_TRUE(waitUntil([&] { return list->height() >= std::min(420, rows()); }))
        << list->height() << " " << rows();
    EXPECT_LE(list->height(), 420);
    waitUntil([] { return false; }, std::chrono::milliseconds(100));
    test::saveScreen(window.get(), QStringLiteral("record-revisions"));
    press(card->closeButton());
    ASSERT_TRUE(waitUntil([&] { return finished->done; }));
}

TEST_F(RecordRevisionsTest, EmptyFailedMalformedAndClosedEarly)
{
    const struct {
        const char *name;
        int status;
        const char *body;
        const char *line;
    } cases[] = {
        {"empty", 200, "[]", "수정 이력이 없어요."},
        {"failed", 500, R"({"code": "internal", "message": "x"})", "수정 이력을 불러오지 못했어요."},
        {"one malformed row", 200,
         R"([{"id": "v1", "source": "sync", "actor": "teacher", "changed_at": "2025-03-11T01:30:00Z",
              "record_version": 1, "old_body": "a"},
             {"id": "v2", "source": "sync", "actor": "teacher", "changed_at": "not a time", "record_version": 2,
              "old_body": "b"}])",
         "수정 이력을 불러오지 못했어요."},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.name);
        service.onJson("GET", QStringLiteral("/records/{id}/revisions"), c.status, Json::parse(c.body));
        open(true, QStringLiteral("rec-1"));
        ASSERT_TRUE(waitUntil([&] { return !line().isEmpty(); }));
        EXPECT_EQ(line(), QString::fromUtf8(c.line));
        // Closes the dialog and waits for the call to end, so that the next case cannot read this
        // one's line.
        top()->pop();
        ASSERT_TRUE(waitUntil([&] { return finished->done; }));
    }

    // Closed before the answer: the answer is ignored.
    service.on("GET", QStringLiteral("/records/{id}/revisions"), [](const fake::FakeRequest &) {
        fake::FakeResponse answer = fake::FakeResponse::json(200, Json::array());
        // Long enough for the dialog to open and be closed first. The 400 ms wait below outlasts
        // it, so the answer has had time to arrive by the final check.
        answer.delayMs = 300;
        return answer;
    });
    open(true, QStringLiteral("rec-1"));
    ASSERT_TRUE(waitUntil([&] { return top() != nullptr; }));
    top()->pop();
    ASSERT_TRUE(waitUntil([&] { return finished->done; }));
    waitUntil([] { return false; }, std::chrono::milliseconds(400));
    EXPECT_EQ(top(), nullptr);
}

TEST_F(RecordRevisionsTest, DevelopmentServiceKeepsTheOldBodies)
{
    AccountScope scope = *instance->session->scope();
    RepositorySet &set = scope.repositories();
    // Put under a new id, which creates the record; the later calls pass the returned id and
    // change the same one.
    const QString id = runCoro(set.put(QStringLiteral("records"),
                                       {{QStringLiteral("kind"), QStringLiteral("observation")},
                                        {QStringLiteral("capture_source"), QStringLiteral("typed")},
                                        {QStringLiteral("occurred_at"), clock.now()},
                                        {QStringLiteral("academic_year"), 2025},
                                        {QStringLiteral("body"), QStringLiteral("첫 본문")},
                                        {QStringLiteral("review_state"), QStringLiteral("draft")},
                                        {QStringLiteral("ai_fields"), Json::object()},
                                        {QStringLiteral("sensitive"), false},
                                        {QStringLiteral("risk_flag"), false}},
                                       set.newUuid(), false));
    // Run after each change, so the service receives the bodies one at a time and can keep the one
    // being replaced.
    const auto sync = [&] { runCoro(scope.syncEngine().syncForRemoteSignal()); };
    sync();
    // Creating a record replaces nothing, so it leaves no revision.
    EXPECT_TRUE(runCoro(instance->client->fetchRecordRevisions(id)).isEmpty());
    for (const char *body : {"둘째 본문", "셋째 본문"}) {
        runCoro(set.put(QStringLiteral("records"), {{QStringLiteral("body"), QString::fromUtf8(body)}}, id, false));
        sync();
    }
    // A change of another column adds none.
    runCoro(set.put(QStringLiteral("records"), {{QStringLiteral("summary"), QStringLiteral("요약")}}, id, false));
    sync();
    const QList<RecordRevisionDto> revisions = runCoro(instance->client->fetchRecordRevisions(id));
    // Three bodies were written, but a revision holds the one that was replaced. The newest comes
    // first: the second body, replaced by the third, then the first. The third is the current text
    // and is not in the list.
    ASSERT_EQ(revisions.size(), 2);
    EXPECT_EQ(revisions[0].oldBody, QStringLiteral("둘째 본문"));
    EXPECT_EQ(revisions[1].oldBody, QStringLiteral("첫 본문"));
    EXPECT_EQ(_revisionActor(revisions[0]), QStringLiteral("교사"));
    // An unknown record is an error, unlike a known one without changes, which gives an empty
    // list.
    EXPECT_THROW(runCoro(instance->client->fetchRecordRevisions(QStringLiteral("no-such-record"))), ApiException);
}

} // namespace
} // namespace norvash
