#pragma once

#include "DevSyncState.h"
#include "api/RecordSettingsDto.h"
#include "fakeservice/FakeService.h"

#include <QDateTime>
#include <QHash>
#include <QString>
#include <QStringList>

#include <functional>
#include <optional>

namespace norvash::fake {

// A class's school-record settings as the service keeps them. Until saved
// they are the defaults: set-up needed, no level, no subjects, the career
// area only.
struct DevRecordSettings {
    std::optional<QString> schoolLevel;
    QList<RecordSubjectDto> subjects;
    QStringList creativeAreas{QStringLiteral("career")};
    QStringList schoolIdentifiers;
    bool needsSetup = true;
    bool defaults = true;
    std::optional<QDateTime> updatedAt;
};

// The school-record state of every account, in memory: the record settings
// of each class, the slot catalogue derived from them and the slots the
// teacher filed evidence items under.
//
// Routes:
// - GET "/classes/{id}/record-settings": the class's settings (404 for a
//   class the account does not have);
// - PUT "/classes/{id}/record-settings": "school_level" of "elementary",
//   "middle" or "high" (422 "invalid_school_level"); "creative_areas" of
//   "autonomy", "club" and "career", "career" among them; "school_identifiers"
//   texts of at most 40 characters; "subjects", when sent, each with a
//   non-empty "id" and "name", a known "kind" and flags (422 otherwise).
//   Without "subjects" while the defaults stand, an elementary or middle
//   class gets its grade's default subjects (none without a grade). Stores
//   the settings as saved (no set-up needed, no longer the defaults) and
//   answers them; the catalogue follows at once;
// - GET "/record-slots/catalog?class_id=": the rulebook and the slots of the
//   class's settings: "behavior", "creative:<area>" per creative area and
//   "subject:<id>" per subject not hidden, all ready;
// - GET "/students/{id}/record-slots/untagged": the student's evidence items
//   that are neither rejected nor filed under a slot, newest record first;
// - POST "/evidence/slot-override-batch": files items under slots, all or
//   nothing: each item must be the account's (404) and each key a ready slot
//   of the catalogue of the item's student's class (422 "invalid_slot").
class DevRecordSlotState final {
public:
    using Authenticate = std::function<std::optional<QString>(const FakeRequest &)>;
    using Now = std::function<QDateTime()>;

    DevRecordSlotState(FakeService &service, DevSyncState &sync, Authenticate authenticate, Now now);

    // The class's settings as stored, or the defaults.
    DevRecordSettings settings(const QString &userId, const QString &classId) const;
    // Stores the class's settings as saved ones (the form's save and tests).
    void saveSettings(const QString &userId, const QString &classId, DevRecordSettings settings);
    // The slot keys an evidence item is filed under; empty when none.
    QStringList slotOverride(const QString &userId, const QString &evidenceId) const;

    // The class's catalogue as the route answers it.
    Json catalog(const QString &userId, const QString &classId) const;

private:
    FakeResponse getSettings(const QString &userId, const QString &classId) const;
    FakeResponse putSettings(const QString &userId, const QString &classId, const FakeRequest &request);
    FakeResponse getCatalog(const QString &userId, const FakeRequest &request) const;
    FakeResponse untagged(const QString &userId, const QString &studentId) const;
    FakeResponse overrideBatch(const QString &userId, const FakeRequest &request);
    bool hasLive(const QString &userId, const QString &table, const QString &id) const;
    // The ready slot keys of the class's catalogue.
    QStringList readySlotKeys(const QString &userId, const QString &classId) const;

    DevSyncState &m_sync;
    Authenticate m_authenticate;
    Now m_now;
    // By user id, then class id.
    QHash<QString, QHash<QString, DevRecordSettings>> m_settings;
    // By user id, then evidence id.
    QHash<QString, QHash<QString, QStringList>> m_slotOverrides;
};

} // namespace norvash::fake
