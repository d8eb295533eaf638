#pragma once

#include "core/Json.h"

#include <QDateTime>
#include <QList>
#include <QString>
#include <QStringList>

#include <optional>

namespace norvash {

// One subject of a class's school-record settings.
struct RecordSubjectDto {
    QString id;
    QString name;
    QString kind; // "general", "merged12" or "common_high"
    bool freeSemester = false;
    bool hidden = false;

    struct Changes {
        std::optional<QString> name;
        std::optional<QString> kind;
        std::optional<bool> freeSemester;
        std::optional<bool> hidden;
    };

    // Throws TypeException without a string "id", "name" or "kind".
    static RecordSubjectDto fromJson(const Json &value);
    Json toJson() const;
    // A copy with the given members replaced: `subject.copyWith({.hidden = true})`.
    RecordSubjectDto copyWith(const Changes &changes) const;
    friend bool operator==(const RecordSubjectDto &, const RecordSubjectDto &) = default;
};

// A class's school-record settings: school level, subjects, creative-activity
// areas and the words by which the school could be recognised.
struct RecordSettingsDto {
    QString classId;
    qint64 academicYear = 0;
    std::optional<qint64> grade;
    std::optional<QString> schoolLevel; // "elementary", "middle" or "high"
    QList<RecordSubjectDto> subjects;
    QStringList creativeAreas;
    QStringList schoolIdentifiers;
    // The settings still have to be set up (the form asks for the level first).
    bool needsSetup = false;
    // The answer holds the service's defaults rather than saved settings.
    bool defaults = false;
    std::optional<QDateTime> updatedAt;

    // Throws TypeException for a missing "class_id" or "academic_year", a
    // malformed subject or any mistyped optional value.
    static RecordSettingsDto fromJson(const Json &value);
};

} // namespace norvash
