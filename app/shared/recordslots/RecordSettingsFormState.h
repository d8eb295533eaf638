#pragma once

#include "api/RecordSettingsDto.h"

#include <QList>
#include <QString>
#include <QStringList>

#include <optional>
#include <utility>

namespace norvash {

// The choice tables of the record settings form: (value, label) pairs in the
// order offered.
const QList<std::pair<QString, QString>> &recordSchoolLevels();
const QList<std::pair<QString, QString>> &recordCreativeAreas();
// The subject kinds offered for a school level. "free" (자유학기, middle
// schools) is no stored kind: a "general" subject whose "free_semester" is true.
QList<std::pair<QString, QString>> recordSubjectKindOptions(const std::optional<QString> &schoolLevel);

// What a record settings form edits, filled from the loaded settings. It
// holds every edit until the save; sections the level hides keep theirs.
struct RecordSettingsFormState {
    std::optional<QString> schoolLevel;
    QList<RecordSubjectDto> subjects;
    // An ordered set.
    QStringList creativeAreas;
    QStringList schoolIdentifiers;

    static RecordSettingsFormState from(const RecordSettingsDto &initial);

    // The new level, none when the choice was cleared. Except for a middle
    // school the subjects lose "free_semester", and kinds the new level does
    // not have ("merged12" outside elementary, "common_high" outside high)
    // become "general".
    void setSchoolLevel(const std::optional<QString> &level);
    // The value the subject's kind field shows for the current level; a kind
    // the level does not offer gives none (an empty field).
    std::optional<QString> subjectKindValue(const RecordSubjectDto &subject) const;
    // A picked kind value: "free" is a general free-semester subject.
    void setSubjectKind(const QString &subjectId, const QString &kindValue);
    void setSubjectName(const QString &subjectId, const QString &name);
    void setSubjectHidden(const QString &subjectId, bool hidden);
    // Appends "새 과목" under a fresh id: "s" and the first 31 hex digits of
    // a random UUID. Returns the id.
    QString addSubject();
    // Ticks or unticks "autonomy" or "club"; "career" cannot change.
    void toggleCreativeArea(const QString &area);
    // Adds the trimmed word unless it is already there. Returns whether the
    // input is to be cleared: false only for a blank input.
    bool addIdentifier(const QString &typed);
    void removeIdentifier(const QString &word);
};

// The arguments of the save request (PUT "/classes/{id}/record-settings").
struct RecordSettingsSaveRequest {
    QString schoolLevel;
    // None leaves the "subjects" key out: the service fills the defaults.
    std::optional<QList<RecordSubjectDto>> subjects;
    QStringList creativeAreas;
    QStringList schoolIdentifiers;
};

// The request a save sends for the form's state over the loaded settings:
// no subjects while the defaults stand and the list is empty; the career
// area always; the identifiers only for a high school.
RecordSettingsSaveRequest recordSettingsSaveRequest(const RecordSettingsDto &initial,
                                                    const RecordSettingsFormState &state);

// The hint shown in place of an empty subject list; empty while there are
// subjects or no level is chosen.
QString recordSettingsSubjectHint(const RecordSettingsDto &initial, const RecordSettingsFormState &state);

} // namespace norvash
