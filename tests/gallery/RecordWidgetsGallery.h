#pragma once

#include "core/Json.h"
#include "data/RecordQueryItems.h"
#include "shared/ai/M2RecordSections.h"

#include <QDateTime>
#include <QImage>
#include <QList>
#include <QString>

#include <qcoro/qcorotask.h>

#include <memory>

class QWidget;

namespace norvash {
class AppDatabase;
class Clock;
class RepositorySet;
class SessionCoordinator;
} // namespace norvash

namespace norvash::gallery {

// Stores a row as the service would send it in sync (version 1).
QCoro::Task<> putServerRow(RepositorySet &set, QString table, QString id, Json columns, QDateTime updatedAt);

// The records the "record widgets" page shows, seeded into an account
// database as the service would send them: a transcribed counselling with two
// students, a document being organised, an observation with a strength and a
// risk, and a recording waiting for the phone. `now` is the gallery's clock.
QCoro::Task<> seedRecordGallery(std::shared_ptr<AppDatabase> database, RepositorySet &set, QDateTime now);

// Fills the window with the page: the kind filter bar over one card per
// record, as the record list shows them, and under the counselling's card its
// extras, read through `coordinator` (none without it).
void buildRecordWidgetsPage(QWidget *window, const QList<RecordQueryItem> &items, Clock &clock,
                            SessionCoordinator *coordinator);

// The AI extraction of the gallery's counselling record as the service sends
// it: the summary and domains, evidence for both students and a promise
// candidate.
QCoro::Task<> seedRecordAiSections(RepositorySet &set, QDateTime now);

// Fills the window with the AI sections of the record over that snapshot.
void buildRecordAiSectionsPage(QWidget *window, const RecordQueryItem &record, const m2sections::_Snapshot &snapshot,
                               Clock &clock);

// Signs a teacher up to an in-process development service, seeds the
// account's database, reads the records back and renders
// the page at the five text-size steps to <folder>/record-widgets-step<N>.png,
// and the counselling record's AI sections to
// <folder>/record-ai-sections-step<N>.png. Gives the number of images
// written, or -1 when one could not be written.
int writeRecordWidgetsGallery(const QString &folder);

} // namespace norvash::gallery
