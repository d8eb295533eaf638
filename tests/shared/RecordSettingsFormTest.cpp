// The record settings form: the request a save sends for the form's state
// (no window), then the form itself over a signed-in account against the
// development service's record-slot state.
#include "DevServiceAccount.h"

#include "account/repositories/RepositorySet.h"
#include "account/sync/SyncEngine.h"
#include "api/ApiClient.h"
#include "api/ApiException.h"
#include "api/EndpointFixture.h"
#include "shared/recordslots/RecordSettingsForm.h"
#include "shared/recordslots/RecordSettingsFormController.h"
#include "shared/recordslots/RecordSettingsFormState.h"
#include "ui/DesktopWidgets.h"
#include "ui/DModal.h"
#include "ui/DPressable.h"
#include "ui/DsDialog.h"
#include "ui/KoreanWordText.h"
#include "ui/ModalTestSupport.h"
#include "ui/PhoneKit.h"

#include <QLineEdit>
#include <QScrollArea>
#include <QScrollBar>
#include <QSignalSpy>
#include <QToolButton>
#include <QVBoxLayout>

#include <gtest/gtest.h>

namespace norvash {
namespace {

using test::errorAs;
using test::failureOf;
using test::runCoro;
using test::waitUntil;

// Builds a subject from UTF-8 literals, so the Korean names can be written in place. The hidden
// flag is not set here and keeps the DTO's own default; a test that needs it sets it on the
// result.
RecordSubjectDto subject(const char *id, const char *name, const char *kind, bool freeSemester = false)
{
    RecordSubjectDto made;
    made.id = QString::fromUtf8(id);
    made.name = QString::fromUtf8(name);
    made.kind = QString::fromUtf8(kind);
    made.freeSemester = freeSemester;
    return made;
}

// Builds loaded settings for a fixed class and year. needsSetup keeps the DTO's default. The
// defaults flag is the important argument: with no subjects, it decides whether a save sends no
// subject list or an empty one. A caller that leaves out the areas gets career alone, the area the
// service insists on.
RecordSettingsDto settings(std::optional<QString> level, std::optional<qint64> grade, bool defaults,
                           QList<RecordSubjectDto> subjects = {}, QStringList areas = {QStringLiteral("career")},
                           QStringList identifiers = {})
{
    RecordSettingsDto made;
    made.classId = QStringLiteral("c-1");
    made.academicYear = 2025;
    made.schoolLevel = std::move(level);
    made.grade = grade;
    made.defaults = defaults;
    made.subjects = std::move(subjects);
    made.creativeAreas = std::move(areas);
    made.schoolIdentifiers = std::move(identifiers);
    return made;
}

const QString kElementary = QStringLiteral("elementary");
const QString kMiddle = QStringLiteral("middle");
const QString kHigh = QStringLiteral("high");

// Each row starts a fresh state from loaded settings, applies its edit, and then compares the
// subject hint and the request built from the loaded settings and the edited state together. No
// window or service takes part, so a failure here points at the form's rules and not at its
// widgets.
TEST(RecordSettingsFormStateTest, TheSaveRequestFollowsTheLoadedSettingsAndTheEdits)
{
    using Edit = std::function<void(RecordSettingsFormState &)>;
    // Rows with this edit check what a save sends when the user changes nothing.
    const Edit none = [](RecordSettingsFormState &) {};
    // subjects is optional because two outcomes must stay apart: nullopt means the request carries
    // no list, which leaves the choice to the service, while an empty list means that there are no
    // subjects. An expected hint of {} matches a null or an empty QString, since the two compare
    // equal; the rows that end with subjects use it.
    struct Case {
        const char *name;
        RecordSettingsDto initial;
        Edit edit;
        QString hint;
        std::optional<QList<RecordSubjectDto>> subjects;
        QStringList areas;
        QStringList identifiers;
    };
    const QStringList career{QStringLiteral("career")};
    // The rows without subjects cover the hint. Elementary defaults with grade 3 promise the
    // grade's subjects on save, without a grade they explain why none can be loaded, and middle
    // defaults just ask for subjects. These three send nullopt; settings saved before send an
    // empty list. Career is appended when missing, so club becomes club, career, but an existing
    // order is left as it is.
    const Case cases[] = {
        {"elementary defaults without a grade", settings(kElementary, std::nullopt, true), none,
         QStringLiteral("반 학년이 정해지지 않아 기본 과목을 불러올 수 없어요. 과목을 추가해 주세요."), std::nullopt, career, {}},
        {"elementary defaults with a grade", settings(kElementary, 3, true), none,
         QStringLiteral("저장하면 이 학년의 기본 과목을 불러와요."), std::nullopt, career, {}},
        {"middle defaults", settings(kMiddle, 2, true), none, QStringLiteral("과목을 추가해 주세요."), std::nullopt, career, {}},
        {"saved settings without subjects send an empty list", settings(kMiddle, 2, false), none,
         QStringLiteral("과목을 추가해 주세요."), QList<RecordSubjectDto>{}, career, {}},
        {"career is added", settings(kHigh, 1, false, {}, {QStringLiteral("club")}), none,
         QStringLiteral("과목을 추가해 주세요."), QList<RecordSubjectDto>{}, {"club", "career"}, {}},
        {"career first stays", settings(kHigh, 1, false, {}, {"career", "club"}), none,
         QStringLiteral("과목을 추가해 주세요."), QList<RecordSubjectDto>{}, {"career", "club"}, {}},
        {"identifiers go for a high school", settings(kHigh, 1, false, {}, career, {"한빛고", "한빛제"}), none,
         QStringLiteral("과목을 추가해 주세요."), QList<RecordSubjectDto>{}, career, {"한빛고", "한빛제"}},
        {"identifiers stay home for a middle school", settings(kMiddle, 1, false, {}, career, {"한빛중"}), none,
         QStringLiteral("과목을 추가해 주세요."), QList<RecordSubjectDto>{}, career, {}},
        {"free semester", settings(kMiddle, 1, false, {subject("pe", "체육", "arts_pe")}),
         [](RecordSettingsFormState &s) { s.setSubjectKind(QStringLiteral("pe"), QStringLiteral("free")); }, {},
         QList<RecordSubjectDto>{subject("pe", "체육", "general", true)}, career, {}},
        {"free semester and back", settings(kMiddle, 1, false, {subject("pe", "체육", "arts_pe")}),
         [](RecordSettingsFormState &s) {
             // Choosing free is stored as the kind general plus the free semester flag, as the row
             // above expects. Choosing arts_pe afterwards must clear that flag as well as set the
             // kind, otherwise the subject would be sent as arts_pe and free semester at once.
             s.setSubjectKind(QStringLiteral("pe"), QStringLiteral("free"));
             s.setSubjectKind(QStringLiteral("pe"), QStringLiteral("arts_pe"));
         },
         {}, QList<RecordSubjectDto>{subject("pe", "체육", "arts_pe")}, career, {}},
        {"elementary to high", settings(kElementary, 1, false, {subject("m", "바른 생활", "merged12")}),
         [](RecordSettingsFormState &s) { s.setSchoolLevel(kHigh); }, {},
         QList<RecordSubjectDto>{subject("m", "바른 생활", "general")}, career, {}},
        {"high to middle keeps a common subject",
         settings(kHigh, 1, false, {subject("c", "공통국어", "common_high"), subject("f", "미술", "general", true)}),
         [](RecordSettingsFormState &s) { s.setSchoolLevel(kMiddle); }, {},
         QList<RecordSubjectDto>{subject("c", "공통국어", "common_high"), subject("f", "미술", "general", true)}, career, {}},
        {"middle to elementary ends the free semester", settings(kMiddle, 1, false, {subject("f", "미술", "general", true)}),
         [](RecordSettingsFormState &s) { s.setSchoolLevel(kElementary); }, {},
         QList<RecordSubjectDto>{subject("f", "미술", "general")}, career, {}},
        {"identifiers survive a trip through middle", settings(kHigh, 1, false),
         [](RecordSettingsFormState &s) {
             // The word is trimmed when added. The middle school in between must not drop it from
             // the state, because the request is built after the return to high, where identifiers
             // are sent again.
             s.addIdentifier(QStringLiteral(" 축제 "));
             s.setSchoolLevel(kMiddle);
             s.setSchoolLevel(kHigh);
         },
         QStringLiteral("과목을 추가해 주세요."), QList<RecordSubjectDto>{}, career, {"축제"}},
    };
    for (const Case &c : cases) {
        // Names the row in a failure message; the expectations below are shared by the whole table
        // and would not tell which row failed.
        SCOPED_TRACE(c.name);
        RecordSettingsFormState state = RecordSettingsFormState::from(c.initial);
        c.edit(state);
        EXPECT_EQ(recordSettingsSubjectHint(c.initial, state), c.hint);
        // The loaded settings go in beside the state because the result depends on both: middle
        // with grade 2 and no subjects gives nullopt when loaded as defaults and an empty list
        // when loaded as saved settings.
        const RecordSettingsSaveRequest request = recordSettingsSaveRequest(c.initial, state);
        EXPECT_EQ(request.schoolLevel, state.schoolLevel.value_or(QString()));
        EXPECT_EQ(request.subjects, c.subjects);
        EXPECT_EQ(request.creativeAreas, c.areas);
        EXPECT_EQ(request.schoolIdentifiers, c.identifiers);
    }

    // Between the levels the identifiers are kept but not sent.
    RecordSettingsFormState state = RecordSettingsFormState::from(settings(kHigh, 1, false));
    state.addIdentifier(QStringLiteral("축제"));
    state.setSchoolLevel(kMiddle);
    EXPECT_EQ(state.schoolIdentifiers, QStringList{QStringLiteral("축제")});
    // The loaded level passed here is still high, so the empty list must come from the state's
    // level, which is now middle.
    EXPECT_TRUE(recordSettingsSaveRequest(settings(kHigh, 1, false), state).schoolIdentifiers.isEmpty());
}

TEST(RecordSettingsFormStateTest, KindFieldsIdentifiersAndNewSubjects)
{
    // The checks below address these subjects by position: 0 is arts_pe, 1 the free semester, 2 a
    // kind the form does not know, 3 a high school kind. Keep the order when adding a subject, and
    // note that the subject added at the end of the test is expected at index 4.
    RecordSettingsFormState state = RecordSettingsFormState::from(settings(
        kMiddle, 1, false,
        {subject("a", "음악", "arts_pe"), subject("f", "진로", "general", true), subject("x", "옛 과목", "weird"),
         subject("h", "공통수학", "common_high")}));
    // A middle school offers the free semester, no merged or common kinds.
    QStringList offered;
    // The comparison covers the order of the labels as well as their presence, so a reordered
    // option list fails too.
    for (const auto &[value, label] : recordSubjectKindOptions(kMiddle))
        offered.append(label);
    EXPECT_EQ(offered, (QStringList{"일반", "자유학기", "체육·예술"}));
    EXPECT_EQ(state.subjectKindValue(state.subjects[0]), QStringLiteral("arts_pe"));
    // The field's value is derived and not the stored kind: this subject is stored as general with
    // the flag set, and reads as free because a middle school offers that choice.
    EXPECT_EQ(state.subjectKindValue(state.subjects[1]), QStringLiteral("free"));
    // Kinds the level does not offer show an empty field.
    EXPECT_EQ(state.subjectKindValue(state.subjects[2]), std::nullopt);
    EXPECT_EQ(state.subjectKindValue(state.subjects[3]), std::nullopt);
    state.setSchoolLevel(kHigh);
    // The same stored kind that gave an empty field a moment ago has a value now, so an empty
    // field does not mean that the kind was lost. The free semester subject reads as plain
    // general, since a high school has no such choice.
    EXPECT_EQ(state.subjectKindValue(state.subjects[3]), QStringLiteral("common_high"));
    EXPECT_EQ(state.subjectKindValue(state.subjects[1]), QStringLiteral("general"));

    // Trimmed, once; a second add only clears the input; blank input stays.
    EXPECT_TRUE(state.addIdentifier(QStringLiteral(" 축제\u00A0")));
    EXPECT_TRUE(state.addIdentifier(QStringLiteral("축제")));
    // U+FEFF is not a space to QChar::isSpace, so QString::trimmed alone would leave it standing
    // and this input would be added as an invisible word.
    EXPECT_FALSE(state.addIdentifier(QStringLiteral(" \uFEFF ")));
    EXPECT_EQ(state.schoolIdentifiers, QStringList{QStringLiteral("축제")});

    // Career is always on; the others toggle in picking order.
    state.creativeAreas = {QStringLiteral("career")};
    state.toggleCreativeArea(QStringLiteral("career"));
    state.toggleCreativeArea(QStringLiteral("club"));
    state.toggleCreativeArea(QStringLiteral("autonomy"));
    EXPECT_EQ(state.creativeAreas, (QStringList{"career", "club", "autonomy"}));

    const QString id = state.addSubject();
    const QString other = state.addSubject();
    // An id is the letter s followed by 31 more characters. The service later uses it in the slot
    // key, so two subjects added one after the other must differ.
    EXPECT_EQ(id.size(), 32);
    EXPECT_TRUE(id.startsWith(u's'));
    EXPECT_NE(id, other);
    // qPrintable points into a temporary that lives until the end of this expression; that is long
    // enough because subject copies the text into its own strings.
    EXPECT_EQ(state.subjects.at(4), subject(qPrintable(id), "새 과목", "general"));
}

// ---- The form over the development service.

class RecordSettingsFormTest : public test::DevServiceScreenTest {
protected:
    // Gives the tests a class of grade 2 that the service knows. The order matters: the base sets
    // up the session used here, the row is put into the repositories, and the sync then carries it
    // to the service.
    void SetUp() override
    {
        DevServiceScreenTest::SetUp();
        // A failed ASSERT in the base returns from the base's SetUp only, so this check keeps the
        // lines below from reaching through a session that was not set up.
        if (HasFatalFailure())
            return;
        RepositorySet &repositories = instance->session->scope()->repositories();
        classId = runCoro(repositories.put(QStringLiteral("classes"),
                                           {{QStringLiteral("academic_year"), 2025},
                                            {QStringLiteral("grade"), 2},
                                            {QStringLiteral("name"), QStringLiteral("2학년 3반")}},
                                           repositories.newUuid(), false));
        // Without this sync the service would not have the class, and requests for its record
        // settings would not find it.
        runCoro(instance->session->scope()->syncEngine().syncForRemoteSignal());
    }
    // Puts a form into a new active window and waits for activation, which the focus checks and
    // key input rely on. The layout makes the form a child of the window. The form is held in a
    // QPointer, so it reads as null once a test deletes the form. Answers of successful saves
    // collect in saved, which is how the tests see that the callback ran.
    RecordSettingsForm *show(RecordSettingsDto initial, RecordSettingsForm::Options options = {},
                             QSize size = QSize(720, 900))
    {
        window = test::themedWindow(size);
        auto *layout = new QVBoxLayout(window.get());
        layout->setContentsMargins(24, 24, 24, 24);
        form = new RecordSettingsForm(*instance->client, classId, std::move(initial),
                                      [this](const RecordSettingsDto &answer) { saved.append(answer); }, options);
        // A scrolling form takes the height it is given.
        layout->addWidget(form, options.scrollable ? 1 : 0);
        // A form that does not scroll keeps its natural height at the top; the stretch takes the
        // rest of the window.
        if (!options.scrollable)
            layout->addStretch(1);
        window->show();
        window->activateWindow();
        EXPECT_TRUE(QTest::qWaitForWindowActive(window.get()));
        return form;
    }
    RecordSettingsDto loaded() { return runCoro(instance->client->fetchRecordSettings(classId)); }

