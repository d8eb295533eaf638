#pragma once

#include "data/RecordQueryItems.h"

#include <QPointer>
#include <QString>
#include <QWidget>

#include <qcoro/qcorotask.h>

#include <chrono>
#include <functional>
#include <memory>
#include <optional>

namespace norvash {
class MutationController;
}

namespace norvash::mobile {

class MobileStore;

// The add, remove and undo flows that the phone record screens run on their
// student chips. The record is the one the chips show, as last queried; after
// each change the screen's reload queries it again.
//
// Every flow ends quietly once the screen has closed: after the picker
// sheet, after the store call, and before the undo.
class RecordStudentLinks {
public:
    using Action = std::function<QCoro::Task<>()>;
    // Runs a store call as the screen's busy action and shows its failure the
    // screen's way; true when it succeeded. The label names it in the log.
    using BusyRunner = std::function<QCoro::Task<bool>(QString logLabel, Action action)>;

    enum class Candidates {
        // The roster without the students already linked.
        unlinked,
        // The whole roster; picking a linked student does nothing.
        wholeRoster,
    };

    struct Options {
        Candidates candidates = Candidates::unlinked;
        BusyRunner runBusy;
    };

    static constexpr std::chrono::seconds primaryNeededSnack{4};

    RecordStudentLinks(QWidget *screen, MobileStore &store, Options options, std::function<void()> reload);

    // The chips' handlers.
    QCoro::Task<> add(RecordQueryItem record);
    QCoro::Task<> remove(RecordQueryItem record, QString studentId);

    // The record's primary student: its own, else the first linked.
    static std::optional<QString> primaryStudentOf(const RecordQueryItem &record);
    // False for a counselling record's last student; true otherwise.
    static bool canRemove(const RecordQueryItem &record, const QString &studentId);

    // The core record screen's runner: busy (through `onBusyChanged`) while
    // one action runs, another refused meanwhile; a failure is logged under
    // the label and shown with the mutation message, without a retry.
    static BusyRunner screenRunner(QPointer<QWidget> screen, std::function<void(bool busy)> onBusyChanged);
    // The counselling record screen's runner: its MutationController, whose
    // failure snack offers "다시 시도". The controller must outlive the runs.
    static BusyRunner mutationRunner(QPointer<QWidget> screen, std::shared_ptr<MutationController> controller);

private:
    // What a flow keeps: it may outlive this object (the screen owns it).
    struct Flow {
        QPointer<QWidget> screen;
        MobileStore *store = nullptr;
        Options options;
        std::function<void()> reload;
        bool isOpen() const;
        void showSnack(const QString &message, std::optional<std::chrono::milliseconds> duration,
                       QString actionLabel = {}, std::function<void()> onAction = {}) const;
    };
    static QCoro::Task<> _add(Flow flow, RecordQueryItem record);
    static QCoro::Task<> _remove(Flow flow, RecordQueryItem record, QString studentId);
    static QCoro::Task<> _restore(Flow flow, QString recordId, QString studentId, bool makePrimary);

    Flow m_flow;
};

} // namespace norvash::mobile
