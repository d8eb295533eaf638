// The complaint appendix end to end: records synced to the development
// service, loaded into an appendix and printed in the incident file, which
// poppler's tools then read.
#include "services/complaint/ComplaintReportAppendixLoader.h"

#include "ComplaintAppendixTestSupport.h"
#include "PdfTestSupport.h"
#include "account/DevServiceDevice.h"
#include "account/outbox/RecordingOutboxRepository.h"
#include "account/repositories/TypedRepositories.h"
#include "data/RecordQueries.h"
#include "fakeservice/FakeAttachmentService.h"
#include "services/complaint/ComplaintReportModel.h"
#include "services/complaint/ComplaintReportPdf.h"

#include <QCryptographicHash>
#include <QRegularExpression>

#include <gtest/gtest.h>

using namespace norvash;
using namespace norvash::test;

namespace {

// A reviewed record of the student, as the device sends it.
QString putReviewedRecord(DevServiceDevice &device, const QString &studentId, int academicYear, const char *kind,
                          const char *source, const QDateTime &at, const QString &body)
{
    // With no id passed, put returns the string that callers keep as the new record's id. A later
    // put that passes that id as its third argument changes the same record instead of adding one.
    return device.put("records", {{QStringLiteral("kind"), QString::fromLatin1(kind)},
                                  {QStringLiteral("capture_source"), QString::fromLatin1(source)},
                                  {QStringLiteral("occurred_at"), at},
                                  {QStringLiteral("academic_year"), academicYear},
                                  {QStringLiteral("body"), body},
                                  {QStringLiteral("primary_student_id"), studentId},
                                  {QStringLiteral("review_state"), QStringLiteral("reviewed")},
                                  {QStringLiteral("ai_fields"), Json::object()},
                                  {QStringLiteral("sensitive"), false},
                                  {QStringLiteral("risk_flag"), false}});
}

// Copies the sync state table as key and value pairs. The ORDER BY gives two copies the same row
// order, so comparing them with == shows a changed, added or removed row and nothing else.
QList<std::pair<QString, QString>> appendixE2eState(AppDatabase &db)
{
    QList<std::pair<QString, QString>> rows;
    for (const SqlRow &row : runCoro(db.selectRows(QStringLiteral("SELECT key, value FROM sync_state_rows ORDER BY key"))))
        rows.append({row.values().value(QStringLiteral("key")).toString(), row.values().value(QStringLiteral("value")).toString()});
    return rows;
}

// Each of the three records gets its printed content by another route: the call joins its synced
// body with a transcript held on this computer, the counselling has only a body, and the document
// brings a PDF that was uploaded and is downloaded again.
TEST(ComplaintAppendixDevServiceTest, SyncedCallAndDocumentPrintInTheIncidentFile)
{
    DevServiceHarness dev;
    ASSERT_TRUE(dev.listening);
    fake::FakeAttachmentService files(dev.service);
    DevServiceDevice device(QStringLiteral("device-A"), dev.service.baseUrl(), dev.clock);
    const QString userId = dev.signUp(device).id;
    device.open(userId);
    const QString studentId = device.putStudent();

    // By time the order is call (00:10), counselling (00:20), document (00:40). The output further
    // down lists document, call, counselling, so the expected appendix order can only come from
    // sorting by time.
    const QDateTime callAt(QDate(2026, 3, 2), QTime(0, 10), Qt::UTC);
    const QDateTime documentAt(QDate(2026, 3, 2), QTime(0, 40), Qt::UTC);
    const QDateTime counselAt(QDate(2026, 3, 2), QTime(0, 20), Qt::UTC);
    auto record = [&](const char *kind, const char *source, const QDateTime &at, const QString &body) {
        return putReviewedRecord(device, studentId, 2025, kind, source, at, body);
    };
    // Two labelled lines, to match the two transcript segments stored further down. The loader
    // pairs lines with segments by position, so adding a line here without a segment would cost
    // the call its times.
    const QString callId = record("parent_call", "recording", callAt,
                                  QStringLiteral("선생님: 안녕하세요, 담임입니다.\n보호자: 어제 다툰 일로 전화드렸어요."));
    // The session is the link between the call and its recording: it names the record, and the
    // recording row stored later names the session. Without it the loader could not get from the
    // call to the transcript on this computer.
    const QString sessionId = device.put("sessions", {{QStringLiteral("record_id"), callId},
                                                      {QStringLiteral("student_id"), studentId},
                                                      {QStringLiteral("pipeline"), QStringLiteral("counsel")},
                                                      {QStringLiteral("source"), QStringLiteral("voice")},
                                                      {QStringLiteral("status"), QStringLiteral("confirmed")},
                                                      {QStringLiteral("occurred_at"), callAt},
                                                      {QStringLiteral("academic_year"), 2025},
                                                      {QStringLiteral("topics"), QStringList()},
                                                      {QStringLiteral("suggested_topics"), QStringList()}});
    const QString documentId = record("document", "file_import", documentAt, QStringLiteral("가정통신문 회신서"));
    const QString counselId = record("counsel_student", "typed", counselAt, QStringLiteral("쉬는 시간 다툼에 대해 이야기함"));
    // Sends the records and the session first, because the attachment created below names
    // documentId, which the service has to know by then.
    device.sync();

    // The document's PDF goes up as the attachment outbox sends it; once the
    // upload is confirmed the service sends its row, stored, in the next pull.
    files.onCompleted = [&dev](const fake::FakeRequest &request, const fake::FakeAttachmentService::Attachment &attachment) {
        dev.state.storeAttachment(request, attachment);
    };
    const QString attachmentId = QStringLiteral("9b2f3c1e-5d4a-4e6f-8a7b-1c2d3e4f5a6b");
    const QByteArray pdf = a4Pdf(2);
    // The upload takes the SHA-256 in Base64, whereas the body fingerprints of a report are
    // compared in hexadecimal.
    const QString digest = QString::fromLatin1(QCryptographicHash::hash(pdf, QCryptographicHash::Sha256).toBase64());
    const QString pdfType = QStringLiteral("application/pdf");
    // The order of the three calls matters: creating the attachment returns the upload address and
    // headers, the put sends the bytes to that address, and completing it leads to onCompleted,
    // which puts the row into the service's state.
    const AttachmentUploadDto upload = runCoro(device.client->createAttachment(
        attachmentId, documentId, QStringLiteral("pdf"), pdfType, pdf.size(), digest, QStringLiteral("회신서.pdf"), 0));
    runCoro(device.client->putPresigned(UploadSource::fromBytes(pdf), pdf.size(), pdfType, upload.uploadHeaders,
                                        upload.uploadUrl));
    runCoro(device.client->completeAttachment(attachmentId));
    // This second sync brings the attachment row into the account database. The loader is given
    // only that database to find a record's files, so without the pull the document would print
    // without its pages.
    device.sync();
    const auto stored = runCoro(device.set->attachments().forRecord(documentId));
    ASSERT_EQ(stored.size(), 1);
    EXPECT_EQ(stored[0].payload.value(QStringLiteral("status")).text(), QStringLiteral("stored"));

    // The call's recording on this computer, with its transcript.
    RecordingOutboxRepository outbox(device.db, dev.clock,
                                     RecordingOutboxGuards{[] {}, [] {}, [] { return RecordingWriteLease(); }});
    // No file exists at this path. The call still gets its duration and transcript, since both are
    // read from the columns patched in below and not from the audio.
    const QString rowId = runCoro(outbox.beginCapture(QStringLiteral("/nowhere/call.m4a"), QStringLiteral("audio/mp4")));
    RecordingOutboxRowsCompanion columns;
    columns.sessionId = std::optional<QString>(sessionId);
    // One second more than the last segment's end (4509000 ms is 4509 s), so the 4510 expected
    // later shows that the row's own duration goes before the one worked out from the transcript.
    columns.originalDurationSeconds = std::optional<qint64>(4510);
    // The segment texts are shorter than the body lines on purpose of the check below: the printed
    // words must be those of the body, while the segments lend only the start times. The codes T
    // and P agree with the body's labels for teacher and parent.
    columns.transcript = std::optional<Json>(
        SttTranscript(QStringLiteral("sherpa-onnx"), QStringLiteral("v1"), true,
                      {SttSegment{1000, 4000, QStringLiteral("T"), QStringLiteral("안녕하세요"), std::nullopt},
                       SttSegment{4503000, 4509000, QStringLiteral("P"), QStringLiteral("어제 일"), std::nullopt}})
            .toJson());
    runCoro(outbox.patch(rowId, std::nullopt, columns));

    OutputDto output;
    output.type = QStringLiteral("complaint_report");
    output.status = QStringLiteral("confirmed");
    output.student.name = QStringLiteral("김하늘");
    OutputSnapshotDto snapshot;
    // Labels and originals belong together by position. With the originals appended below as
    // document, call and counselling, E1 is the document, E2 the call and E3 the counselling.
    for (const char *label : {"E1", "E2", "E3"}) {
        OutputEvidenceRowDto row;
        row.label = QString::fromLatin1(label);
        row.content = QStringLiteral("근거");
        snapshot.table.append(row);
    }
    for (const auto &[id, kind, at] : {std::tuple{documentId, "document", documentAt},
                                       std::tuple{callId, "parent_call", callAt},
                                       std::tuple{counselId, "counsel_student", counselAt}}) {
        OutputOriginalDto original;
        original.recordId = id;
        original.kind = QString::fromLatin1(kind);
        original.occurredAt = at;
        original.serverReceivedAt = at;
        original.bodySha256 = QString(64, QLatin1Char('a'));
        snapshot.originals.append(original);
    }
    output.snapshot = snapshot;

    // Taken after the last sync of the device and before the load, so that a difference afterwards
    // can only stem from the loader. Clearing the request log likewise makes the /sync count cover
    // the loader's own pulls alone.
    const auto stateBefore = appendixE2eState(*device.db);
    dev.service.clearRequests();
    RecordQueries queries(device.db);
    const QList<ComplaintReportAppendixRecord> appendix = runCoro(
        ComplaintReportAppendixLoader::load(*device.client, output, &queries, &outbox, device.set.get()));
    // The pull of synced transcripts (for the typed counselling) stopped at the
    // repeated cursor and left the sync engine's position and state as they were.
    EXPECT_EQ(dev.service.requestsTo(QStringLiteral("/sync")).size(), 2);
    EXPECT_EQ(appendixE2eState(*device.db), stateBefore);

    ASSERT_EQ(appendix.size(), 3);
    // Sorted by time the call comes first, yet it keeps the label E2 from its place in the output:
    // labels are settled before the records are put in order.
    const ComplaintReportAppendixRecord &call = appendix[0];
    EXPECT_EQ(call.recordId, callId);
    EXPECT_EQ(call.evidenceLabel, QStringLiteral("E2"));
    EXPECT_EQ(call.durationSeconds, 4510);
    // Time from the segment, speaker from the label and text from the body: 선생님 becomes 교사 and 보호자
    // becomes 학부모.
    EXPECT_EQ(call.transcript,
              (QList<ComplaintReportTranscriptLine>{{1000, QStringLiteral("교사"), QStringLiteral("안녕하세요, 담임입니다.")},
                                                    {4503000, QStringLiteral("학부모"), QStringLiteral("어제 다툰 일로 전화드렸어요.")}}));
    EXPECT_TRUE(call.messages.isEmpty()) << call.messages.join(u'|').toStdString();
    EXPECT_EQ(appendix[1].recordId, counselId);
    // Neither this computer nor the pull has a transcript for the typed counselling, so its body
    // becomes the line. value(0) yields a default line when the list is empty, which fails the
    // check without reading out of range.
    EXPECT_EQ(appendix[1].transcript.value(0).text, QStringLiteral("쉬는 시간 다툼에 대해 이야기함"));
    const ComplaintReportAppendixRecord &document = appendix[2];
    EXPECT_EQ(document.body, QStringLiteral("가정통신문 회신서"));
    // Each page of the PDF becomes one image with a page number counted from 1. The assertion
    // protects the index in the next line.
    ASSERT_EQ(document.images.size(), 2);
    EXPECT_EQ(document.images[1].page, 2);
    EXPECT_TRUE(document.messages.isEmpty()) << document.messages.join(u'|').toStdString();

    const ComplaintReportModel model =
        ComplaintReportModel::fromOutput(output, appendix, {}, false, QDateTime(QDate(2026, 3, 3), QTime(9, 0)), false);
    const QByteArray file = ComplaintReportPdf::build(model, boldFont(), regularFont());
    // Korean text has to come out as UTF-8 to be compared with the literals below.
    const ToolOutput text = runOnPdf(QStringLiteral("pdftotext"), {QStringLiteral("-enc"), QStringLiteral("UTF-8")}, file);
    ASSERT_EQ(text.exitCode, 0);
    // pdftotext spaces words by their gaps, so texts are compared without
    // white space.
    const auto flat = [](QString value) { return value.remove(QRegularExpression(QStringLiteral("\\s"))); };
    const QString readable = flat(text.out);
    // Minutes run on past the hour: 4503000 ms is 4503 s, which is 75 minutes and 3 seconds and
    // prints as 75:03, while 1000 ms prints as 00:01.
    for (const QString &expected : {QStringLiteral("6) 원본 첨부"), QStringLiteral("00:01  교사: 안녕하세요, 담임입니다."),
                                    QStringLiteral("75:03  학부모: 어제 다툰 일로 전화드렸어요."),
                                    QStringLiteral("쉬는 시간 다툼에 대해 이야기함"), QStringLiteral("회신서.pdf · 2쪽")})
        EXPECT_TRUE(readable.contains(flat(expected))) << expected.toStdString() << "\n" << text.out.toStdString();
    // The tool lists embedded pictures, which shows that the attachment's pages are really in the
    // file; the text check above could pass with the caption alone.
    const ToolOutput images = runOnPdf(QStringLiteral("pdfimages"), {QStringLiteral("-list")}, file);
    ASSERT_EQ(images.exitCode, 0);
    // A header of two lines, then one line per picture: the two pages.
    EXPECT_EQ(images.out.trimmed().split(QLatin1Char('\n')).size(), 2 + 2) << images.out.toStdString();

    device.close();
}

// A report the development service writes names the source record of each
// evidence row with its fingerprint, so the appendix finds the record and its
// attached PDF: before the service sent "originals" no attachment ever
// reached an incident file made against it.
TEST(ComplaintAppendixDevServiceTest, AReportOverARecordWithAnAttachedPdfListsItsOriginalAndPages)
{
    DevServiceHarness dev;
    ASSERT_TRUE(dev.listening);
    fake::FakeAttachmentService files(dev.service);
    files.onCompleted = [&dev](const fake::FakeRequest &request, const fake::FakeAttachmentService::Attachment &attachment) {
        dev.state.storeAttachment(request, attachment);
    };
    DevServiceDevice device(QStringLiteral("device-A"), dev.service.baseUrl(), dev.clock);
    const QString userId = dev.signUp(device).id;
    device.open(userId);
    const QString studentId = device.putStudent();

    const QDateTime noteAt(QDate(2026, 3, 2), QTime(0, 10), Qt::UTC);
    const QDateTime letterAt(QDate(2026, 3, 2), QTime(0, 40), Qt::UTC);
    auto record = [&](const char *kind, const char *source, const QDateTime &at, const QString &body) {
        return putReviewedRecord(device, studentId, 2026, kind, source, at, body);
    };
    const QString noteId = record("observation", "typed", noteAt, QStringLiteral("쉬는 시간에 친구와 다툼"));
    const QString letterId = record("document", "file_import", letterAt, QStringLiteral("가정통신문 회신서"));
    // Read before the sync and before the clock is moved, so it holds the time at which the
    // service takes in the letter. The report must go on giving this time after the correction.
    const QDateTime receivedAt = dev.serviceNow;
    device.sync();

    const QString attachmentId = QStringLiteral("4f0c2a1e-7d3b-4c5e-9a8b-2d3e4f5a6b7c");
    const QByteArray pdf = a4Pdf(3);
    const QString pdfType = QStringLiteral("application/pdf");
    const AttachmentUploadDto upload = runCoro(device.client->createAttachment(
        attachmentId, letterId, QStringLiteral("pdf"), pdfType, pdf.size(),
        QString::fromLatin1(QCryptographicHash::hash(pdf, QCryptographicHash::Sha256).toBase64()),
        QStringLiteral("회신서.pdf"), 0));
    runCoro(device.client->putPresigned(UploadSource::fromBytes(pdf), pdf.size(), pdfType, upload.uploadHeaders,
                                        upload.uploadUrl));
    runCoro(device.client->completeAttachment(attachmentId));
    // The letter's text is corrected once after it was received.
    dev.serviceNow = receivedAt.addSecs(5400);
    // The correction reaches the service 5400 s, or 90 minutes, after the first version. Passing
    // letterId makes the put an edit of the same record, so the report has to show one revision,
    // the new time of change and the old time of receipt.
    const QString corrected = QStringLiteral("가정통신문 회신서 (보호자 서명 있음)");
    device.put("records", {{QStringLiteral("body"), corrected}}, letterId);
    device.sync();

    // Two reviewed items from the letter and one from the note.
    auto reviewed = [&](const char *id, const QString &recordId, const QDateTime &at, const char *content) {
        dev.state.sync().writeServiceRow(userId, QStringLiteral("evidence_items"), QString::fromLatin1(id),
                                         Json{{"record_id", json::toStd(recordId)}, {"student_id", json::toStd(studentId)},
                                              {"domain", "peer"}, {"valence", "concern"}, {"content", content},
                                              {"review_state", "reviewed"},
                                              {"occurred_at", json::toStd(at.toString(Qt::ISODateWithMs))}});
    };
    // The letter's items go in before the note's, but the note is 30 minutes older. Its place as
    // E1 in the report therefore comes from the time and not from the order of writing.
    reviewed("ev-a", letterId, letterAt, "보호자가 회신서에 서명함");
    reviewed("ev-b", letterId, letterAt, "회신서에 상담 요청이 적힘");
    reviewed("ev-c", noteId, noteAt, "쉬는 시간에 친구와 다툼");

    // The period of 1 to 31 March takes in all three items, which lie on 2 March.
    const OutputCreationDto made = runCoro(device.client->createComplaintReport(
        studentId, QDate(2026, 3, 1).startOfDay(), QDate(2026, 3, 31).startOfDay(), {}));
    // Polls the job a fixed three times without waiting between the calls. If the report were not
    // finished by then, the status assertion below would end the test.
    for (int poll = 0; poll < 3; ++poll)
        runCoro(device.client->fetchJob(made.jobId));
    const OutputDto output = runCoro(device.client->fetchOutput(made.outputId));
    ASSERT_EQ(output.status, QStringLiteral("ready"));
    ASSERT_TRUE(output.snapshot.has_value());

    // One original per evidence row, at the row's place: E1 the note, E2 and
    // E3 the letter as it stands now.
    const auto serviceRecord = [&](const QString &id) {
        return dev.state.sync().serviceRow(userId, QStringLiteral("records"), id).value_or(Json::object());
    };
    const QList<OutputOriginalDto> &originals = output.snapshot->originals;
    ASSERT_EQ(originals.size(), 3);
    EXPECT_EQ(originals[0].recordId, noteId);
    EXPECT_EQ(originals[0].kind, QStringLiteral("observation"));
    // The note was never corrected: no revisions, and hence no time of a last change.
    EXPECT_EQ(originals[0].revisionCount, 0);
    EXPECT_EQ(originals[0].lastChangedAt, std::nullopt);
    const OutputOriginalDto &letter = originals[1];
    EXPECT_EQ(letter.recordId, letterId);
    EXPECT_EQ(originals[2].recordId, letterId);
    EXPECT_EQ(letter.kind, QStringLiteral("document"));
    EXPECT_EQ(letter.occurredAt, letterAt);
    EXPECT_EQ(letter.serverReceivedAt, receivedAt);
    // The fingerprint covers the UTF-8 bytes of the corrected body, in hexadecimal. A hash of the
    // body as first received would differ.
    EXPECT_EQ(letter.bodySha256,
              QString::fromLatin1(QCryptographicHash::hash(corrected.toUtf8(), QCryptographicHash::Sha256).toHex()));
    EXPECT_EQ(letter.audioSha256, std::nullopt);
    EXPECT_EQ(letter.revisionCount, 1);
    EXPECT_EQ(letter.lastChangedAt, std::optional<QDateTime>(dev.serviceNow));
    EXPECT_EQ(letter.recordNo, std::optional<QString>(fake::textOf(serviceRecord(letterId), "record_no")));
    // Needed beside the comparison above, which would also hold if the service and the report both
    // had an empty number.
    EXPECT_FALSE(letter.recordNo.value_or(QString()).isEmpty());

    RecordQueries queries(device.db);
    // The outbox is null because neither record is a conversation with a recording; the loader has
    // to accept that.
    const QList<ComplaintReportAppendixRecord> appendix =
        runCoro(ComplaintReportAppendixLoader::load(*device.client, output, &queries, nullptr, device.set.get()));
    const ComplaintReportModel model =
        ComplaintReportModel::fromOutput(output, appendix, {}, true, QDateTime(QDate(2026, 3, 3), QTime(9, 0)), false);
    // The two lists count differently. There is one original per evidence row, so three, but one
    // appendix entry per record, so two: the letter behind E2 and E3 appears once, under the first
    // of its labels.
    ASSERT_EQ(model.originals.size(), 3);
    EXPECT_EQ(model.originals[1].value("record_no", Json(nullptr)), json::toStd(*letter.recordNo));
    ASSERT_EQ(model.appendixRecords.size(), 2);
    EXPECT_EQ(model.appendixRecords[0].recordId, noteId);
    EXPECT_EQ(model.appendixRecords[0].evidenceLabel, QStringLiteral("E1"));
    const ComplaintReportAppendixRecord &attached = model.appendixRecords[1];
    EXPECT_EQ(attached.recordId, letterId);
    EXPECT_EQ(attached.evidenceLabel, QStringLiteral("E2"));
    // Follows from the one revision counted after the correction, and the body beside it is the
    // corrected text.
    EXPECT_TRUE(attached.teacherEdited);
    EXPECT_EQ(attached.body, std::optional<QString>(corrected));
    // Gathers file name and page of each image, so that one comparison covers the number of pages,
    // their order and the file they belong to.
    QList<std::pair<QString, std::optional<int>>> pages;
    for (const ComplaintReportAttachmentImage &image : attached.images)
        pages.append({image.fileName, image.page});
    EXPECT_EQ(pages, (QList<std::pair<QString, std::optional<int>>>{
                         {QStringLiteral("회신서.pdf"), 1}, {QStringLiteral("회신서.pdf"), 2}, {QStringLiteral("회신서.pdf"), 3}}));
    EXPECT_TRUE(attached.messages.isEmpty()) << attached.messages.join(u'|').toStdString();

    device.close();
}

} // namespace
