/*
 * Shows a class's record settings as widgets and sends the edited copy in one request. Handlers
 * change `m_state` or `m_identifiers`, and `_rebuild` then makes the content anew from them; typed
 * text is stored without a rebuild. `_save` sets `m_saving`, rebuilds so that the controls are
 * locked, awaits the request and then keeps the error or calls the host's callback.
 * `_syncController` must follow a change of the school level or of `m_saving`, since the
 * controller's flags come from those two.
 */
#include "shared/recordslots/RecordSettingsForm.h"

#include "api/ApiClient.h"
#include "core/Async.h"
#include "core/Errors.h"
#include "shared/recordslots/RecordSettingsFormController.h"
#include "shared/recordslots/RecordSlotLabels.h"
#include "ui/ContentSlot.h"
#include "ui/DesktopWidgets.h"
#include "ui/DialogHost.h"
#include "ui/DPressable.h"
#include "ui/DsDialog.h"
#include "ui/KitIcons.h"
#include "ui/KitText.h"
#include "ui/KoreanWordText.h"
#include "ui/PhoneKit.h"
#include "ui/Tokens.h"

#include <QApplication>
#include <QHBoxLayout>
#include <QLineEdit>
#include <QScrollArea>
#include <QScrollBar>
#include <QTimer>
#include <QVBoxLayout>

