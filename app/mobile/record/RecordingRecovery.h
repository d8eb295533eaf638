#pragma once
// The ways back into a recording whose processing failed or never went on:
// retry it, reopen the step it waits for, or replace its transcription with
// text written by hand. Each takes the calling screen and the recording's
// outbox row id, opens the screen that carries the recording on through the
// phone routes, and completes when that screen has closed. Nothing opens
// once the calling screen has gone; without a signed-in account or its
// recording pipeline they do nothing.

#include <QSet>
#include <QString>

#include <qcoro/qcorotask.h>

class QWidget;

namespace norvash::mobile {

inline const QString recordingManualEntryFailedMessage =
    QStringLiteral("직접 입력 화면을 열지 못했어요. 다시 시도해 주세요.");

// Recording ids whose retry is running, for the whole process: a second
// retry of the same recording is ignored while the first runs.
QSet<QString> &_recordingRetriesInFlight();

// Retries the recording in the pipeline, then opens the processing screen,
// or the student screen for a recording still waiting for its student.
// Failures of the pipeline reach the caller.
QCoro::Task<> retryRecordingProcessing(QWidget *context, QString recordingId);

// Opens the processing screen for a recording with a session, otherwise the
// student screen with the recording's length, student and reservation.
QCoro::Task<> openRecordingAssignmentOrProcessing(QWidget *context, QString recordingId);

// Opens the memo editor for a voice memo, or the text entry for a
// counselling recording, so that typed text takes the recording's place;
// once saved, the recording is resolved. Failures show
// recordingManualEntryFailedMessage on the calling screen.
QCoro::Task<> openRecordingManualEntry(QWidget *context, QString recordingId);

} // namespace norvash::mobile
