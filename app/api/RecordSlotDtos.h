#pragma once

#include "api/OutputDtos.h"
#include "core/Json.h"

#include <QDateTime>
#include <QList>
#include <QString>
#include <QStringList>

#include <optional>

// School-record slots as the client reads them: the catalogue, the slot cards
// of one student, a draft's detail, the class's NEIS rows and the evidence not
// yet assigned to a slot. Readers follow the rules of OutputDtos.h.
namespace norvash {

// One slot of the catalogue. "period", "writer", "sources", "limit_bytes",
// "target_bytes" and "subject_kind" are checked but not kept.
struct RecordSlotDefinitionDto {
    QString key; // "behavior", "creative:...", "subject:..."
    QString displayName;
    bool ready = false;
    bool semesterSplitAllowed = false;
    QStringList expectedParts;
    bool freeSemester = false;

    static RecordSlotDefinitionDto fromJson(const Json &value);
};

// The slot catalogue of a class. A catalogue without a valid "rulebook"
// ("year" and "revision" numbers, "sha256" a text) does not read.
struct RecordSlotCatalogDto {
    QList<RecordSlotDefinitionDto> slots; // in catalogue order
    bool rulebookStale = false;
    bool needsSetup = false;
    qint64 defaultSemester = 0; // 0 whole year, 1 or 2

    // The ready slots in catalogue order.
    QList<RecordSlotDefinitionDto> readySlots() const;

    static RecordSlotCatalogDto fromJson(const Json &value);
};

// One slot of one student.
struct RecordSlotCardDto {
    QString draftId;
    QString slotKey;
    QString displayName;
    QString state; // "empty" while no draft text exists
    std::optional<QString> preview;
    qint64 evidenceCount = 0;
    qint64 bytes = 0;
    std::optional<qint64> limitBytes;
    bool hasProposal = false;
    bool rulesChanged = false;
    bool notRequired = false;
    qint64 unusedEvidence = 0;
    bool ready = false;
    qint64 staleCount = 0;
    qint64 proposalNewEvidence = 0;
    bool autoRefreshPaused = false;
    qint64 needsReviewCount = 0;
    qint64 untaggedCount = 0;
    qint64 achievementCount = 0;
    qint64 achievementTotal = 0;
    // The card's own memos, else those of its "snapshot".
    QList<OutputTeacherMemoDto> teacherMemos;

    static RecordSlotCardDto fromJson(const Json &value);
};

// One evidence item of a draft.
struct RecordSlotEvidenceDto {
    QString id;
    QString label;
    QString recordId;
    QDateTime date;
    QString kind;
    QString content;
    QString reviewState; // "pending" is not yet reviewed
    std::optional<qint64> version;

    static RecordSlotEvidenceDto fromJson(const Json &value);
};

// One draft with its current text and a proposal beside it.
struct RecordSlotDetailDto {
    QString id;
    QString slotKey;
    std::optional<qint64> academicYear;
    std::optional<qint64> semester;
    QString state; // "confirmed" once confirmed
    std::optional<OutputDto> current;
    std::optional<OutputDto> proposal;
    QList<RecordSlotEvidenceDto> evidence;
    bool hasProposal = false;
    qint64 staleCount = 0;
    qint64 proposalNewEvidence = 0;
    bool notRequired = false;
    std::optional<QString> careerHope;
    std::optional<QString> careerHopeCandidate;
    QString lengthPreset; // "short", "normal", "long"

    static RecordSlotDetailDto fromJson(const Json &value);
};

// One student's row for NEIS input.
struct RecordSlotNeisRowDto {
    std::optional<qint64> number;
    QString name;
    std::optional<QString> text;
    std::optional<qint64> bytes;
    std::optional<qint64> limitBytes;
    QString state; // "ai", "edited", "confirmed", "not_required", or other for none
    QStringList warnings;

    static RecordSlotNeisRowDto fromJson(const Json &value);
};

// One ordered draft.
struct RecordSlotGenerationDto {
    QString outputId;
    QString jobId;

    static RecordSlotGenerationDto fromJson(const Json &value);
};

// A draft recorded as having nothing to write.
struct EmptyRecordSlotGenerationDto {
    QString draftId;

    static EmptyRecordSlotGenerationDto fromJson(const Json &value);
};

// An evidence item not assigned to any slot.
struct RecordSlotUntaggedEvidenceDto {
    QString evidenceId;
    QDateTime occurredAt;
    QString kind;
    QString content;

    static RecordSlotUntaggedEvidenceDto fromJson(const Json &value);
};

struct RecordSlotUntaggedDto {
    QList<RecordSlotUntaggedEvidenceDto> items;

    static RecordSlotUntaggedDto fromJson(const Json &value);
};

// Changes of a draft's options; only what is given is sent.
struct RecordSlotPatch {
    // Sent only when `includeCareerHope` is set; none then clears the value.
    std::optional<QString> careerHope;
    bool includeCareerHope = false;
    std::optional<bool> notRequired;
};

} // namespace norvash
