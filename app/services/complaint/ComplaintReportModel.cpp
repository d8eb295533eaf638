/*
 * Turns an AI output of type "complaint_report" into a ComplaintReportModel whose values are
 * already in display form, and writes that model as JSON. `fromOutput` checks the type, collects
 * the distinct evidence labels, then lets one helper per kind of row build a Json map from the
 * DTOs, the request parameters and the local metadata. `toJson` adds no conversions to those maps;
 * it only copies them under their keys. The PDF code reads the same maps by key name, so a key
 * renamed here has to be renamed there as well.
 */
#include "services/complaint/ComplaintReportModel.h"

#include "api/OutputDtos.h"
#include "core/Errors.h"
#include "core/Text.h"
#include "domain/EntityEnums.h"
#include "domain/RecordIntegrity.h"
#include "domain/RecordLabels.h"

#include <QRegularExpression>
#include <QSet>

namespace norvash {

namespace {

// Converts to UTC before formatting, so the text ends in "Z" whatever zone the value carries:
// 09:00 at UTC+9 is written as 00:00:00.000Z. An invalid time formats as an empty text.
Json utcText(const QDateTime &value)
{
    return json::from(value.toUTC().toString(Qt::ISODateWithMs));
}

Json optionalUtcText(const std::optional<QDateTime> &value)
{
    return value ? utcText(*value) : Json(nullptr);
}

Json optionalText(const std::optional<QString> &value)
{
    return value ? json::from(*value) : Json(nullptr);
}

QString kindLabel(const QString &wireName)
{
    return recordKindLabel(RecordKindWire::parse(wireName));
}

// A request parameter as text: a text as it is, another value as its JSON,
// nothing as the empty text.
QString parameterText(const Json &params, const char *key)
{
    if (!params.is_object())
        return QString();
    const auto found = params.find(key);
    if (found == params.end() || found->is_null())
        return QString();
    if (found->is_string())
        return json::string(*found);
    return json::dumpString(*found);
}

// Entries that are not texts are skipped; order and repeats stay as the request gave them. A
// missing or non-array "record_kinds" gives an empty list, which the PDF prints as "전체" (all
// kinds).
QStringList recordKindLabels(const Json &params)
{
    QStringList labels;
    if (!params.is_object())
        return labels;
    const auto found = params.find("record_kinds");
    if (found == params.end() || !found->is_array())
        return labels;
    for (const Json &item : *found) {
        if (item.is_string())
            labels.append(kindLabel(json::string(item)));
    }
    return labels;
}

// Adds the teacher's response and the consequence below the content, each on its own line and only
// when something is left after trimming. The content itself is not trimmed. The line feeds matter
// later: the PDF turns them into breaks inside one table cell.
QString rowContent(const OutputEvidenceRowDto &row)
{
    QStringList lines{row.content};
    const QString response = text::trim(row.teacherResponse.value_or(QString()));
    if (!response.isEmpty())
        lines.append(QStringLiteral("교사 대응 · ") + response);
    const QString consequence = text::trim(row.consequence.value_or(QString()));
    if (!consequence.isEmpty())
        lines.append(QStringLiteral("뒤 결과 · ") + consequence);
    return lines.join(QLatin1Char('\n'));
}

// The first "dddd-dddd" evidence token of a label.
std::optional<QString> numberToken(const QString &label)
{
    // Static, so the pattern is compiled once. The anchors make the whole token match: "2024-0012"
    // passes, "2024-00123" does not.
    static const QRegularExpression recordNumber(QStringLiteral("^[0-9]{4}-[0-9]{4}$"));
    for (const QString &token : evidenceLabelTokens(label)) {
        if (recordNumber.match(token).hasMatch())
            return token;
    }
    return std::nullopt;
}

// Describes one source record. The record-number and seal keys are written only when their switch
// is on; with the switch on and no value found, the number is written as null, which readers treat
// like a missing key.
Json originalMap(const OutputOriginalDto &original, qsizetype position, const QStringList &distinctLabels,
                 const QHash<QString, RecordPdfMetadata> &metadata, bool recordNoEnabled, bool sealEnabled)
{
    Json map = Json::object();
    map["record_id"] = json::from(original.recordId);
    map["record_kind"] = json::from(kindLabel(original.kind));
    map["occurred_at"] = utcText(original.occurredAt);
    map["server_received_at"] = utcText(original.serverReceivedAt);
    map["body_sha256"] = json::from(original.bodySha256);
    map["audio_sha256"] = optionalText(original.audioSha256);
    map["revision_count"] = original.revisionCount;
    map["last_changed_at"] = optionalUtcText(original.lastChangedAt);
    const auto local = metadata.constFind(original.recordId);
    // Points into `metadata`, so it holds only while that hash is unchanged; null means the record
    // has no local data. Each use below checks it first.
    const RecordPdfMetadata *known = local == metadata.cend() ? nullptr : &local.value();
    if (recordNoEnabled) {
        // Three sources in order of preference: the local metadata, the number in the output, then
        // a number found in the label at the same position. With two distinct labels and three
        // originals, the third gets no number from the last source.
        std::optional<QString> number = known ? known->recordNo : std::nullopt;
        if (!number)
            number = original.recordNo;
        // The materials page lists labels and originals in the same order, so
        // the label at a record's position names that record.
        if (!number && position < distinctLabels.size())
            number = numberToken(distinctLabels.at(position));
        map["record_no"] = optionalText(number);
    }
    // "seal_enabled" is also the flag by which the PDF chooses its rows. Without local data the
    // receipt time and revision count fall back to the output's values, while the fingerprint and
    // the body comparison become null, so "not known" stays apart from "does not match".
    if (sealEnabled) {
        map["seal_enabled"] = true;
        map["first_received_at"] = known && known->sealedAt ? utcText(*known->sealedAt) : utcText(original.serverReceivedAt);
        map["fingerprint_sha256"] = known ? optionalText(known->fingerprintSha256) : Json(nullptr);
        map["body_matches_seal"] = known && known->bodyMatchesSeal ? Json(*known->bodyMatchesSeal) : Json(nullptr);
        map["seal_revision_count"] = known ? known->revisionCount : original.revisionCount;
    }
    return map;
}

Json sentenceMap(const OutputSentenceDto &sentence)
{
    Json labels = Json::array();
    for (const QString &label : sentence.evidenceLabels)
        labels.push_back(json::from(label));
    Json map = Json::object();
    map["id"] = json::from(sentence.id);
    map["ord"] = sentence.ord;
    map["text"] = json::from(sentence.text);
    map["evidence_labels"] = std::move(labels);
    map["ai_generated"] = sentence.aiGenerated;
    map["edited"] = sentence.edited;
    map["support_state"] = json::from(sentence.supportState);
    return map;
}

// Writes the same five keys with or without provenance. Without it the texts are empty, the
// numbers 0 and the time null, so readers need no separate case.
Json provenanceMap(const std::optional<OutputProvenanceDto> &provenance)
{
    Json map = Json::object();
    map["provider"] = json::from(provenance ? provenance->provider : QString());
    map["model"] = json::from(provenance ? provenance->model : QString());
    map["prompt_version"] = provenance ? provenance->promptVersion : 0;
    map["generated_at"] = provenance ? utcText(provenance->generatedAt) : Json(nullptr);
    map["evidence_count"] = provenance ? qint64(provenance->evidenceIds.size()) : 0;
    return map;
}

} // namespace

Json ComplaintReportTranscriptLine::toJson() const
{
    Json map = Json::object();
    // An unknown start stays null. Writing 0 would claim that the line opens the recording.
    map["start_ms"] = startMs ? Json(*startMs) : Json(nullptr);
    map["speaker"] = json::from(speaker);
    map["text"] = json::from(text);
    return map;
}

Json ComplaintReportAppendixRecord::toJson() const
{
    Json lines = Json::array();
    for (const ComplaintReportTranscriptLine &line : transcript)
        lines.push_back(line.toJson());
    Json notices = Json::array();
    for (const QString &message : messages)
        notices.push_back(json::from(message));
    Json map = Json::object();
    map["record_id"] = json::from(recordId);
    map["evidence_label"] = json::from(evidenceLabel);
    map["kind"] = json::from(kind);
    map["occurred_at"] = utcText(occurredAt);
    map["duration_seconds"] = durationSeconds ? Json(*durationSeconds) : Json(nullptr);
    map["teacher_edited"] = teacherEdited;
    map["transcript"] = std::move(lines);
    map["body"] = optionalText(body);
    map["image_count"] = qint64(images.size());
    map["messages"] = std::move(notices);
    return map;
}

ComplaintReportModel ComplaintReportModel::fromOutput(const OutputDto &output,
                                                      QList<ComplaintReportAppendixRecord> appendixRecords,
                                                      const QHash<QString, RecordPdfMetadata> &metadata,
                                                      bool recordNoEnabled, const QDateTime &renderedAt, bool sealEnabled)
{
    // Checked before anything is built, so an output of another type never yields a half-filled
    // model.
    if (output.type != u"complaint_report")
        throw ArgumentException(QStringLiteral("output.type"),
                                QStringLiteral("Expected a complaint report, got \"%1\"").arg(output.type));
    ComplaintReportModel model;
    model.recordKinds = recordKindLabels(output.params);

    // Labels in order of first appearance: rows labelled A, A, B give A, B. The set only detects
    // repeats; the list keeps the order, which `originalMap` relies on when it looks up a label by
    // position.
    QStringList distinctLabels;
    if (output.snapshot) {
        QSet<QString> seen;
        for (const OutputEvidenceRowDto &row : output.snapshot->table) {
            if (seen.contains(row.label))
                continue;
            seen.insert(row.label);
            distinctLabels.append(row.label);
        }
    }

    model.student["class"] = optionalText(output.student.className);
    model.student["number"] = output.student.number ? Json(*output.student.number) : Json(nullptr);
    model.student["name"] = json::from(output.student.name);
    model.period["from"] = json::from(parameterText(output.params, "from"));
    model.period["to"] = json::from(parameterText(output.params, "to"));

    // Without a snapshot the table and the originals stay empty, while student, period, sentences
    // and provenance are still filled.
    if (output.snapshot) {
        for (const OutputEvidenceRowDto &row : output.snapshot->table) {
            Json map = Json::object();
            map["label"] = json::from(row.label);
            // The record's own time wins over the row's date text and is shown in the machine's
            // time zone: 16:00 UTC on 4 March reads as 5 March at UTC+9.
            map["date"] = json::from(row.recordOccurredAt ? row.recordOccurredAt->toLocalTime().toString(QStringLiteral("yyyy-MM-dd"))
                                                          : row.date);
            map["record_kind"] = json::from(kindLabel(row.recordKind));
            map["content"] = json::from(rowContent(row));
            model.table.append(std::move(map));
        }
        // Indexed because `originalMap` needs the position to match an original with its label.
        for (qsizetype i = 0; i < output.snapshot->originals.size(); ++i)
            model.originals.append(originalMap(output.snapshot->originals.at(i), i, distinctLabels, metadata,
                                               recordNoEnabled, sealEnabled));
    }
    for (const OutputSentenceDto &sentence : output.sentences)
        model.sentences.append(sentenceMap(sentence));
    model.provenance = provenanceMap(output.provenance);
    // Any status other than "confirmed" counts as a draft. The notice is chosen from the same
    // flag, so the printed wording and the draft marks in the PDF agree.
    model.confirmed = output.status == u"confirmed";
    model.notice = model.confirmed
        ? QStringLiteral("근거는 교사가 검토한 기록에서만 뽑았고, 문장은 AI가 작성한 뒤 교사가 확인한 자료입니다.")
        : QStringLiteral("근거는 교사가 검토한 기록에서만 뽑았고 문장은 AI가 쓴 초안입니다.");
    model.renderedAt = renderedAt;
    // Taken by value and moved here, so a caller that hands over a temporary pays for no copy of
    // the picture bytes.
    model.appendixRecords = std::move(appendixRecords);
    return model;
}

Json ComplaintReportModel::toJson() const
{
    // Starts from an array, so an empty list is written as [] and not as null.
    auto list = [](const QList<Json> &items) {
        Json array = Json::array();
        for (const Json &item : items)
            array.push_back(item);
        return array;
    };
    Json kinds = Json::array();
    for (const QString &kind : recordKinds)
        kinds.push_back(json::from(kind));
    Json map = Json::object();
    map["title"] = json::from(title);
    map["student"] = student;
    map["period"] = period;
    map["record_kinds"] = std::move(kinds);
    map["table"] = list(table);
    map["sentences"] = list(sentences);
    map["originals"] = list(originals);
    map["provenance"] = provenance;
    map["notice"] = json::from(notice);
    map["rendered_at"] = utcText(renderedAt);
    map["confirmed"] = confirmed;
    // Left out altogether when empty, unlike the other lists.
    if (!appendixRecords.isEmpty()) {
        Json records = Json::array();
        for (const ComplaintReportAppendixRecord &record : appendixRecords)
            records.push_back(record.toJson());
        map["appendix_records"] = std::move(records);
    }
    return map;
}

} // namespace norvash