    // Returns the first visible match or nullptr, and the tests use nullptr to show that a section
    // is gone. Look a name up again after a tap or an edit instead of keeping the pointer: the
    // form may have replaced that widget, and the old one would still answer with its old state.
    template<typename T = QWidget>
    T *find(const QString &name) const
    {
        // Replaced content waits hidden for its deletion.
        for (T *widget : window->findChildren<T *>(name))
            if (widget->isVisibleTo(window.get()))
                return widget;
        return nullptr;
    }
    // QTest delivers the click straight to the widget it is given, without looking for a child
    // under the point. The phone kit's chips and buttons are wrappers around a pressable, so the
    // click has to be aimed at the inner widget or it would not press anything.
    void tap(QWidget *widget)
    {
        ASSERT_NE(widget, nullptr);
        if (auto *chip = qobject_cast<ui::phone::PillChip *>(widget))
            widget = chip->pressable();
        else if (auto *button = qobject_cast<ui::phone::PrimaryButton *>(widget))
            widget = button->pressable();
        else if (auto *secondary = qobject_cast<ui::phone::SecondaryButton *>(widget))
            widget = secondary->pressable();
        QTest::mouseClick(widget, Qt::LeftButton, {}, widget->rect().center());
    }
    // The ASSERT ends this helper and not the test that called it, so the name in the message
    // shows which tap was missing when later checks fail as well.
    void tap(const QString &name)
    {
        QWidget *widget = find(name);
        ASSERT_NE(widget, nullptr) << name.toStdString();
        tap(widget);
    }
    QLineEdit *edit(const QString &name) const { return find<QLineEdit>(name); }
    // Replaces the field's text the way a user would. selectAll makes the first character
    // overwrite the old text, and key events raise QLineEdit's textEdited signal, which setText
    // does not.
    void type(const QString &name, const QString &text)
    {
        QLineEdit *field = edit(name);
        ASSERT_NE(field, nullptr) << name.toStdString();
        field->setFocus();
        field->selectAll();
        // One key event per character: Korean has no key of its own.
        for (const QChar c : text)
            QTest::sendKeyEvent(QTest::Click, field, Qt::Key_unknown, QString(c), Qt::NoModifier);
    }
    ui::phone::PrimaryButton *saveButton() const { return find<ui::phone::PrimaryButton>(QStringLiteral("save-record-settings")); }
    // Returns an empty string when no error is shown, so a test can compare the text without
    // checking for the widget first.
    QString errorText() const
    {
        auto *text = find<KoreanWordText>(QStringLiteral("record-settings-error"));
        return text ? text->text() : QString();
    }
    // Holds back the answer to a save so that a test can look at the form in between. The test
    // that closes the form waits 600 ms for the late answer; raise that wait too if this delay
    // grows.
    void slowSaves() { slowRoute("PUT", QStringLiteral("/classes/{id}/record-settings"), 400); }
    // A high school with two subjects and two identifiers.
    RecordSettingsDto highSchool() const
    {
        RecordSettingsDto initial = settings(kHigh, 2, false,
                                             {subject("s-kor", "공통국어", "common_high"), subject("s-pe", "체육", "arts_pe")},
                                             {QStringLiteral("autonomy"), QStringLiteral("career")},
                                             {QStringLiteral("한빛고"), QStringLiteral("한빛제")});
        // Replaces the helper's fixed class id, so the settings and the id handed to the form name
        // the same class.
        initial.classId = classId;
        return initial;
    }

