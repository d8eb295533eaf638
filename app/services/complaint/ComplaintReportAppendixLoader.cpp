/*
 * Builds the appendix records of a complaint output one after another, each from sources that may
 * fail on their own. load() turns the snapshot's originals into sorted sources and a shared state;
 * _loadOne() fills one record, handing body and segments to _transcriptLines() and each attachment
 * row to _loadAttachment(). The state keeps the result of _syncedTranscripts(), so later records
 * reuse the first pull. Standard exceptions are caught where a source is read and become a log
 * line, a notice or both, so the remaining sources still run.
 */
#include "services/complaint/ComplaintReportAppendixLoader.h"

#include "account/outbox/RecordingOutboxRepository.h"
#include "account/repositories/LocalMirrorRow.h"
#include "account/repositories/RepositorySet.h"
#include "account/repositories/TypedRepositories.h"
#include "account/sync/WorkerTasks.h"
#include "api/ApiClient.h"
#include "core/Text.h"
#include "data/RecordQueries.h"
#include "services/pdf/PdfPageRasteriser.h"

#include <QLoggingCategory>
#include <QSet>
#include <QThreadPool>

#include <algorithm>
#include <exception>

Q_LOGGING_CATEGORY(lcComplaintAppendix, "norvash.complaint.appendix")

