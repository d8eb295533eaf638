#pragma once

#include "support/TestPaths.h"
#include "SessionFixture.h"
#include "api/ApiClient.h"
#include "api/LegalDocuments.h"
#include "support/CoroTest.h"
#include "desktop/root/GateStore.h"
#include "ui/KitText.h"
#include "dev-service/DevServiceState.h"

#include <QDir>
#include <QHash>
#include <QPointer>
#include <QWidget>

#include <functional>
#include <vector>

namespace norvash::test {

// A desktop store whose state the test sets; counts what the gate asks of it.
struct ScriptedGateStore {
    GateStoreState state = GateStoreState::loading;
    int binds = 0;
    int clears = 0;
    int retries = 0;
    // What a retry leads to.
    GateStoreState afterRetry = GateStoreState::hydrated;
    std::vector<std::pair<QPointer<QObject>, std::function<void()>>> listeners;

    void set(GateStoreState next)
    {
        state = next;
        for (const auto &[context, listener] : listeners)
            if (context)
                listener();
    }

    GateStore gateStore()
    {
        GateStore store;
        store.bindSession = [this](SessionCoordinator &) { ++binds; };
        store.clearScope = [this] { ++clears; };
        store.state = [this] { return state; };
        store.retryHydration = [this]() -> QCoro::Task<> {
            ++retries;
            set(GateStoreState::loading);
            set(afterRetry);
            co_return;
        };
        store.onChanged = [this](QObject *context, std::function<void()> listener) {
            listeners.emplace_back(context, std::move(listener));
            return QMetaObject::Connection();
        };
        return store;
    }
};

// The development service in this process, with a way to sign up.
struct RootDevService {
    fake::FakeService service;
    QHash<QString, QString> mailed;
    fake::DevServiceState state{service, [this](const QString &email, const QString &code) { mailed.insert(email, code); }};

    bool listen() { return service.listen(); }
};

// Agrees, as the signed-in account of `client`, to every document it still
// has to, so that the consent gate lets it through.
inline void agreeToPendingConsents(ApiClient &client)
{
    const ConsentStatus status = runCoro(client.fetchConsents());
    QList<LegalConsentItem> items;
    for (LegalDocumentType type : status.pending)
        items.append({LegalDocumentTypeWire::wire(type), status.documents.forType(type)->version});
    if (!items.isEmpty())
        runCoro(client.agreeToConsents(items, QStringLiteral("windows")));
}

// Whether `widget` is visible and lies inside a widget of each name, outermost first.
inline bool shownInside(QWidget *widget, const QStringList &outerNames)
{
    if (!widget || !widget->isVisible())
        return false;
    QStringList found;
    for (QWidget *at = widget->parentWidget(); at; at = at->parentWidget())
        if (outerNames.contains(at->objectName()))
            found.prepend(at->objectName());
    return found == outerNames;
}

// The value a kit select row shows, without its " ▾"; "<none>" without a row.
inline QString selectRowValue(const QWidget *row)
{
    if (!row)
        return QStringLiteral("<none>");
    QString value = row->findChild<ElidedText *>(QStringLiteral("d-select-row-value"))->text();
    value.chop(2);
    return value;
}

inline QString saveRootScreen(QWidget *widget, const QString &name)
{
    const QString folder = norvash::test::screensDir();
    QDir().mkpath(folder);
    const QString path = QDir(folder).filePath(name + QStringLiteral(".png"));
    widget->grab().save(path);
    return path;
}

} // namespace norvash::test
