#pragma once

#include "api/RecordSlotDtos.h"

#include <QHash>
#include <QList>
#include <QPointer>
#include <QString>
#include <QStringList>
#include <QWidget>

#include <qcoro/qcorotask.h>

#include <exception>
#include <functional>

class QBoxLayout;
class QScrollArea;

namespace norvash {

class ApiClient;
class RecordSlotUntaggedController;

// The pane where the teacher files a student's untagged evidence under record
// slots: one card per item with a chip per ready slot of the catalogue,
// grouped as RecordSlotGroup orders them, and one request that saves every
// choice ("한 번에 저장", key "save-untagged-records").
//
// It loads once, when made. Choices live only in the pane, an ordered set of
// slot keys per evidence id in picking order. A controller, when given, is
// kept told of the save action and the flags while the pane lives, and is
// left with no action and both flags false when it goes. A pane that goes
// while its save runs drops the save's ending (no onSaved, no message).
class RecordSlotUntaggedPane final : public QWidget {
    Q_OBJECT
public:
    struct Options {
        // Shrink-wrapped for a dialog: the list takes at most 480 px and the
        // pane only the height it needs.
        bool embedded = false;
        RecordSlotUntaggedController *controller = nullptr;
        // The pane's own save button under the list.
        bool showSaveButton = true;
    };

    RecordSlotUntaggedPane(ApiClient &api, QString studentId, RecordSlotCatalogDto catalog,
                           std::function<void()> onSaved, Options options, QWidget *parent = nullptr);
    ~RecordSlotUntaggedPane() override;

    static constexpr int embeddedListMaxHeight = 480;

    // The chosen slot keys of an item, in picking order.
    QStringList selection(const QString &evidenceId) const { return m_selection.value(evidenceId); }
    bool isSaving() const { return m_saving; }
    // Every listed item has a slot and no save runs.
    bool canSave() const { return !m_saving && _everyItemChosen(); }

private:
    enum class _Load { running, failed, done };

    QCoro::Task<> _load();
    QCoro::Task<> _save();
    void _toggle(const QString &evidenceId, const QString &slotKey);
    bool _everyItemChosen() const;
    void _showState();
    void _showList();
    void _refreshList();
    QWidget *_itemCard(const RecordSlotUntaggedEvidenceDto &item);
    void _syncController();

    QPointer<ApiClient> m_api;
    QString m_studentId;
    QList<RecordSlotDefinitionDto> m_readySlots;
    std::function<void()> m_onSaved;
    Options m_options;
    QPointer<RecordSlotUntaggedController> m_controller;

    _Load m_load = _Load::running;
    std::exception_ptr m_loadError;
    QList<RecordSlotUntaggedEvidenceDto> m_items;
    QHash<QString, QStringList> m_selection;
    bool m_saving = false;

    QBoxLayout *m_layout = nullptr;
    QWidget *m_content = nullptr;
    QScrollArea *m_scroll = nullptr;
    QBoxLayout *m_buttonRow = nullptr;
    QWidget *m_button = nullptr;
};

} // namespace norvash
