#pragma once

#include "account/store/DemoStoreViews.h"
#include "core/Clock.h"
#include "data/RecordQueryItems.h"
#include "domain/RecordLabels.h"

#include <QString>

#include <memory>
#include <optional>

namespace norvash {

// How every record list states a record: one headline that is a processing
// status, the summary or the body. Pure; "now" comes from the clock given.

// The record's own summary when it has one (even an empty one), else the
// summary of its finished AI extraction; trimmed; empty when neither.
QString _recordSummary(const RecordQueryItem &item);

// The text with every run of white space (U+FEFF and U+00A0 included)
// replaced by one space.
QString _collapseWhiteSpace(const QString &text);

// The processing status of a record, or none when it has content to show.
// `bodyOverride` stands for the item's trimmed body; `inCard` gives the
// longer texts that invite a tap.
std::optional<QString> _recordStatus(const RecordQueryItem &item, const std::optional<QString> &bodyOverride = std::nullopt,
                                     bool inCard = false, const Clock &clock = Clock::system());

// The headline outside a card: the status, else the summary, else the body
// collapsed to one paragraph (possibly empty).
QString recordHeadline(const RecordQueryItem &item, const Clock &clock = Clock::system());
// The saved counselling text of the record's session among the store's
// entries: its AI draft when not blank, else its typed text (maybe none);
// none without a session or without its entry.
std::optional<QString> savedCounselBody(const QList<std::shared_ptr<const CounselRecord>> &records,
                                        const RecordQueryItem &item);
bool recordHeadlineIsStatus(const RecordQueryItem &item, const Clock &clock = Clock::system());

// Whether a chat or document import has had more than 30 minutes to produce
// something and still shows nothing, with no import pending.
bool importStalled(const RecordQueryItem &item, const Clock &clock = Clock::system());

// Whether two texts say nearly the same, ignoring white space and
// punctuation: a Dice coefficient of at least 0.8 over adjacent UTF-16 pairs.
// Linear in the texts' lengths.
bool _nearlySame(const QString &a, const QString &b);

} // namespace norvash
