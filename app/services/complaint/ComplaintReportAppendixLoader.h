#pragma once

#include "api/OutputDtos.h"
#include "api/PipelineStatus.h"
#include "domain/EntityEnums.h"
#include "services/complaint/ComplaintReportModel.h"
#include "stt/SttTranscript.h"

#include <QHash>
#include <QList>
#include <QString>

#include <qcoro/qcorotask.h>

#include <optional>

namespace norvash {

class ApiClient;
class RecordQueries;
class RecordingOutboxRepository;
class RepositorySet;
struct LocalMirrorRow;

// Gathers the appendix of a complaint incident file: for every source record
// the output cites, its full text or, for a recorded conversation, its
// transcript line by line, and pictures of the attached files of chat and
// document records. It reads the service and this computer's own copies, and
// whatever it cannot get becomes a short Korean notice on the record
// concerned, which the PDF prints instead; no single record or file fails the
// whole.
//
// Runs on the UI thread's event loop, one record at a time and within a
// record one attachment at a time; the pages of a PDF are drawn on a worker. The transcripts the service has synced are
// pulled at most once per load, straight through ApiClient::sync, so that the
// sync engine's own position and state are never touched.
class ComplaintReportAppendixLoader final {
public:
    // PDF attachments are drawn at this resolution (an A4 page: 1191 × 1684),
    // a page far larger than A4 at a lower one (PdfPageRasteriser).
    static constexpr int pageDpi = 144;
    // The pages drawn of one PDF attachment; a notice names the pages left out.
    static constexpr int maxAttachmentPages = 50;

    // One appendix record per distinct source record of the output's
    // snapshot, earliest first; none without a snapshot. The queries, the
    // recording outbox and the repository set belong to the signed-in account
    // and may each be null (outside an account all three are); they and the
    // client must outlive the load.
    static QCoro::Task<QList<ComplaintReportAppendixRecord>> load(ApiClient &client, OutputDto output,
                                                                  RecordQueries *queries,
                                                                  RecordingOutboxRepository *outbox,
                                                                  RepositorySet *repositories);

    // The lines of a conversation: one per non-empty body line, else one per
    // transcript segment, else one per status segment. A segment list is used
    // beside body lines only when it has exactly as many entries; times and
    // speakers come from the transcript, else from the status.
    static QList<ComplaintReportTranscriptLine> _transcriptLines(const std::optional<QString> &body, RecordKind kind,
                                                                 const std::optional<PipelineStatus> &status,
                                                                 const std::optional<SttTranscript> &transcript);

    // Adds the pictures of one attachment row to `record`, or a notice naming
    // the file: an image as downloaded, a PDF as one PNG per page (up to
    // maxAttachmentPages).
    static QCoro::Task<> _loadAttachment(ApiClient &client, LocalMirrorRow row, ComplaintReportAppendixRecord &record);

private:
    struct _Source;
    struct _Load;

    static QCoro::Task<ComplaintReportAppendixRecord> _loadOne(_Load &load, const _Source &source);
    // Transcripts by record id of the transcript candidates, from the
    // service's pull stream; failures end the pull with what it has.
    static QCoro::Task<QHash<QString, SttTranscript>> _syncedTranscripts(ApiClient &client, QList<_Source> candidates);
};

} // namespace norvash
