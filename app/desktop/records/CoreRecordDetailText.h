#pragma once

#include "account/store/DemoStoreViews.h"
#include "core/Clock.h"
#include "data/RecordQueryItems.h"
#include "domain/RecordLabels.h"

#include <QList>
#include <QString>
#include <QStringList>

#include <optional>

namespace norvash {

// What the record detail dialog says about a record, apart from the screen.

// "김민준, 이서연 · 3/5 · 관찰": the linked students (left out without any),
// the day and the kind.
QString coreRecordDetailTitle(const RecordQueryItem &record);
// For a counselling record "녹음 · 원문 있음" with an original transcript,
// else "직접 작성"; none for other kinds.
std::optional<QString> coreRecordDetailSubtitle(const RecordQueryItem &record);
// The dialog body's height for a window that high, 320..720.
int coreRecordDetailBodyHeight(int windowHeight, double textScale);
// "2026년 3월 5일 (목)", with " 오후 2:05" for any time but midnight, and
// " · 3교시" with a period.
QString coreRecordDetailDate(const RecordQueryItem &record);
// The lines of the seal box; none without an original seal.
std::optional<QStringList> coreRecordDetailSealLines(const RecordQueryItem &record);
// The entry's original text, else its AI draft, trimmed; none when both are
// blank or there is no entry.
std::optional<QString> coreRecordDetailCounselText(const std::optional<CounselRecord> &entry);
// What the body box says when the body is blank.
QString coreRecordDetailEmptyBody(const RecordQueryItem &record, const std::optional<CounselRecord> &entry,
                                  const Clock &clock = Clock::system());
// "<name>_<yyyyMMdd>_상담.pdf" of the entry, as the save dialog proposes it.
QString coreRecordDetailPdfName(const CounselRecord &entry);

} // namespace norvash
