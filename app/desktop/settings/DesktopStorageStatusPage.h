#pragma once

#include "data/RecordQueryItems.h"
#include "desktop/settings/SettingsGlyph.h"

#include <QString>
#include <QStringList>
#include <QWidget>

#include <qcoro/qcorotask.h>

#include <functional>
#include <optional>

class QStackedWidget;
class QVBoxLayout;

namespace norvash {

class DesktopPageFrame;
class SessionCoordinator;

// "1023 B", "1.0 KB", "15 KB", "5120 MB": one decimal below 10 of a unit,
// none from 10 on, rounded half up; megabytes are the largest unit.
QString _formatBytes(qint64 bytes);

// What the upload box of the storage page says.
struct StorageUploadStatus {
    enum class Tone { failed, uploading, uploaded };
    Tone tone = Tone::uploaded;
    QString headline;
    QString detail;
    // The lines about recordings the service is still working on.
    QStringList extraLines;

    bool operator==(const StorageUploadStatus &) const = default;
};

// The box for the counts: failed attachment uploads first, then anything on
// its way up (attachments and recordings), else all done.
StorageUploadStatus storageUploadStatus(const StorageStats &stats);

// The label and glyph of a stored original's file kind ("image", "pdf", …).
QString _originalLabel(const QString &kind);
SettingsGlyphKind _originalIcon(const QString &kind);

// One line of the storage page: optional glyph, label and value.
class _StorageRow final : public QWidget {
    Q_OBJECT
public:
    _StorageRow(std::optional<SettingsGlyphKind> icon, const QString &label, const QString &value,
                QWidget *parent = nullptr);
};

// "보관·업로드 현황": what the account keeps on this computer and whether it
// has all reached the service. Reads once per visit (and per "다시 시도").
class DesktopStorageStatusPage final : public QWidget {
    Q_OBJECT
    Q_DISABLE_COPY_MOVE(DesktopStorageStatusPage)

public:
    using Loader = std::function<QCoro::Task<StorageStats>()>;

    // `onBack` runs for the back link "설정".
    DesktopStorageStatusPage(Loader loader, std::function<void()> onBack = {}, QWidget *parent = nullptr);
    DesktopStorageStatusPage(SessionCoordinator &coordinator, std::function<void()> onBack = {},
                             QWidget *parent = nullptr);

    // The statistics of the coordinator's open account; fails with
    // "저장소를 준비하고 있어요." while none is open.
    static Loader loaderFor(SessionCoordinator &coordinator);

    enum class State { loading, failed, loaded };
    State state() const { return m_state; }
    DesktopPageFrame *frame() const { return m_frame; }

    // Loads again; the failure stays on screen until the new load completes.
    void _retry();

private:
    void _load();
    QCoro::Task<> _runLoad(int generation);
    void _showContent(const StorageStats &stats);
    QWidget *_content(const StorageStats &stats);
    QWidget *_uploadStatus(const StorageStats &stats);
    QWidget *_sectionTitle(const QString &title, const QString &value);
    QWidget *_card(const QList<QWidget *> &rows);

    Loader m_loader;
    State m_state = State::loading;
    int m_generation = 0;
    DesktopPageFrame *m_frame = nullptr;
    QStackedWidget *m_stack = nullptr;
    QWidget *m_spinner = nullptr;
    QWidget *m_failure = nullptr;
    QWidget *m_loaded = nullptr;
};

} // namespace norvash