namespace norvash {

namespace {

// Added as soon as the detail fetch fails, before the local record is read, so the wording has to
// hold whether or not a local body turns up.
const QString kDetailFailed = QStringLiteral("원문을 불러오지 못했어요. 이 기기에 저장된 원문이 있으면 아래에 표시했어요.");
const QString kNoSource = QStringLiteral("원문을 불러오지 못했어요.");
const QString kNoSpeakerTimes = QStringLiteral("발화별 시각과 화자 정보를 불러오지 못했어요.");
const QString kMissingTimes = QStringLiteral("일부 발화 시각을 불러오지 못해 --:--로 표시했어요.");
const QString kNoFileList = QStringLiteral("원본 파일 목록을 불러오지 못했어요.");
const QString kNoFiles = QStringLiteral("첨부된 원본 파일을 찾지 못했어요.");

// One day: for an earliest candidate of 10 March 09:00 UTC the pull asks for changes since 9 March
// 09:00 UTC.
constexpr qint64 kSinceLeadSeconds = 86400;

// Keeps a notice once per record, in the order first raised; the same text can come up twice, for
// instance when two attachments share a file name and fail alike.
void addNotice(ComplaintReportAppendixRecord &record, const QString &notice)
{
    if (!record.messages.contains(notice))
        record.messages.append(notice);
}

QString errorText(const std::exception &error)
{
    return QString::fromUtf8(error.what());
}

// Kinds whose body is laid out as transcript lines in every case. parentChat is false here because
// _loadOne() treats it as a transcript only when it has a session id. The switch has no default,
// which lets a compiler warn about an unhandled kind.
bool isConversationKind(RecordKind kind)
{
    switch (kind) {
    case RecordKind::parentCall:
    case RecordKind::counselStudent:
    case RecordKind::counselParent:
    case RecordKind::counselUnknown:
    case RecordKind::voiceMemo:
        return true;
    case RecordKind::parentChat:
    case RecordKind::observation:
    case RecordKind::document:
        return false;
    }
    return false;
}

// What the worker hands back: the pages drawn so far travel together with the exception that
// stopped the drawing, so the caller can keep the former and still report the latter.
struct DrawnPdfPages {
    int pageCount = 0;
    QList<QByteArray> pngs;
    std::exception_ptr failure;
};

// The first pages of a PDF, at most the loader's limit, as PNG pictures;
// runs on a worker.
DrawnPdfPages drawPdfPages(const QByteArray &bytes)
{
    DrawnPdfPages drawn;
    // Opening the file and counting its pages stand outside the try: a failure here leaves as an
    // exception, as there are no pages to keep yet.
    const PdfPageRasteriser pages(bytes);
    drawn.pageCount = pages.pageCount();
    try {
        // A file of 60 pages stops after index 49, while pageCount stays 60 so that the caller can
        // name the pages left out.
        for (int page = 0; page < std::min(drawn.pageCount, ComplaintReportAppendixLoader::maxAttachmentPages); ++page)
            drawn.pngs.append(pages.pagePng(page, ComplaintReportAppendixLoader::pageDpi));
    } catch (...) {
        drawn.failure = std::current_exception();
    }
    return drawn;
}

// Other kinds get neither pictures nor a notice about missing files.
bool hasAttachedFiles(RecordKind kind)
{
    return kind == RecordKind::parentChat || kind == RecordKind::document;
}

// What a body label names: the teacher and the parent under their usual
// spellings; any other label as written.
QString normalisedBodyLabel(const QString &label)
{
    if (label == u"선생님" || label == u"교사")
        return QStringLiteral("교사");
    if (label == u"부모님" || label == u"보호자")
        return QStringLiteral("학부모");
    return label;
}

// P is the student in a student counselling and the parent elsewhere. A code other than T and P
// falls back to the voice, so U with voice "2" gives "화자 2"; without a voice, a voice memo is
// credited to the teacher and other kinds get an empty label.
QString speakerCodeLabel(const QString &code, const std::optional<QString> &voice, RecordKind kind)
{
    if (code == u"T")
        return QStringLiteral("교사");
    if (code == u"P")
        return kind == RecordKind::counselStudent ? QStringLiteral("학생") : QStringLiteral("학부모");
    const QString trimmedVoice = text::trim(voice.value_or(QString()));
    if (!trimmedVoice.isEmpty())
        return QStringLiteral("화자 ") + trimmedVoice;
    return kind == RecordKind::voiceMemo ? QStringLiteral("교사") : QString();
}

std::optional<QString> payloadText(const LocalMirrorRow &row, const QString &key)
{
    return row.payload.value(key).text();
}

// A position that is missing or not an integer counts as 0, so such a row sorts among those at 0.
qint64 payloadOrd(const LocalMirrorRow &row)
{
    const MirrorValue value = row.payload.value(QStringLiteral("ord"));
    if (const qint64 *number = value.get<qint64>())
        return *number;
    return 0;
}

// Converting to UTC first makes Qt end the text in Z, so the moment does not depend on this
// computer's time zone.
QString utcIsoText(const QDateTime &moment)
{
    return moment.toUTC().toString(Qt::ISODate);
}

// A missing, non-text or empty cursor counts as the end of the stream, as does a response that is
// not an object.
std::optional<QString> cursorOf(const Json &response)
{
    if (!response.is_object())
        return std::nullopt;
    const auto found = response.find("next_cursor");
    if (found == response.end() || !found->is_string())
        return std::nullopt;
    const QString cursor = json::string(*found);
    return cursor.isEmpty() ? std::nullopt : std::optional<QString>(cursor);
}

} // namespace

// One cited record, ready to load. `kind` is the parsed form of original.kind and picks the
// branches; the unparsed original.kind is what goes onto the appendix record.
struct ComplaintReportAppendixLoader::_Source {
    OutputOriginalDto original;
    QString evidenceLabel;
    RecordKind kind = RecordKind::counselUnknown;
};

// State shared by the _loadOne() calls of one load(). It lives in load()'s coroutine frame and is
// passed by reference, so each call has to finish before load() returns. The pointers are
// borrowed, and a null one means that its source is skipped.
struct ComplaintReportAppendixLoader::_Load {
    ApiClient &client;
    RecordQueries *queries = nullptr;
    RecordingOutboxRepository *outbox = nullptr;
    RepositorySet *repositories = nullptr;
    // The sources a synced transcript is sought for, all gathered up front so that a single pull
    // can serve every one of them.
    QList<_Source> candidates;
    // Pulled at the first record that needs them, then shared.
    std::optional<QHash<QString, SttTranscript>> syncedTranscripts;
};

QCoro::Task<QList<ComplaintReportAppendixRecord>> ComplaintReportAppendixLoader::load(
    ApiClient &client, OutputDto output, RecordQueries *queries, RecordingOutboxRepository *outbox,
    RepositorySet *repositories)
{
    QList<ComplaintReportAppendixRecord> records;
    if (!output.snapshot)
        co_return records;

    // Distinct labels in the order the table first uses them: rows labelled A, A, B give A and B.
    QStringList labels;
    {
        QSet<QString> seen;
        for (const OutputEvidenceRowDto &row : output.snapshot->table) {
            if (!seen.contains(row.label)) {
                seen.insert(row.label);
                labels.append(row.label);
            }
        }
    }

    QList<_Source> sources;
    QSet<QString> taken;
    const QList<OutputOriginalDto> &originals = output.snapshot->originals;
    for (qsizetype position = 0; position < originals.size(); ++position) {
        const OutputOriginalDto &original = originals.at(position);
        if (taken.contains(original.recordId))
            continue;
        taken.insert(original.recordId);
        _Source source;
        source.original = original;
        // Labels are matched by position in the snapshot, so this has to happen before the sort by
        // time below. An original beyond the last label shows its record number, or its id when it
        // has none.
        source.evidenceLabel = position < labels.size() ? labels.at(position)
                                                        : original.recordNo.value_or(original.recordId);
        source.kind = RecordKindWire::parse(original.kind);
        sources.append(std::move(source));
    }
    // Stable, so records with the same time keep their snapshot order.
    std::stable_sort(sources.begin(), sources.end(), [](const _Source &a, const _Source &b) {
        return a.original.occurredAt < b.original.occurredAt;
    });

    _Load state{client, queries, outbox, repositories, {}, std::nullopt};
    // Filled before the first record is loaded, because whichever record pulls first does so for
    // all candidates.
    for (const _Source &source : std::as_const(sources)) {
        if (source.kind != RecordKind::observation && source.kind != RecordKind::document)
            state.candidates.append(source);
    }
    // Each record is awaited before the next one starts, so the results keep the sorted order and
    // no two calls change the shared state at once.
    for (const _Source &source : std::as_const(sources)) {
        auto one = _loadOne(state, source);
        records.append(co_await std::move(one));
    }
    co_return records;
}

// The order of steps matters: the local record gives the session id, which leads to the recording
// row and the status; the transcript must be settled before a failed status decides on its notice,
// and before the lines and the length are worked out.
QCoro::Task<ComplaintReportAppendixRecord> ComplaintReportAppendixLoader::_loadOne(_Load &load, const _Source &source)
{
    const QString recordId = source.original.recordId;
    ComplaintReportAppendixRecord record;
    record.recordId = recordId;
    record.evidenceLabel = source.evidenceLabel;
    record.kind = source.original.kind;
    record.occurredAt = source.original.occurredAt;

    std::optional<RemoteRecordDetailDto> detail;
    try {
        auto fetch = load.client.fetchRemoteRecordDetail(recordId);
        detail = co_await std::move(fetch);
    } catch (const std::exception &error) {
        qCInfo(lcComplaintAppendix) << "Record detail for the appendix failed:" << errorText(error);
        addNotice(record, kDetailFailed);
    }

    std::optional<RecordQueryItem> local;
    if (load.queries) {
        try {
            auto read = load.queries->recordById(recordId);
            local = co_await std::move(read);
        } catch (const std::exception &error) {
            qCWarning(lcComplaintAppendix) << "Local record for the appendix failed:" << errorText(error);
        }
    }

    // This computer's copy takes precedence; the service's body fills in only when there is no
    // local record or its body is unset.
    std::optional<QString> body = local && local->body ? local->body : std::nullopt;
    if (!body && detail)
        body = detail->body;

    // The session id comes from the local record alone. Without one, the recording row and the
    // status are skipped, and a parent chat is handled as plain text.
    const std::optional<QString> sessionId = local ? local->sessionId : std::nullopt;
    const bool transcriptKind = isConversationKind(source.kind)
        || (source.kind == RecordKind::parentChat && sessionId.has_value());

    std::optional<SttTranscript> transcript;
    std::optional<qint64> duration;
    if (sessionId && load.outbox) {
        try {
            auto read = load.outbox->forSession(*sessionId);
            const std::optional<RecordingOutboxRow> row = co_await std::move(read);
            if (row) {
                if (row->transcript)
                    transcript = SttTranscript::tryParse(*row->transcript);
                duration = row->originalDurationSeconds;
            }
        } catch (const std::exception &error) {
            qCWarning(lcComplaintAppendix) << "Recording row for the appendix failed:" << errorText(error);
            // Puts both back to unknown, whatever was assigned before the exception, so that the
            // synced pull and the length taken from the segments can step in.
            transcript.reset();
            duration.reset();
        }
    }

    if (transcriptKind && !transcript) {
        // The result is stored even when it is empty or was cut short by a failure, so later
        // records do not repeat the pull.
        if (!load.syncedTranscripts) {
            auto pull = _syncedTranscripts(load.client, load.candidates);
            load.syncedTranscripts = co_await std::move(pull);
        }
        const auto found = load.syncedTranscripts->constFind(recordId);
        if (found != load.syncedTranscripts->constEnd())
            transcript = *found;
    }

    std::optional<PipelineStatus> status;
    if (sessionId) {
        try {
            auto fetch = load.client.fetchSessionStatus(*sessionId);
            status = co_await std::move(fetch);
        } catch (const std::exception &error) {
            qCInfo(lcComplaintAppendix) << "Session status for the appendix failed:" << errorText(error);
            // With a transcript in hand, its segments can supply times and speakers, so a failed
            // status is only logged.
            if (transcriptKind && !transcript)
                addNotice(record, kNoSpeakerTimes);
        }
    }

    if (transcriptKind) {
        record.transcript = _transcriptLines(body, source.kind, status, transcript);
        // One line without a start time is enough for the notice.
        const bool untimed = std::any_of(record.transcript.cbegin(), record.transcript.cend(),
                                         [](const ComplaintReportTranscriptLine &line) { return !line.startMs; });
        if (untimed)
            addNotice(record, kMissingTimes);
    }

    // Used only when the recording row gave no length. The largest end is taken rather than the
    // last segment's, so the result does not rely on segment order. It is rounded up to whole
    // seconds: 61200 ms gives (61200 + 999) / 1000 = 62, and 61000 ms gives 61. If no end is above
    // 0, the length stays unknown.
    if (!duration && transcript) {
        qint64 lastEnd = 0;
        for (const SttSegment &segment : transcript->segments())
            lastEnd = std::max(lastEnd, segment.endMs);
        if (lastEnd > 0)
            duration = (lastEnd + 999) / 1000;
    }
    record.durationSeconds = duration;

    if (hasAttachedFiles(source.kind)) {
        if (!load.repositories) {
            addNotice(record, kNoFileList);
        } else {
            // Stays unset when the list could not be read, which has its own notice; a list that
            // was read but is empty means that no files were found.
            std::optional<QList<LocalMirrorRow>> rows;
            try {
                auto list = load.repositories->attachments().forRecord(recordId);
                rows = co_await std::move(list);
            } catch (const std::exception &error) {
                qCWarning(lcComplaintAppendix) << "Attachment list for the appendix failed:" << errorText(error);
                addNotice(record, kNoFileList);
            }
            if (rows) {
                std::stable_sort(rows->begin(), rows->end(), [](const LocalMirrorRow &a, const LocalMirrorRow &b) {
                    return payloadOrd(a) < payloadOrd(b);
                });
                if (rows->isEmpty())
                    addNotice(record, kNoFiles);
                for (const LocalMirrorRow &row : std::as_const(*rows)) {
                    // Awaited one by one because each call appends to `record`, so the pictures
                    // follow the sorted row order.
                    auto attachment = _loadAttachment(load.client, row, record);
                    co_await std::move(attachment);
                }
            }
        }
    }

    // Checked once both the body and the lines are final. A body of nothing but white space counts
    // as missing, and attached pictures do not make up for it.
    if (text::trim(body.value_or(QString())).isEmpty() && record.transcript.isEmpty())
        addNotice(record, kNoSource);

    // One revision in either copy marks the record as edited: snapshot 0 and local 2 gives true.
    // Without a local record the snapshot's count stands in for both.
    const qint64 sourceRevisions = source.original.revisionCount;
    const qint64 localRevisions = local ? local->revisionCount : sourceRevisions;
    record.teacherEdited = localRevisions >= 1 || sourceRevisions >= 1;

    // A conversation's text is already in its transcript lines, so its body is left unset rather
    // than carried twice.
    if (!transcriptKind)
        record.body = body;
    co_return record;
}

// Walks the service's change stream page by page and picks out the transcripts of the wanted
// records. The candidates are taken by value, so the list lives in this coroutine's own frame
// across the awaits.
QCoro::Task<QHash<QString, SttTranscript>> ComplaintReportAppendixLoader::_syncedTranscripts(ApiClient &client,
                                                                                             QList<_Source> candidates)
{
    QHash<QString, SttTranscript> found;
    QSet<QString> wanted;
    std::optional<QDateTime> earliest;
    for (const _Source &candidate : std::as_const(candidates)) {
        wanted.insert(candidate.original.recordId);
        const QDateTime &time = candidate.original.occurredAt;
        // Invalid times are passed over so that the start is a real moment; such a record is still
        // wanted and can be found if another candidate supplies the start.
        if (time.isValid() && (!earliest || time < *earliest))
            earliest = time;
    }
    // Without a single valid time there is no starting point, so no request is sent.
    if (wanted.isEmpty() || !earliest)
        co_return found;

    QSet<QString> seenCursors;
    std::optional<QString> cursor;
    while (true) {
        Json request = Json::object();
        // The first request names a start time; later ones carry the cursor instead.
        if (cursor)
            request["cursor"] = json::from(*cursor);
        else
            request["since"] = json::from(utcIsoText(earliest->addSecs(-kSinceLeadSeconds)));
        // An empty change set: the request sends no local changes and serves only to read.
        request["changes"] = Json::object();
        Json response;
        try {
            auto pull = client.sync(std::move(request));
            response = co_await std::move(pull);
        } catch (const std::exception &error) {
            qCInfo(lcComplaintAppendix) << "Transcript pull for the appendix failed:" << errorText(error);
            break;
        }
        // Points into `response`, so it holds for this round only. It stays null when the page has
        // another shape; the page then adds nothing, but its cursor is still followed.
        const Json *sessions = nullptr;
        if (response.is_object()) {
            const auto changes = response.find("changes");
            if (changes != response.end() && changes->is_object()) {
                const auto list = changes->find("sessions");
                if (list != changes->end() && list->is_array())
                    sessions = &*list;
            }
        }
        if (sessions) {
            for (const Json &session : *sessions) {
                if (!session.is_object())
                    continue;
                const auto recordId = session.find("record_id");
                const auto raw = session.find("transcript_raw");
                if (recordId == session.end() || !recordId->is_string() || raw == session.end())
                    continue;
                const QString id = json::string(*recordId);
                if (!wanted.contains(id))
                    continue;
                // A later entry for the same record replaces an earlier one, while a transcript
                // that does not parse leaves the earlier one in place.
                if (std::optional<SttTranscript> transcript = SttTranscript::tryParse(*raw))
                    found.insert(id, std::move(*transcript));
            }
        }
        const std::optional<QString> next = cursorOf(response);
        // A cursor seen before would send the loop round forever. `found` holds wanted ids only,
        // so equal sizes mean that every record has its transcript and the remaining pages can be
        // skipped.
        if (!next || seenCursors.contains(*next) || found.size() >= wanted.size())
            break;
        seenCursors.insert(*next);
        cursor = next;
    }
    co_return found;
}

// Lines up the body, the transcript and the status by index, then picks time, speaker and text for
// each position separately, so a line can take its wording from the body and its time from a
// segment.
QList<ComplaintReportTranscriptLine> ComplaintReportAppendixLoader::_transcriptLines(
    const std::optional<QString> &body, RecordKind kind, const std::optional<PipelineStatus> &status,
    const std::optional<SttTranscript> &transcript)
{
    // Blank lines are dropped before counting, as they would otherwise spoil the comparison with
    // the number of segments.
    QStringList bodyLines;
    for (const QString &line : body.value_or(QString()).split(QLatin1Char('\n'))) {
        const QString trimmed = text::trim(line);
        if (!trimmed.isEmpty())
            bodyLines.append(trimmed);
    }
    QList<SttSegment> segments = transcript ? transcript->segments() : QList<SttSegment>();
    QList<PipelineTranscriptSegment> statusSegments = status ? status->transcriptSegments
                                                             : QList<PipelineTranscriptSegment>();
    // Pairing by index holds only if the counts agree. With 12 body lines and 11 segments there is
    // no telling which line lacks its segment, so the list is dropped and no line gets a time from
    // it, rather than a wrong one. Without a body there is nothing to compare and both lists stay.
    if (!bodyLines.isEmpty()) {
        if (segments.size() != bodyLines.size())
            segments.clear();
        if (statusSegments.size() != bodyLines.size())
            statusSegments.clear();
    }
    const qsizetype count = !bodyLines.isEmpty() ? bodyLines.size()
        : !segments.isEmpty()                    ? segments.size()
                                                 : statusSegments.size();

    // A label is 1 to 20 characters other than a colon at the start of the line: "교사: 안녕하세요"
    // splits into 교사 and 안녕하세요. The expression is built once, on the first call.
    static const QRegularExpression labelled = text::regex(QStringLiteral("^([^:]{1,20}):\\s*(.*)$"));
    QList<ComplaintReportTranscriptLine> lines;
    lines.reserve(count);
    for (qsizetype i = 0; i < count; ++i) {
        // Null where a list is shorter or was cleared, so the choices below need no further range
        // checks.
        const QString *bodyLine = i < bodyLines.size() ? &bodyLines.at(i) : nullptr;
        const SttSegment *segment = i < segments.size() ? &segments.at(i) : nullptr;
        const PipelineTranscriptSegment *statusSegment = i < statusSegments.size() ? &statusSegments.at(i) : nullptr;

        std::optional<QString> label;
        std::optional<QString> labelledText;
        if (bodyLine) {
            const QRegularExpressionMatch match = labelled.match(*bodyLine);
            if (match.hasMatch()) {
                label = normalisedBodyLabel(text::trim(match.captured(1)));
                labelledText = text::trim(match.captured(2));
            }
        }

        ComplaintReportTranscriptLine line;
        // Time, code and voice follow the same preference, so they come from one entry and never
        // mix the two sources.
        if (segment)
            line.startMs = segment->startMs;
        else if (statusSegment)
            line.startMs = statusSegment->startMs;

        QString code;
        std::optional<QString> voice;
        if (segment) {
            code = segment->speaker;
            voice = segment->voice;
        } else if (statusSegment) {
            code = statusSegment->speaker;
            voice = statusSegment->voice;
        }

        // The body's wording wins over a segment's. A label found in the line is cut off here
        // because it is shown as the speaker instead.
        if (labelledText)
            line.text = *labelledText;
        else if (bodyLine)
            line.text = *bodyLine;
        else if (segment)
            line.text = segment->text;
        else if (statusSegment)
            line.text = statusSegment->text;

        // A label in the body wins over the segment's code. 상대 (the other party) depends on the
        // kind of record; 불확실 (uncertain) is passed on as U, so the segment's own code is ignored
        // and only its voice can name the speaker.
        if (!label)
            line.speaker = speakerCodeLabel(code, voice, kind);
        else if (*label == u"상대")
            line.speaker = kind == RecordKind::counselStudent ? QStringLiteral("학생") : QStringLiteral("학부모");
        else if (*label == u"불확실")
            line.speaker = speakerCodeLabel(QStringLiteral("U"), voice, kind);
        else
            line.speaker = *label;
        lines.append(std::move(line));
    }
    return lines;
}

// The row is taken by value and lives in this coroutine's frame, while `record` must outlive the
// call, which _loadOne() ensures by awaiting it.
QCoro::Task<> ComplaintReportAppendixLoader::_loadAttachment(ApiClient &client, LocalMirrorRow row,
                                                             ComplaintReportAppendixRecord &record)
{
    const QString storedName = text::trim(payloadText(row, QStringLiteral("original_filename")).value_or(QString()));
    const QString name = storedName.isEmpty() ? QStringLiteral("원본 파일") : storedName;
    // A row with no status at all also differs from "stored" and ends here, before any request is
    // made.
    if (payloadText(row, QStringLiteral("status")) != QStringLiteral("stored")) {
        addNotice(record, name + QStringLiteral(": 원본 파일을 내려받을 수 없는 상태예요."));
        co_return;
    }
    // Trimmed and lower-cased because the comparisons below are case-sensitive: "Image/PNG" has to
    // match "image/".
    const QString contentType = payloadText(row, QStringLiteral("content_type")).value_or(QString()).trimmed().toLower();
    try {
        auto address = client.attachmentDownloadUrl(row.id);
        const AttachmentDownloadDto download = co_await std::move(address);
        auto fetch = client.downloadPresigned(download.url);
        const QByteArray bytes = co_await std::move(fetch);

        if (contentType.startsWith(QStringLiteral("image/"))) {
            // A single image has no page number; PDF pages below are numbered from 1.
            record.images.append(ComplaintReportAttachmentImage{name, bytes, std::nullopt});
        } else if (contentType == u"application/pdf") {
            // Drawn on a worker, so that a long or large file never holds the
            // window still; pages drawn before a failure are kept.
            auto drawing = syncwork::run([bytes] { return drawPdfPages(bytes); }, QThreadPool::globalInstance());
            const DrawnPdfPages drawn = co_await std::move(drawing);
            for (qsizetype page = 0; page < drawn.pngs.size(); ++page)
                record.images.append(ComplaintReportAttachmentImage{name, drawn.pngs.at(page), int(page) + 1});
            // Thrown again only after the drawn pages were added: a failure on the fourth page
            // keeps three pictures, and the handler below adds the notice. The page-limit notice
            // is then skipped.
            if (drawn.failure)
                std::rethrow_exception(drawn.failure);
            if (drawn.pageCount == 0) {
                addNotice(record, name + QStringLiteral(": PDF 원본을 그림으로 바꾸지 못했어요."));
                co_return;
            }
            if (drawn.pageCount > maxAttachmentPages) {
                // Names the pages left out: 51 pages give "51", 60 pages give "51~60".
                const QString left = drawn.pageCount == maxAttachmentPages + 1
                    ? QString::number(drawn.pageCount)
                    : QString::number(maxAttachmentPages + 1) + u'~' + QString::number(drawn.pageCount);
                // Both arg() calls apply to the literal before the name is joined to it, so a file
                // name that itself contains %1 stays as it is.
                addNotice(record, name + QStringLiteral(": 쪽이 많아 1~%1쪽만 넣었어요. %2쪽은 원본 파일에서 확인해 주세요.")
                                             .arg(maxAttachmentPages)
                                             .arg(left));
            }
        } else {
            addNotice(record, name + QStringLiteral(": 이 파일 형식은 PDF 안에 원본 모양을 넣지 못했어요."));
        }
    } catch (const std::exception &error) {
        // Ends this attachment only: pictures already added stay, and the caller goes on to the
        // next row.
        qCInfo(lcComplaintAppendix) << "Attachment for the appendix failed:" << errorText(error);
        addNotice(record, name + QStringLiteral(": 원본 파일을 불러오지 못했어요."));
    }
}

} // namespace norvash
