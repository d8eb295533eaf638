/*
 * Keeps the edits of a record settings form apart from its widgets. `from` copies the loaded
 * settings, the setters change that copy, and `recordSettingsSaveRequest` turns it into what is
 * sent. A subject's kind has two forms, the selector's single value and the stored pair of kind
 * and free-semester flag; `subjectKindValue` and `setSubjectKind` convert between them.
 */
#include "shared/recordslots/RecordSettingsFormState.h"

#include "core/Text.h"

#include <QUuid>

namespace norvash {

namespace {

const QString kGeneral = QStringLiteral("general");
const QString kFree = QStringLiteral("free");
const QString kMerged12 = QStringLiteral("merged12");
const QString kCommonHigh = QStringLiteral("common_high");
const QString kCareer = QStringLiteral("career");

// Replaces the first subject with this id by a changed copy; an unknown id changes nothing.
// `change` returns the fields to set.
template<typename Change>
void changeSubject(QList<RecordSubjectDto> &subjects, const QString &id, Change change)
{
    for (RecordSubjectDto &subject : subjects)
        if (subject.id == id) {
            subject = subject.copyWith(change(subject));
            return;
        }
}

} // namespace

const QList<std::pair<QString, QString>> &recordSchoolLevels()
{
    static const QList<std::pair<QString, QString>> levels{{QStringLiteral("elementary"), QStringLiteral("초등학교")},
                                                           {QStringLiteral("middle"), QStringLiteral("중학교")},
                                                           {QStringLiteral("high"), QStringLiteral("고등학교")}};
    return levels;
}

const QList<std::pair<QString, QString>> &recordCreativeAreas()
{
    static const QList<std::pair<QString, QString>> areas{{QStringLiteral("autonomy"), QStringLiteral("자율·자치")},
                                                          {QStringLiteral("club"), QStringLiteral("동아리")},
                                                          {kCareer, QStringLiteral("진로")}};
    return areas;
}

QList<std::pair<QString, QString>> recordSubjectKindOptions(const std::optional<QString> &schoolLevel)
{
    // No level becomes an empty string, which matches none of the tests and leaves "general" and
    // "arts_pe". For "middle" the list is "general", "free", "arts_pe".
    const QString level = schoolLevel.value_or(QString());
    QList<std::pair<QString, QString>> options{{kGeneral, QStringLiteral("일반")}};
    if (level == u"middle")
        options.append({kFree, QStringLiteral("자유학기")});
    options.append({QStringLiteral("arts_pe"), QStringLiteral("체육·예술")});
    if (level == u"elementary")
        options.append({kMerged12, QStringLiteral("통합(1·2학년)")});
    if (level == u"high")
        options.append({kCommonHigh, QStringLiteral("공통과목(1·2 합산)")});
    return options;
}

RecordSettingsFormState RecordSettingsFormState::from(const RecordSettingsDto &initial)
{
    RecordSettingsFormState state;
    state.schoolLevel = initial.schoolLevel;
    state.subjects = initial.subjects;
    // Repeated areas are dropped and the first keeps its place: club, club, career becomes club,
    // career.
    for (const QString &area : initial.creativeAreas)
        if (!state.creativeAreas.contains(area))
            state.creativeAreas.append(area);
    state.schoolIdentifiers = initial.schoolIdentifiers;
    return state;
}

void RecordSettingsFormState::setSchoolLevel(const std::optional<QString> &level)
{
    schoolLevel = level;
    if (level == u"middle")
        return;
    // A cleared level counts as an empty string, so "merged12" and "common_high" both fall back to
    // "general", while "arts_pe" stays.
    const QString chosen = level.value_or(QString());
    for (RecordSubjectDto &subject : subjects) {
        QString kind = subject.kind;
        if ((kind == kMerged12 && chosen != u"elementary") || (kind == kCommonHigh && chosen != u"high"))
            kind = kGeneral;
        // The flag is shown only for "middle", so it is dropped here; choosing "middle" again
        // later does not bring it back.
        subject = subject.copyWith({.kind = kind, .freeSemester = false});
    }
}

std::optional<QString> RecordSettingsFormState::subjectKindValue(const RecordSubjectDto &subject) const
{
    // Under "middle", kind "general" with the flag set gives "free". The loop lets through only
    // values the selector offers, so "merged12" under "high" gives nullopt.
    const QString value = schoolLevel == u"middle" && subject.freeSemester ? kFree : subject.kind;
    for (const auto &[kind, label] : recordSubjectKindOptions(schoolLevel))
        if (kind == value)
            return value;
    return std::nullopt;
}

void RecordSettingsFormState::setSubjectKind(const QString &subjectId, const QString &kindValue)
{
    changeSubject(subjects, subjectId, [&](const RecordSubjectDto &) {
        // "free" is not stored as a kind but as "general" with the flag. Other picks clear the
        // flag.
        if (kindValue == kFree)
            return RecordSubjectDto::Changes{.kind = kGeneral, .freeSemester = true};
        return RecordSubjectDto::Changes{.kind = kindValue, .freeSemester = false};
    });
}

void RecordSettingsFormState::setSubjectName(const QString &subjectId, const QString &name)
{
    changeSubject(subjects, subjectId, [&](const RecordSubjectDto &) { return RecordSubjectDto::Changes{.name = name}; });
}

void RecordSettingsFormState::setSubjectHidden(const QString &subjectId, bool hidden)
{
    changeSubject(subjects, subjectId,
                  [&](const RecordSubjectDto &) { return RecordSubjectDto::Changes{.hidden = hidden}; });
}

QString RecordSettingsFormState::addSubject()
{
    RecordSubjectDto subject;
    // Id128 gives 32 hex digits; 31 of them after the "s" make an id of 32 characters.
    subject.id = QStringLiteral("s") + QUuid::createUuid().toString(QUuid::Id128).left(31);
    subject.name = QStringLiteral("새 과목");
    subject.kind = kGeneral;
    subjects.append(subject);
    return subject.id;
}

void RecordSettingsFormState::toggleCreativeArea(const QString &area)
{
    if (area == kCareer)
        return;
    // An area switched back on goes to the end: autonomy, club becomes club, autonomy after two
    // toggles of autonomy.
    if (creativeAreas.contains(area))
        creativeAreas.removeAll(area);
    else
        creativeAreas.append(area);
}

bool RecordSettingsFormState::addIdentifier(const QString &typed)
{
    const QString word = text::trim(typed);
    if (word.isEmpty())
        return false;
    if (!schoolIdentifiers.contains(word))
        schoolIdentifiers.append(word);
    return true;
}

void RecordSettingsFormState::removeIdentifier(const QString &word)
{
    schoolIdentifiers.removeAll(word);
}

RecordSettingsSaveRequest recordSettingsSaveRequest(const RecordSettingsDto &initial,
                                                    const RecordSettingsFormState &state)
{
    RecordSettingsSaveRequest request;
    request.schoolLevel = state.schoolLevel.value_or(QString());
    // With loaded defaults and no subject added, `subjects` is left unassigned. If the loaded
    // settings were not defaults, an empty list is assigned like any other.
    if (!(initial.defaults && state.subjects.isEmpty()))
        request.subjects = state.subjects;
    request.creativeAreas = state.creativeAreas;
    if (!request.creativeAreas.contains(kCareer))
        request.creativeAreas.append(kCareer);
    // Words entered under "high" stay in the state when another level is chosen, but are sent only
    // with "high".
    if (state.schoolLevel == u"high")
        request.schoolIdentifiers = state.schoolIdentifiers;
    return request;
}

QString recordSettingsSubjectHint(const RecordSettingsDto &initial, const RecordSettingsFormState &state)
{
    if (!state.schoolLevel || !state.subjects.isEmpty())
        return {};
    // Loading the grade's subjects is announced only for "elementary" with loaded defaults and a
    // known grade. Without a grade the text says why that cannot happen; other cases just ask for
    // a subject.
    if (state.schoolLevel == u"elementary" && initial.defaults) {
        if (!initial.grade)
            return QStringLiteral("반 학년이 정해지지 않아 기본 과목을 불러올 수 없어요. 과목을 추가해 주세요.");
        return QStringLiteral("저장하면 이 학년의 기본 과목을 불러와요.");
    }
    return QStringLiteral("과목을 추가해 주세요.");
}

} // namespace norvash