namespace norvash {

namespace {

constexpr int kFormSemibold = 600;

QWidget *formColumn(int spacing)
{
    auto *box = new QWidget;
    auto *layout = new QVBoxLayout(box);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->setSpacing(spacing);
    return box;
}

// Works only for a box made by `formColumn` or `section`: the cast is unchecked and relies on
// their QVBoxLayout.
QVBoxLayout *columnOf(QWidget *box)
{
    return static_cast<QVBoxLayout *>(box->layout());
}

// A section's column, opened by its heading and hint.
QWidget *section(int spacing, const QString &heading, const QString &hint)
{
    QWidget *box = formColumn(spacing);
    columnOf(box)->addWidget(koreanWordText(heading, TextRole::itemTitle, kFormSemibold));
    columnOf(box)->addWidget(koreanWordText(hint, TextRole::caption, std::nullopt, tokens::muted));
    return box;
}

// "과목 추가": a text button with a plus mark.
QWidget *addButton(std::function<void()> onTap)
{
    const bool enabled = bool(onTap);
    const QRgb color = enabled ? tokens::ink : tokens::disabled;
    auto *face = new QWidget;
    auto *row = new QHBoxLayout(face);
    row->setContentsMargins(8, 8, 8, 8);
    row->setSpacing(4);
    row->addWidget(new KitIconView(KitIcon::plus, 16, QColor::fromRgba(color)));
    row->addWidget(koreanWordText(QStringLiteral("과목 추가"), TextRole::controlLabel, kFormSemibold, color));
    auto *button = new Pressable(face, std::move(onTap));
    button->setAccessibleName(QStringLiteral("과목 추가"));
    button->setObjectName(QStringLiteral("record-settings-add-subject"));
    return button;
}

// The name of the focused control (or of its keyed ancestor inside `root`),
// so that a rebuilt form can give the focus back to its twin.
QString focusedKey(QWidget *root)
{
    // The focus widget is the whole application's, so it may be null or lie outside `root`. The
    // climb then finds no named widget inside `root`, and the empty result tells `_rebuild` to
    // leave the focus alone.
    QWidget *focus = QApplication::focusWidget();
    for (QWidget *widget = focus; widget && widget != root; widget = widget->parentWidget())
        if (!widget->objectName().isEmpty() && root->isAncestorOf(widget))
            return widget->objectName();
    return {};
}

} // namespace

// `initial` is moved into `m_initial`, and `m_state` is then filled from that member. This depends
// on `m_initial` being declared before `m_state` in the class.
RecordSettingsForm::RecordSettingsForm(ApiClient &api, QString classId, RecordSettingsDto initial,
                                       std::function<void(const RecordSettingsDto &)> onSaved, Options options,
                                       QWidget *parent)
    : QWidget(parent)
    , m_api(&api)
    , m_classId(std::move(classId))
    , m_initial(std::move(initial))
    , m_onSaved(std::move(onSaved))
    , m_options(options)
    , m_controller(options.controller)
    , m_state(RecordSettingsFormState::from(m_initial))
{
    setObjectName(QStringLiteral("record-settings-form"));
    auto *outer = new QVBoxLayout(this);
    outer->setContentsMargins(0, 0, 0, 0);
    outer->setSpacing(0);
    // `m_layout` is where `_rebuild` puts the content: the holder's layout inside the scroll area,
    // or the form's own layout without one. A null `m_scroll` marks the second case.
    if (m_options.scrollable) {
        m_scroll = new QScrollArea;
        m_scroll->setObjectName(QStringLiteral("record-settings-scroll"));
        m_scroll->setFrameShape(QFrame::NoFrame);
        m_scroll->setWidgetResizable(true);
        m_scroll->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
        m_scroll->viewport()->setAutoFillBackground(false);
        auto *holder = new QWidget;
        holder->setAutoFillBackground(false);
        m_layout = new QVBoxLayout(holder);
        m_layout->setContentsMargins(0, 0, 0, 0);
        m_scroll->setWidget(holder);
        outer->addWidget(m_scroll);
    } else {
        m_layout = outer;
    }
    // Needs `m_layout`, so it comes after both branches. The timer below is dropped if the form is
    // destroyed first.
    _rebuild();
    // The host's button learns the form's state once the form is on screen.
    QTimer::singleShot(0, this, [this] { _syncController(); });
}

RecordSettingsForm::~RecordSettingsForm()
{
    // The bound callback holds a plain `this`, so it must be taken back before the form is gone.
    // `bind` may emit `changed` here, and listeners then run while the form is being destroyed.
    if (m_controller)
        m_controller->bind({}, false, false);
}

void RecordSettingsForm::_syncController()
{
    if (!m_controller)
        return;
    // The second argument stays true during a save, which only the last one reports. Binding often
    // is cheap, since `changed` is sent only when a flag differs.
    m_controller->bind([this] { return _save(); }, m_state.schoolLevel.has_value(), m_saving);
}

void RecordSettingsForm::_setLevel(const std::optional<QString> &level)
{
    if (m_saving)
        return;
    // This can also change the subjects' kinds, so the whole form is rebuilt, not just the
    // segments. Without a level the sections below them disappear and the controller learns that
    // no save may run.
    m_state.setSchoolLevel(level);
    _rebuild();
    _syncController();
}

// Puts a new subject at the end of the list and returns its id. `m_saving` is not tested here; the
// button that calls this has no action during a save.
QString RecordSettingsForm::_addSubject()
{
    const QString id = m_state.addSubject();
    _rebuild();
    return id;
}

void RecordSettingsForm::_addIdentifier()
{
    if (m_saving)
        return;
    // False means that nothing was left after trimming, and the typed text then stays. A word
    // already in the list counts as accepted, so the input is cleared though no chip is added.
    if (!m_state.addIdentifier(m_identifiers))
        return;
    m_identifiers.clear();
    _rebuild();
}

void RecordSettingsForm::_rebuild()
{
    // Focus, cursor and scroll position are read before `replaceContent`, since they belong to
    // widgets about to be replaced. A cursor of -1 means that no line edit of this form has the
    // focus.
    const QString focused = focusedKey(this);
    int cursor = -1;
    if (auto *edit = qobject_cast<QLineEdit *>(QApplication::focusWidget()); edit && isAncestorOf(edit))
        cursor = edit->cursorPosition();
    const int scrolled = m_scroll ? m_scroll->verticalScrollBar()->value() : 0;

    replaceContent(*m_layout, m_content, _build());

    if (m_scroll) {
        // The scroll bar limits a value to its range, so the holder gets its new size before the
        // old position is set again. If the content became shorter, the position ends at the
        // bottom.
        m_scroll->widget()->adjustSize();
        m_scroll->verticalScrollBar()->setValue(scrolled);
    }
    if (!focused.isEmpty()) {
        // The control's twin in the new content, when it is still there and usable.
        for (QWidget *twin : m_content->findChildren<QWidget *>(focused)) {
            // A twin may be disabled, as the fields are during a save, or take no focus; the
            // search then goes on to the next widget of that name.
            if (!twin->isEnabled() || twin->focusPolicy() == Qt::NoFocus)
                continue;
            twin->setFocus(Qt::OtherFocusReason);
            // The new text can be shorter than the old one. After Enter adds a word of five
            // letters, the cursor was at 5 but the new input is empty, so min(5, 0) gives 0.
            if (auto *edit = qobject_cast<QLineEdit *>(twin); edit && cursor >= 0)
                edit->setCursorPosition(std::min(cursor, int(edit->text().size())));
            break;
        }
    }
}

// Makes a fresh tree of widgets from the current state and changes no state itself. The later
// sections depend on the level: none without one, subjects and activities with one, and the
// identifying words for "high" as well.
QWidget *RecordSettingsForm::_build()
{
    QWidget *box = formColumn(12);
    QVBoxLayout *layout = columnOf(box);
    if (m_options.showTitle) {
        auto *title = koreanWordText(m_initial.needsSetup ? QStringLiteral("학교급 고르기") : QStringLiteral("반 설정"),
                             TextRole::sectionTitle, kFormSemibold);
        title->setObjectName(QStringLiteral("record-settings-title"));
        layout->addWidget(title);
    }
    layout->addWidget(
        koreanWordText(QStringLiteral("이 반에 맞는 학생부 이름과 글자 수를 적용해요."), TextRole::caption, std::nullopt, tokens::muted));
    if (!m_initial.needsSetup)
        layout->addWidget(koreanWordText(QStringLiteral("학교급"), TextRole::controlLabel, kFormSemibold));
    layout->addWidget(_levelSegments());
    if (m_state.schoolLevel) {
        layout->addSpacing(8);
        layout->addWidget(_subjectSection());
        layout->addSpacing(8);
        layout->addWidget(_creativeSection());
    }
    // An unset level compares unequal, so it needs no test of its own. The save request sends the
    // words under the same condition.
    if (m_state.schoolLevel == u"high") {
        layout->addSpacing(8);
        layout->addWidget(_identifierSection());
    }
    if (m_error) {
        auto *error = koreanWordText(*m_error, TextRole::caption, std::nullopt, tokens::error);
        error->setObjectName(QStringLiteral("record-settings-error"));
        layout->addWidget(error);
    }
    if (m_options.showSaveButton) {
        const bool enabled = m_state.schoolLevel.has_value() && !m_saving;
        QPointer<RecordSettingsForm> self(this);
        auto *save = new ui::phone::PrimaryButton(
            m_saving ? QStringLiteral("저장 중") : QStringLiteral("저장"),
            enabled ? std::function<void()>([self] {
                if (self)
                    launchDetached(self->_save(), QStringLiteral("record settings save"));
            })
                    : std::function<void()>(),
            std::nullopt, enabled);
        save->setObjectName(QStringLiteral("save-record-settings"));
        layout->addSpacing(8);
        layout->addWidget(save);
    }
    // The holder can be taller than its content; the stretch takes the rest and keeps the rows at
    // the top.
    if (m_scroll)
        layout->addStretch(1);
    return box;
}

QWidget *RecordSettingsForm::_levelSegments()
{
    QList<QWidget *> segments;
    for (const auto &[level, label] : recordSchoolLevels()) {
        // A tap on the selected segment clears the choice: with "middle" selected, tapping
        // "middle" passes no level, while tapping "high" passes "high".
        const bool selected = m_state.schoolLevel == level;
        std::function<void()> onTap;
        if (!m_saving)
            onTap = [this, level = level, selected] {
                _setLevel(selected ? std::nullopt : std::optional<QString>(level));
            };
        auto *segment = new ui::phone::PillChip(label, selected, std::move(onTap), {.height = 40, .expand = true});
        segment->setObjectName(QStringLiteral("record-school-level-") + level);
        segment->setEnabled(!m_saving);
        segments.append(segment);
    }
    return new ui::phone::EqualWidthChipGrid(3, segments);
}

QWidget *RecordSettingsForm::_subjectSection()
{
    QWidget *box = formColumn(10);
    QVBoxLayout *layout = columnOf(box);
    auto *header = new QHBoxLayout;
    header->setContentsMargins(0, 0, 0, 0);
    header->addWidget(koreanWordText(QStringLiteral("과목"), TextRole::itemTitle, kFormSemibold), 1);
    header->addWidget(addButton(m_saving ? std::function<void()>() : std::function<void()>([this] { _addSubject(); })));
    layout->addLayout(header);
    // The hint is empty as soon as there is a subject, so hint and rows do not appear together.
    const QString hint = recordSettingsSubjectHint(m_initial, m_state);
    if (!hint.isEmpty()) {
        auto *text = koreanWordText(hint, TextRole::caption, std::nullopt, tokens::muted);
        text->setObjectName(QStringLiteral("record-settings-subject-hint"));
        layout->addWidget(text);
    }
    for (const RecordSubjectDto &subject : std::as_const(m_state.subjects))
        layout->addWidget(_subjectRow(subject));
    return box;
}

QWidget *RecordSettingsForm::_subjectRow(const RecordSubjectDto &subject)
{
    QPointer<RecordSettingsForm> self(this);
    // The handlers keep the id and not the reference, because `subject` is an element of a list
    // that can change after this row is built. The setters look the subject up again by id.
    const QString id = subject.id;
    auto *content = new QWidget;
    auto *row = new QHBoxLayout(content);
    row->setContentsMargins(0, 0, 0, 0);
    row->setSpacing(12);

    DsTextFieldOptions nameOptions;
    nameOptions.objectName = QStringLiteral("record-subject-name-") + id;
    nameOptions.enabled = !m_saving;
    // Every keystroke is kept as typed; nothing else changes, so no rebuild.
    nameOptions.onChanged = [self, id](const QString &name) {
        if (self)
            self->m_state.setSubjectName(id, name);
    };
    row->addWidget(new DsTextField(QStringLiteral("과목 이름"), subject.name, nameOptions), 1);

    QList<DSSelectField<QString>::Option> kinds;
    for (const auto &[value, label] : recordSubjectKindOptions(m_state.schoolLevel))
        kinds.append({value, label});
    // `subjectKindValue` gives no value when the subject's kind is not among the choices of this
    // level, so the field may be built without a selection.
    auto *kind = new DSSelectField<QString>(
        m_state.subjectKindValue(subject), QStringLiteral("과목 종류"), kinds,
        [self, id](std::optional<QString> picked) {
            if (!self || self->m_saving || !picked)
                return;
            self->m_state.setSubjectKind(id, *picked);
            self->_rebuild();
        },
        !m_saving);
    kind->setObjectName(QStringLiteral("record-subject-kind-") + id);
    kind->setFixedWidth(kindFieldWidth);
    row->addWidget(kind, 0, Qt::AlignBottom);

    auto *hiddenColumn = new QVBoxLayout;
    hiddenColumn->setSpacing(8);
    hiddenColumn->addWidget(koreanWordText(QStringLiteral("숨기기"), TextRole::controlLabel, kFormSemibold));
    std::function<void(bool)> onHidden;
    if (!m_saving)
        onHidden = [self, id](bool hidden) {
            if (!self)
                return;
            self->m_state.setSubjectHidden(id, hidden);
            self->_rebuild();
        };
    auto *hidden = new DSSwitch(subject.hidden, std::move(onHidden));
    hidden->setObjectName(QStringLiteral("record-subject-hidden-") + id);
    hidden->setEnabled(!m_saving);
    hiddenColumn->addWidget(hidden);
    // The switch sits level with the fields' boxes.
    hiddenColumn->addSpacing(8);
    row->addLayout(hiddenColumn);

    auto *card = new ui::phone::DCard(content, QMargins(16, 14, 16, 14), tokens::white);
    card->setObjectName(QStringLiteral("record-subject-") + id);
    return card;
}

QWidget *RecordSettingsForm::_creativeSection()
{
    QWidget *box = section(4, QStringLiteral("창의적 체험활동"),
                           QStringLiteral("학생부에 쓸 창체 활동을 골라요. 진로활동은 꼭 들어가요."));
    QVBoxLayout *layout = columnOf(box);
    // "career" is treated apart in three places that must agree: here it has no action,
    // `toggleCreativeArea` ignores it, and `recordSettingsSaveRequest` adds it when missing.
    for (const auto &[area, label] : recordCreativeAreas()) {
        DsCheckRow *row = nullptr;
        if (area == u"career") {
            auto *title = new QWidget;
            auto *line = new QHBoxLayout(title);
            line->setContentsMargins(0, 0, 0, 0);
            line->setSpacing(6);
            line->addWidget(koreanWordText(label, TextRole::body), 0, Qt::AlignVCenter);
            line->addSpacing(4);
            line->addWidget(new KitIconView(KitIcon::lock, 14, QColor::fromRgba(tokens::muted)), 0, Qt::AlignVCenter);
            auto *required = koreanWordText(QStringLiteral("필수"), TextRole::caption, std::nullopt, tokens::muted);
            required->setObjectName(QStringLiteral("record-creative-required"));
            line->addWidget(required, 0, Qt::AlignVCenter);
            line->addStretch(1);
            // Always ticked; no action, so the row cannot change.
            row = new DsCheckRow(true, title);
            row->setAccessibleName(label + QStringLiteral(", 필수"));
        } else {
            std::function<void(bool)> onChanged;
            if (!m_saving)
                onChanged = [this, area = area](bool) {
                    // The row's new value is not used; membership in `creativeAreas` is flipped
                    // instead. Both agree because the tick was drawn from that list.
                    m_state.toggleCreativeArea(area);
                    _rebuild();
                };
            row = new DsCheckRow(m_state.creativeAreas.contains(area), label, QString(), std::move(onChanged));
        }
        row->setObjectName(QStringLiteral("record-creative-") + area);
        layout->addWidget(row);
    }
    return box;
}

QWidget *RecordSettingsForm::_identifierSection()
{
    QWidget *box = section(10, QStringLiteral("학교를 알 수 있는 말"),
                           QStringLiteral("학교 이름·별칭·축제 이름을 넣어 두면 초안에서 걸러요"));
    QVBoxLayout *layout = columnOf(box);

    QList<QWidget *> chips;
    for (const QString &word : std::as_const(m_state.schoolIdentifiers)) {
        std::function<void()> onClear;
        if (!m_saving)
            onClear = [this, word] {
                // `word` is the lambda's own copy, so it does not refer to an element of the list
                // it is removed from.
                m_state.removeIdentifier(word);
                _rebuild();
            };
        // A filled chip: only those carry the delete mark.
        auto *chip = new DFilterChip(word, true, {}, std::nullopt, std::nullopt, std::nullopt, std::move(onClear));
        chip->setObjectName(QStringLiteral("record-school-identifier-") + word);
        chips.append(chip);
    }
    auto *wrap = new ActionWrap(chips, 8, Qt::AlignLeft);
    wrap->setObjectName(QStringLiteral("record-school-identifier-chips"));
    wrap->setVisible(!chips.isEmpty());
    layout->addWidget(wrap);

    QPointer<RecordSettingsForm> self(this);
    DsTextFieldOptions inputOptions;
    inputOptions.objectName = QStringLiteral("record-school-identifiers");
    inputOptions.enabled = !m_saving;
    // Keeps the typed text across rebuilds: adding a subject, for instance, replaces this input,
    // and the new one starts from `m_identifiers`.
    inputOptions.onChanged = [self](const QString &typed) {
        if (self)
            self->m_identifiers = typed;
    };
    // The submitted text is ignored, because `_addIdentifier` reads what `onChanged` stored; Enter
    // and the button thus take the same path.
    inputOptions.onSubmitted = [self](const QString &) {
        if (self)
            self->_addIdentifier();
    };
    auto *input = new DsTextField(QStringLiteral("학교 이름·별칭·축제 이름"), m_identifiers, inputOptions);
    // Enter adds the word, also inside a dialog whose button Enter would press.
    input->lineEdit()->setProperty(ModalOverlay::keepsEnterProperty, true);

    auto *add = new ui::phone::SecondaryButton(
        QStringLiteral("추가"),
        m_saving ? std::function<void()>() : std::function<void()>([self] {
            if (self)
                self->_addIdentifier();
        }),
        std::nullopt, 48);
    add->setObjectName(QStringLiteral("record-school-identifier-add"));
    add->setEnabled(!m_saving);
    auto *row = new QHBoxLayout;
    row->setContentsMargins(0, 0, 0, 0);
    row->setSpacing(8);
    row->addWidget(input, 1);
    row->addWidget(add, 0, Qt::AlignBottom);
    layout->addLayout(row);
    return box;
}

// Returns at once during a running save or without a level. The form can be deleted at two points,
// while the request runs and inside the host's callback, so `self` is tested after each before a
// member is touched.
QCoro::Task<> RecordSettingsForm::_save()
{
    if (m_saving || !m_state.schoolLevel)
        co_return;
    QPointer<RecordSettingsForm> self(this);
    QPointer<ApiClient> api = m_api;
    // The flag is set and shown before the request is built, so the controls are already locked
    // when it goes out. The error of an earlier try disappears with the same rebuild.
    m_saving = true;
    m_error.reset();
    _rebuild();
    _syncController();

    const RecordSettingsSaveRequest request = recordSettingsSaveRequest(m_initial, m_state);
    std::optional<RecordSettingsDto> saved;
    std::exception_ptr failure;
    try {
        // A client that is gone becomes an exception, so it ends in the same error text path as a
        // failed request.
        if (!api)
            throw Exception(QStringLiteral("the service client is gone"));
        auto send = api->putRecordSettings(m_classId, request.schoolLevel, request.creativeAreas,
                                           request.schoolIdentifiers, request.subjects);
        saved = co_await std::move(send);
    } catch (...) {
        // Only kept here: whether the form still exists has to be tested before the error can be
        // written to it.
        failure = std::current_exception();
    }
    if (!self)
        co_return;
    if (failure) {
        m_error = recordSlotErrorMessage(failure);
    } else if (m_onSaved) {
        // The host may close the form here.
        auto onSaved = m_onSaved;
        // Runs the local copy, because deleting the form would destroy `m_onSaved` in the middle
        // of its own call. Without a failure `saved` holds a value.
        onSaved(*saved);
        if (!self)
            co_return;
    }
    // Reached after a failure and after a success that left the form in place. The flag is cleared
    // first, since the rebuild and the controller both read it.
    m_saving = false;
    _rebuild();
    _syncController();
}

} // namespace norvash