    QString classId;
    QPointer<RecordSettingsForm> form;
    QList<RecordSettingsDto> saved;
};

TEST_F(RecordSettingsFormTest, TheLevelDecidesTheSectionsAndWhetherItCanSave)
{
    RecordSettingsFormController controller;
    RecordSettingsDto initial = highSchool();
    initial.subjects.append(subject("s-old", "옛 과목", "retired_kind"));
    show(initial, {.controller = &controller});
    // Polled instead of read right after show, so the test does not depend on the moment at which
    // the form reports to its controller.
    ASSERT_TRUE(waitUntil([&] { return controller.canSave(); }));
    // A stored kind the form does not know shows an empty field.
    EXPECT_EQ(find(QStringLiteral("record-subject-kind-s-old"))->findChild<QAbstractButton *>()->accessibleName(),
              QStringLiteral("과목 종류, "));
    EXPECT_TRUE(controller.hasSaveCallback());
    EXPECT_EQ(find<KoreanWordText>(QStringLiteral("record-settings-title"))->text(), QStringLiteral("반 설정"));
    EXPECT_NE(find(QStringLiteral("record-settings-add-subject")), nullptr);
    EXPECT_NE(find(QStringLiteral("record-creative-club")), nullptr);
    EXPECT_NE(find(QStringLiteral("record-school-identifier-chips")), nullptr);
    EXPECT_NE(find(QStringLiteral("record-school-identifier-한빛제")), nullptr);
    auto *kind = find(QStringLiteral("record-subject-kind-s-kor"));
    ASSERT_NE(kind, nullptr);
    EXPECT_EQ(kind->width(), RecordSettingsForm::kindFieldWidth);
    EXPECT_EQ(kind->findChild<QAbstractButton *>()->accessibleName(), QStringLiteral("과목 종류, 공통과목(1·2 합산)"));

    // A second tap on the chosen level clears it.
    tap(QStringLiteral("record-school-level-high"));
    // Having no level is a state of its own and not a return to the loaded level. The sections
    // that depend on the level go away, and the button and the controller must agree that there is
    // nothing to save.
    EXPECT_EQ(form->state().schoolLevel, std::nullopt);
    EXPECT_EQ(find(QStringLiteral("record-settings-add-subject")), nullptr);
    EXPECT_EQ(find(QStringLiteral("record-creative-club")), nullptr);
    EXPECT_EQ(find(QStringLiteral("record-school-identifiers")), nullptr);
    EXPECT_FALSE(saveButton()->isActiveLook());
    EXPECT_FALSE(controller.canSave());

    // Middle: subjects and areas again, no identifiers. Leaving high (for no
    // level) made the common subject a general one.
    tap(QStringLiteral("record-school-level-middle"));
    EXPECT_EQ(form->state().schoolLevel, kMiddle);
    EXPECT_NE(find(QStringLiteral("record-settings-add-subject")), nullptr);
    EXPECT_EQ(find(QStringLiteral("record-school-identifiers")), nullptr);
    // The section is hidden but the words stay in the state, so a return to high would bring them
    // back.
    EXPECT_EQ(form->state().schoolIdentifiers, (QStringList{"한빛고", "한빛제"}));
    // The way through no level matters here. A direct step from high to middle keeps common_high,
    // as the state test shows, and the field would then be empty instead of saying general.
    EXPECT_EQ(find(QStringLiteral("record-subject-kind-s-kor"))->findChild<QAbstractButton *>()->accessibleName(),
              QStringLiteral("과목 종류, 일반"));
    EXPECT_TRUE(saveButton()->isActiveLook());
    EXPECT_TRUE(controller.canSave());

    // Career stays ticked and says so; the others toggle.
    auto *career = find<DsCheckRow>(QStringLiteral("record-creative-career"));
    ASSERT_NE(career, nullptr);
    EXPECT_EQ(find<KoreanWordText>(QStringLiteral("record-creative-required"))->text(), QStringLiteral("필수"));
    tap(career);
    EXPECT_TRUE(find<DsCheckRow>(QStringLiteral("record-creative-career"))->value());
    EXPECT_TRUE(form->state().creativeAreas.contains(QStringLiteral("career")));
    tap(QStringLiteral("record-creative-club"));
    EXPECT_TRUE(find<DsCheckRow>(QStringLiteral("record-creative-club"))->value());
    tap(QStringLiteral("record-creative-autonomy"));
    // The areas began as autonomy, career. Club was appended, giving autonomy, career, club, and
    // the tap on autonomy removed it, which leaves career, club.
    EXPECT_EQ(form->state().creativeAreas, (QStringList{"career", "club"}));
}

TEST_F(RecordSettingsFormTest, IdentifiersAndNewSubjects)
{
    show(highSchool());
    const QString input = QStringLiteral("record-school-identifiers");
    type(input, QStringLiteral(" 축제 "));
    QTest::keyClick(edit(input), Qt::Key_Return);
    EXPECT_EQ(form->state().schoolIdentifiers, (QStringList{"한빛고", "한빛제", "축제"}));
    EXPECT_NE(find(QStringLiteral("record-school-identifier-축제")), nullptr);
    // Looked up again after the add, since the input may be a new widget by now. It must be empty
    // and have the focus, so that the next word can be typed at once.
    ASSERT_NE(edit(input), nullptr);
    EXPECT_EQ(edit(input)->text(), QString());
    EXPECT_TRUE(edit(input)->hasFocus());

    // The same word again: nothing added, the input cleared.
    type(input, QStringLiteral("축제"));
    tap(QStringLiteral("record-school-identifier-add"));
    EXPECT_EQ(form->state().schoolIdentifiers.size(), 3);
    EXPECT_EQ(edit(input)->text(), QString());

    // Spaces only: nothing happens, the input keeps them.
    type(input, QStringLiteral("   "));
    QTest::keyClick(edit(input), Qt::Key_Return);
    EXPECT_EQ(form->state().schoolIdentifiers.size(), 3);
    EXPECT_EQ(edit(input)->text(), QStringLiteral("   "));

    // A chip's delete control removes its word.
    auto *chip = find<DFilterChip>(QStringLiteral("record-school-identifier-한빛고"));
    ASSERT_NE(chip, nullptr);
    // The delete control is null while a save runs, so its presence also shows that the chip can
    // be edited.
    ASSERT_NE(chip->clearButton(), nullptr);
    QTest::mouseClick(chip->clearButton(), Qt::LeftButton);
    EXPECT_EQ(form->state().schoolIdentifiers, (QStringList{"한빛제", "축제"}));

    tap(QStringLiteral("record-settings-add-subject"));
    // The form started with two subjects and a new one goes to the end, so it is found at index 2.
    ASSERT_EQ(form->state().subjects.size(), 3);
    const RecordSubjectDto added = form->state().subjects.at(2);
    EXPECT_EQ(added.name, QStringLiteral("새 과목"));
    EXPECT_EQ(added.id.size(), 32);
    EXPECT_TRUE(added.id.startsWith(u's'));
    ASSERT_NE(edit(QStringLiteral("record-subject-name-") + added.id), nullptr);
    // Typed names are kept as typed, spaces and all.
    type(QStringLiteral("record-subject-name-") + added.id, QStringLiteral("정보 "));
    EXPECT_EQ(form->state().subjects.at(2).name, QStringLiteral("정보 "));
}

TEST_F(RecordSettingsFormTest, EnterInTheIdentifierInputAddsTheWordInsideADialog)
{
    window = test::themedWindow(QSize(900, 900));
    window->show();
    window->activateWindow();
    ASSERT_TRUE(QTest::qWaitForWindowActive(window.get()));
    // Counts presses of the dialog's own action. Return in the identifier input must add the word
    // and go no further; if the key reached the dialog, this would no longer be 0.
    int dialogSaves = 0;
    RecordSettingsFormController controller;
    // Starts the dialog without waiting for its result, because the test has to act while it is
    // open. The builder captures locals by reference, so the test must see the dialog finished
    // before it returns.
    auto shown = test::start(showDModal<bool>(
        window.get(), QStringLiteral("반 설정"),
        [&](ModalOverlay &) {
            DModalParts parts;
            // The dialog supplies the title and the save action, so the form's own are switched
            // off, and the controller is the link between the form and what surrounds it.
            parts.body = new RecordSettingsForm(*instance->client, classId, highSchool(), {},
                                                {.showTitle = false, .controller = &controller, .showSaveButton = false});
            parts.actions = {dFilledButton(QStringLiteral("저장"), [&] { ++dialogSaves; })};
            return parts;
        },
        {.size = DModalSize::large}));
    QLineEdit *input = nullptr;
    ASSERT_TRUE(waitUntil([&] { return (input = find<QLineEdit>(QStringLiteral("record-school-identifiers"))); }));
    EXPECT_EQ(find(QStringLiteral("record-settings-title")), nullptr);
    EXPECT_EQ(find(QStringLiteral("save-record-settings")), nullptr);
    input->setFocus();
    // A single event carries the whole word here; the line edit inserts the event's text, however
    // long it is.
    QTest::sendKeyEvent(QTest::Click, input, Qt::Key_unknown, QStringLiteral("한빛축전"), Qt::NoModifier);
    QTest::keyClick(input, Qt::Key_Return);
    EXPECT_EQ(dialogSaves, 0);
    EXPECT_NE(find(QStringLiteral("record-school-identifier-한빛축전")), nullptr);
    DialogHost::of(window.get())->top()->pop();
    ASSERT_TRUE(waitUntil([&] { return shown->done; }));
    // The form went with the dialog and left the controller unbound.
    ASSERT_TRUE(waitUntil([&] { return !controller.hasSaveCallback(); }));
    EXPECT_FALSE(controller.canSave());
}

TEST_F(RecordSettingsFormTest, SavingDisablesEverythingAndTheAnswerReachesTheCatalogue)
{
    RecordSettingsFormController controller;
    // A class nobody has set up yet: both flags are true, which gives the title for choosing a
    // level and keeps the save button inactive until a level is tapped.
    RecordSettingsDto initial = loaded();
    ASSERT_TRUE(initial.needsSetup);
    ASSERT_TRUE(initial.defaults);
    show(initial, {.controller = &controller});
    EXPECT_EQ(find<KoreanWordText>(QStringLiteral("record-settings-title"))->text(), QStringLiteral("학교급 고르기"));
    EXPECT_FALSE(saveButton()->isActiveLook());
    tap(QStringLiteral("record-school-level-high"));
    tap(QStringLiteral("record-settings-add-subject"));
    // The loaded defaults bring no subjects with them, so the added one is the first.
    const QString id = form->state().subjects.at(0).id;
    type(QStringLiteral("record-subject-name-") + id, QStringLiteral("정보"));
    type(QStringLiteral("record-school-identifiers"), QStringLiteral("한빛고"));
    QTest::keyClick(edit(QStringLiteral("record-school-identifiers")), Qt::Key_Return);
    // Set before the tap, because the checks below need the save to be still running.
    slowSaves();

    tap(saveButton());
    ASSERT_TRUE(form->isSaving());
    EXPECT_TRUE(controller.saving());
    EXPECT_EQ(saveButton()->pressable()->accessibleName(), QStringLiteral("저장 중"));
    EXPECT_FALSE(saveButton()->isActiveLook());
    // The loops skip hidden widgets, since replaced ones can remain children of the form until
    // they are deleted and need not follow the saving state.
    for (QLineEdit *line : form->findChildren<QLineEdit *>()) {
        if (line->isVisibleTo(form)) {
            EXPECT_FALSE(line->isEnabled()) << line->objectName().toStdString();
        }
    }
    for (ui::phone::PillChip *segment : form->findChildren<ui::phone::PillChip *>()) {
        if (segment->isVisibleTo(form)) {
            EXPECT_FALSE(segment->pressable()->isEffectivelyEnabled());
        }
    }
    for (DSSwitch *toggle : form->findChildren<DSSwitch *>()) {
        if (toggle->isVisibleTo(form)) {
            EXPECT_FALSE(toggle->isEnabled());
        }
    }
    for (DsCheckRow *row : form->findChildren<DsCheckRow *>()) {
        if (row->isVisibleTo(form)) {
            // A check row shows that it is locked by refusing focus, so this is read instead of
            // isEnabled.
            EXPECT_EQ(row->focusPolicy(), Qt::NoFocus) << row->objectName().toStdString();
        }
    }
    EXPECT_FALSE(find<Pressable>(QStringLiteral("record-settings-add-subject"))->isEffectivelyEnabled());
    EXPECT_FALSE(find(QStringLiteral("record-subject-kind-") + id)->findChild<QAbstractButton *>()->isEnabled());
    EXPECT_FALSE(find(QStringLiteral("record-school-identifier-add"))->isEnabled());
    EXPECT_EQ(find<DFilterChip>(QStringLiteral("record-school-identifier-한빛고"))->clearButton(), nullptr);
    // Taps while saving change nothing.
    tap(QStringLiteral("record-school-level-middle"));
    // The tap above sends its event straight to the chip's pressable, so it is the pressable's
    // disabled state that keeps the level at high.
    EXPECT_EQ(form->state().schoolLevel, kHigh);

    ASSERT_TRUE(waitUntil([&] { return !saved.isEmpty(); }));
    EXPECT_FALSE(form->isSaving());
    EXPECT_FALSE(controller.saving());
    EXPECT_EQ(saveButton()->pressable()->accessibleName(), QStringLiteral("저장"));
    // Takes the newest request to this path. The comparison below is exact: an extra key fails it
    // just as a missing one does, and the body carries neither the grade nor the defaults flag.
    const fake::FakeRequest put = service.requestsTo(QStringLiteral("/classes/") + classId + QStringLiteral("/record-settings")).last();
    EXPECT_EQ(put.json(), (Json{{"school_level", "high"},
                                {"subjects", Json::array({Json{{"id", id.toStdString()}, {"name", "정보"}, {"kind", "general"},
                                                               {"free_semester", false}, {"hidden", false}}})},
                                {"creative_areas", Json::array({"career"})},
                                {"school_identifiers", Json::array({"한빛고"})}}));
    const RecordSettingsDto answer = saved.first();
    EXPECT_EQ(answer.schoolLevel, kHigh);
    EXPECT_FALSE(answer.needsSetup);
    EXPECT_FALSE(answer.defaults);
    // The service must return the subjects as they were sent, with the id made by the form,
    // because the catalogue builds its slot key from that id.
    EXPECT_EQ(answer.subjects, form->state().subjects);
    EXPECT_EQ(answer.schoolIdentifiers, QStringList{QStringLiteral("한빛고")});
    const RecordSlotCatalogDto catalog = runCoro(instance->client->fetchRecordSlotCatalog(classId));
    QStringList keys;
    for (const RecordSlotDefinitionDto &slot : catalog.slots)
        keys.append(slot.key);
    EXPECT_TRUE(keys.contains(QStringLiteral("subject:") + id)) << keys.join(u' ').toStdString();
}

TEST_F(RecordSettingsFormTest, ARefusedSaveKeepsTheEditsAndSaysWhyUnderTheForm)
{
    RecordSettingsFormController controller;
    show(highSchool(), {.controller = &controller});
    type(QStringLiteral("record-subject-name-s-pe"), QStringLiteral("체육 A"));
    service.onJson("PUT", QStringLiteral("/classes/{id}/record-settings"), 409,
                   Json{{"code", "needs_setup"}, {"message", "set up first"}});
    runCoro(controller.save());
    // For needs_setup the form shows its own sentence and not the service's message. The 503
    // further down has a code for which the service's message is shown as it came.
    EXPECT_EQ(errorText(), QStringLiteral("먼저 학교급을 골라 주세요."));
    EXPECT_TRUE(saved.isEmpty());
    EXPECT_FALSE(controller.saving());
    EXPECT_EQ(edit(QStringLiteral("record-subject-name-s-pe"))->text(), QStringLiteral("체육 A"));
    // The state is checked beside the field: a form rebuilt from the loaded settings after the
    // refusal would have lost the edited name in both.
    EXPECT_EQ(form->state().subjects.at(1).name, QStringLiteral("체육 A"));
    EXPECT_TRUE(saveButton()->isActiveLook());

    // The next save clears the sentence.
    service.on("PUT", QStringLiteral("/classes/{id}/record-settings"), [](const fake::FakeRequest &) {
        return fake::FakeResponse::json(503, Json{{"code", "busy"}, {"message", "잠시 후 다시 해 주세요."}});
    });
    runCoro(controller.save());
    EXPECT_EQ(errorText(), QStringLiteral("잠시 후 다시 해 주세요."));
}

TEST_F(RecordSettingsFormTest, AFormClosedDuringItsSaveDropsTheEnding)
{
    RecordSettingsFormController controller;
    show(highSchool(), {.controller = &controller});
    slowSaves();
    tap(saveButton());
    ASSERT_TRUE(controller.saving());
    // Deletes the form while its request is under way. The QPointer becomes null, and the
    // controller must forget the form at once, including the saving flag, as nothing will arrive
    // later to reset it.
    delete form.data();
    EXPECT_FALSE(controller.hasSaveCallback());
    EXPECT_FALSE(controller.canSave());
    EXPECT_FALSE(controller.saving());
    // The request still lands; nothing of the form runs after it.
    ASSERT_TRUE(waitUntil([&] { return state->recordSlots().settings(userId, classId).schoolLevel == kHigh; }));
    // Longer than the delay set by slowSaves, so a late answer has had time to arrive before the
    // test concludes that the callback did not run.
    QTest::qWait(600);
    EXPECT_TRUE(saved.isEmpty());
}

TEST_F(RecordSettingsFormTest, ScreenshotOfAHighSchool)
{
    RecordSettingsDto initial = highSchool();
    initial.subjects[1].hidden = true;
    show(initial, {.scrollable = true}, QSize(720, 1180));
    // Lets the layout settle before the scroll range is read. The window is taller than in the
    // other tests so that the complete form fits into one picture.
    QTest::qWait(50);
    // Everything fits: the scroll view has nothing to scroll.
    auto *scroll = form->findChild<QScrollArea *>(QStringLiteral("record-settings-scroll"));
    ASSERT_NE(scroll, nullptr);
    EXPECT_EQ(scroll->verticalScrollBar()->maximum(), 0);
    EXPECT_FALSE(test::saveScreen(window.get(), QStringLiteral("record-settings-form")).isEmpty());
}

// ---- The development service's side.

TEST_F(RecordSettingsFormTest, TheServiceChecksWhatItStoresAndFillsDefaults)
{
    ApiClient &client = *instance->client;
    // Sends settings that should be refused and returns the status and the error code. If no
    // ApiException comes, it returns 200 with an empty code, so an accepted request fails the 422
    // check below.
    const auto refusal = [&](QString level, QStringList areas, QStringList identifiers,
                             std::optional<QList<RecordSubjectDto>> subjects) -> std::pair<int, QString> {
        const auto error = errorAs<ApiException>(failureOf(client.putRecordSettings(
            classId, std::move(level), std::move(areas), std::move(identifiers), std::move(subjects))));
        return error ? std::pair{error->statusCode(), error->code().value_or(QString())} : std::pair{200, QString()};
    };
    const QStringList career{QStringLiteral("career")};
    const QList<RecordSubjectDto> none;
    // Each request breaks one rule: an unknown level, areas without career, an unknown area, an
    // identifier of 41 characters, an empty subject id, an empty name, and the kind free. The last
    // is a value of the form's field; a stored subject uses general with the flag.
    const std::pair<int, QString> refused[] = {
        refusal(QStringLiteral("college"), career, {}, std::nullopt),
        refusal(kHigh, {QStringLiteral("club")}, {}, std::nullopt),
        refusal(kHigh, {QStringLiteral("career"), QStringLiteral("sports")}, {}, std::nullopt),
        refusal(kHigh, career, {QString(41, u'가')}, std::nullopt),
        refusal(kHigh, career, {}, QList<RecordSubjectDto>{subject("", "국어", "general")}),
        refusal(kHigh, career, {}, QList<RecordSubjectDto>{subject("k", "", "general")}),
        refusal(kHigh, career, {}, QList<RecordSubjectDto>{subject("k", "국어", "free")}),
    };
    EXPECT_EQ(refused[0], std::pair(422, QStringLiteral("invalid_school_level")));
    for (const auto &[code, name] : refused)
        EXPECT_EQ(code, 422) << name.toStdString();

    // A flag that is no flag, sent as the client would never send it.
    const fake::FakeRequest sent = service.requests().last();
    // Copies a request the client really sent and changes just the parameters and the body. The
    // handler is called directly below, so no routing fills in the class id and it has to be set
    // by hand.
    fake::FakeRequest odd = sent;
    odd.params = {{QStringLiteral("id"), classId}};
    odd.body = json::dump(Json{{"school_level", "high"},
                                    {"creative_areas", Json::array({"career"})},
                                    {"school_identifiers", Json::array()},
                                    {"subjects", Json::array({Json{{"id", "k"}, {"name", "국어"}, {"kind", "general"},
                                                                   {"free_semester", "no"}, {"hidden", false}}})}});
    const fake::FakeHandler put = service.handler("PUT", QStringLiteral("/classes/{id}/record-settings"));
    EXPECT_EQ(put(odd).status, 422);
    // Another account's class is not found.
    state->sync().writeServiceRow(QStringLiteral("someone-else"), QStringLiteral("classes"), QStringLiteral("c-other"),
                                  Json{{"academic_year", 2025}, {"grade", 1}, {"name", "1학년 1반"}});
    odd.params = {{QStringLiteral("id"), QStringLiteral("c-other")}};
    EXPECT_EQ(put(odd).status, 404);
    // Nothing refused was kept.
    EXPECT_TRUE(state->recordSlots().settings(userId, classId).defaults);
    EXPECT_TRUE(state->recordSlots().settings(userId, classId).needsSetup);

    // Without subjects while the defaults stand: the grade's subjects.
    const RecordSettingsDto first = runCoro(client.putRecordSettings(
        classId, kElementary, {QStringLiteral("club"), QStringLiteral("career")}, {QString(40, u'가')}, std::nullopt));
    QStringList names;
    for (const RecordSubjectDto &one : first.subjects)
        names.append(one.name + u'/' + one.kind);
    EXPECT_EQ(names, (QStringList{"국어/general", "수학/general", "바른 생활/merged12", "슬기로운 생활/merged12",
                                  "즐거운 생활/merged12"}));
    EXPECT_FALSE(first.needsSetup);
    EXPECT_FALSE(first.defaults);
    EXPECT_EQ(first.creativeAreas, (QStringList{"club", "career"}));
    // Saved settings keep their subjects when none are sent.
    const RecordSettingsDto second = runCoro(client.putRecordSettings(classId, kMiddle, career, {}, std::nullopt));
    EXPECT_EQ(second.subjects, first.subjects);
    const RecordSlotCatalogDto catalog = runCoro(client.fetchRecordSlotCatalog(classId));
    QStringList keys;
    for (const RecordSlotDefinitionDto &slot : catalog.slots)
        keys.append(slot.key);
    EXPECT_EQ(keys.first(), QStringLiteral("behavior"));
    EXPECT_TRUE(keys.contains(QStringLiteral("subject:korean")));
    EXPECT_FALSE(keys.contains(QStringLiteral("creative:club")));
    // An empty list is a list: no subjects.
    EXPECT_TRUE(runCoro(client.putRecordSettings(classId, kMiddle, career, {}, none)).subjects.isEmpty());

    // A class without a grade gets no defaults.
    RepositorySet &repositories = instance->session->scope()->repositories();
    const QString ungraded = runCoro(repositories.put(QStringLiteral("classes"),
                                                      {{QStringLiteral("academic_year"), 2025},
                                                       {QStringLiteral("name"), QStringLiteral("동아리반")}},
                                                      repositories.newUuid(), false));
    // SetUp's sync ran before this class existed, so a second one is needed before the service can
    // be asked about it.
    runCoro(instance->session->scope()->syncEngine().syncForRemoteSignal());
    EXPECT_TRUE(runCoro(client.putRecordSettings(ungraded, kMiddle, career, {}, std::nullopt)).subjects.isEmpty());
}

} // namespace
} // namespace norvash
