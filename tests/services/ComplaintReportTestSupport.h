/*
 * Builds the sample data for complaint report tests: an output with its evidence row, source
 * record, sentence and provenance, and an appendix record that goes with it. The small builders
 * feed complaintOutput, whose result a test can alter before modelOf turns it into a report model.
 * Dates are fixed rather than read from a clock, so text made from them does not change with the
 * day of the run. The values rec-1 and E1 tie the appendix record to the output.
 */
#pragma once

#include "api/OutputDtos.h"
#include "services/complaint/ComplaintReportModel.h"

#include <QDateTime>

namespace norvash::test {

// Takes the time as UTC whatever the zone of the machine: utc(2026, 3, 4, 5, 30) is 14:30 on the
// same day in Seoul.
inline QDateTime utc(int year, int month, int day, int hour, int minute)
{
    return QDateTime(QDate(year, month, day), QTime(hour, minute), Qt::UTC);
}

inline OutputEvidenceRowDto evidenceRow(const QString &label, const QString &content)
{
    OutputEvidenceRowDto row;
    row.label = label;
    row.date = QStringLiteral("2026-03-04");
    row.recordKind = QStringLiteral("parent_call");
    row.content = content;
    return row;
}

inline OutputOriginalDto sourceRecord(const QString &id)
{
    OutputOriginalDto original;
    original.recordId = id;
    original.kind = QStringLiteral("parent_call");
    original.occurredAt = utc(2026, 3, 4, 5, 30);
    original.serverReceivedAt = utc(2026, 3, 4, 5, 40);
    // Sixty-four hex digits, the length of a SHA-256 digest; nothing here computes it from a body.
    original.bodySha256 = QStringLiteral("ab12cd34ef56ab12cd34ef56ab12cd34ef56ab12cd34ef56ab12cd34ef56ab12");
    original.revisionCount = 2;
    return original;
}

inline OutputSentenceDto outputSentence(const QString &id, const QString &text, QStringList labels)
{
    OutputSentenceDto sentence;
    sentence.id = id;
    // Fixed at 1, so a test with several sentences has to set ord itself if they are to differ.
    sentence.ord = 1;
    sentence.text = text;
    sentence.evidenceLabels = std::move(labels);
    sentence.supportState = QStringLiteral("supported");
    return sentence;
}

// A draft report on 김민준 with one row, one source record and one sentence.
inline OutputDto complaintOutput()
{
    OutputDto output;
    output.id = QStringLiteral("out-1");
    output.type = QStringLiteral("complaint_report");
    output.status = QStringLiteral("draft");
    output.student.id = QStringLiteral("stu-1");
    output.student.className = QStringLiteral("3-2");
    output.student.number = 5;
    output.student.name = QStringLiteral("김민준");
    output.params = Json{{"from", "2026-03-01"}, {"to", "2026-06-30"}};
    OutputSnapshotDto snapshot;
    // The row's label has a number after E1 while the sentence below cites plain E1, so the two
    // strings are not equal as they stand.
    snapshot.table = {evidenceRow(QStringLiteral("E1 2026-0012"), QStringLiteral("학부모가 전화로 항의함"))};
    snapshot.originals = {sourceRecord(QStringLiteral("rec-1"))};
    output.snapshot = snapshot;
    output.sentences = {outputSentence(QStringLiteral("s1"), QStringLiteral("3월 4일 학부모가 전화로 항의하였다."),
                                       {QStringLiteral("E1")})};
    OutputProvenanceDto provenance;
    provenance.provider = QStringLiteral("openai");
    provenance.model = QStringLiteral("gpt");
    provenance.promptVersion = 3;
    // Three ids against one table row and one original, so a count taken from the wrong list shows
    // up as 3 instead of 1.
    provenance.evidenceIds = {QStringLiteral("ev-1"), QStringLiteral("ev-2"), QStringLiteral("ev-3")};
    provenance.generatedAt = utc(2026, 7, 1, 1, 0);
    output.provenance = provenance;
    return output;
}

// Fixes the report's own time at 2 July 2026 10:00 local time, a day after the provenance time in
// complaintOutput. The appendix is taken by value and moved on, so a caller's list stays usable
// unless it is moved in.
inline ComplaintReportModel modelOf(const OutputDto &output, QList<ComplaintReportAppendixRecord> appendix = {},
                                    const QHash<QString, RecordPdfMetadata> &metadata = {}, bool recordNo = true,
                                    bool seal = false)
{
    return ComplaintReportModel::fromOutput(output, std::move(appendix), metadata, recordNo,
                                            QDateTime(QDate(2026, 7, 2), QTime(10, 0)), seal);
}

// A 90-minute call, edited by the teacher, whose second line has no time.
inline ComplaintReportAppendixRecord appendixCall()
{
    ComplaintReportAppendixRecord record;
    record.recordId = QStringLiteral("rec-1");
    record.evidenceLabel = QStringLiteral("E1");
    record.kind = QStringLiteral("parent_call");
    record.occurredAt = utc(2026, 3, 4, 5, 30);
    record.durationSeconds = 5400;
    record.teacherEdited = true;
    // The second line lacks a speaker as well as a time, which covers both gaps in one record.
    record.transcript = {ComplaintReportTranscriptLine{4503000, QStringLiteral("교사"), QStringLiteral("안녕하세요")},
                         ComplaintReportTranscriptLine{std::nullopt, QString(), QStringLiteral("네, 말씀하세요")}};
    record.messages = {QStringLiteral("발화별 시각과 화자 정보를 불러오지 못했어요.")};
    return record;
}

} // namespace norvash::test
