#pragma once

#include "api/AuthModels.h"

#include <QPointer>
#include <QUrl>
#include <QWidget>

#include <qcoro/qcorotask.h>

#include <functional>
#include <memory>
#include <optional>
#include <tuple>

class QVBoxLayout;

namespace norvash {

class AppDatabase;
class RepositorySet;
class SessionCoordinator;

// What the start checklist reads of the open account. The program's values
// come from the session coordinator (forCoordinator); tests hand their own.
struct DesktopStartChecklistData {
    // The account's repository set, null without an account; a different
    // one means another account.
    std::function<RepositorySet *()> repositories;
    // The account's database, null without one.
    std::function<std::shared_ptr<AppDatabase>()> database;
    // The signed-in teacher's profile, when known.
    std::function<std::optional<MeProfile>()> profile;
    // Notifies on every change of the account.
    QObject *changeSource = nullptr;

    static DesktopStartChecklistData forCoordinator(SessionCoordinator &coordinator);
};

// The card at the top of the today page that walks a new teacher through the
// three first steps (the roster, a first record, the phone app). A step
// leaves once done; the card leaves when all three are done or when the
// teacher hides it. The hidden card and the phone step are kept in the
// account's state table.
class DesktopStartChecklist final : public QWidget {
    Q_OBJECT
    Q_DISABLE_COPY_MOVE(DesktopStartChecklist)

public:
    static const QString hiddenKey;
    static const QString phoneDoneKey;

    // `data` none: the session coordinator of the program's window, found
    // when the card is first shown (none there: the card stays empty).
    DesktopStartChecklist(bool rosterDone, int refreshValue,
                          std::optional<DesktopStartChecklistData> data = std::nullopt, QWidget *parent = nullptr);
    ~DesktopStartChecklist() override;

    // The start guide on the public web site.
    static QUrl guideUrl();

    // Whether the desktop store holds a student.
    void setRosterDone(bool done);
    // The today page's reload marker: a new value tests the records and reads
    // the state values again.
    void setRefreshValue(int value);

    bool isLoaded() const { return m_loaded; }
    // The records test has not answered yet.
    bool isTestingRecords() const { return m_records == RecordsTest::pending || m_recordsRetesting; }
    // The number of steps done, 0 to 3.
    int doneCount() const;
    // The card is on screen (not loading, hidden or complete).
    bool showsCard() const { return m_card != nullptr; }

public Q_SLOTS:
    // Looks at the account again; another account loads everything anew.
    void refreshDependencies();

protected:
    void showEvent(QShowEvent *event) override;

private:
    enum class RecordsTest { none, pending, yes, no, failed };

    const DesktopStartChecklistData *_session();
    void _reloadRecords();
    QCoro::Task<> _runRecordsTest(int generation, std::shared_ptr<AppDatabase> database);
    void _load();
    QCoro::Task<> _runLoad(int generation, std::shared_ptr<AppDatabase> database, RepositorySet *repositories,
                           std::optional<MeProfile> profile);
    QCoro::Task<> _remember(QString key);
    void _hide();
    void _openGuide(bool phone = false);
    void _go(int sectionIndex);
    QWidget *_item(const QString &title, const QString &line, const QString &buttonText, const QString &key,
                   std::function<void()> onPressed);
    void _rebuild();

    bool m_rosterDone;
    int m_refreshValue;
    std::optional<DesktopStartChecklistData> m_data;
    bool m_lookedUp = false;
    bool m_bound = false;

    bool m_loaded = false;
    bool m_hidden = false;
    bool m_phoneDone = false;
    RecordsTest m_records = RecordsTest::none;
    // A refresh tests the records again while the last answer stays shown.
    bool m_recordsRetesting = false;
    // What the card on screen was built from.
    std::tuple<bool, bool, bool, RecordsTest, bool> m_builtFrom;
    RepositorySet *m_seenRepositories = nullptr;
    int m_loadGeneration = 0;
    int m_recordsGeneration = 0;
    std::shared_ptr<bool> m_alive = std::make_shared<bool>(true);

    QVBoxLayout *m_layout = nullptr;
    QWidget *m_card = nullptr;
};

} // namespace norvash
