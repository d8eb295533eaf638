#pragma once

#include "account/session/SessionCoordinator.h"
#include "account/session/SttEngineController.h"
#include "api/ApiClient.h"
#include "core/Clock.h"
#include "desktop/DesktopAuthPage.h"
#include "fakeservice/FakeService.h"
#include "platform/InMemorySecureStore.h"

#include <QPushButton>
#include <QLineEdit>
#include <QPointer>
#include <QTemporaryDir>
#include <QWidget>

#include <gtest/gtest.h>

#include <memory>

namespace norvash::test {

// The body of a refused request as the service sends it.
Json failureBody(const char *code, const char *message);
// Saves the widget as `<build>/screens/<name>.png` once its wrapped texts
// have settled, and gives the file's path.
QString saveSettledScreen(QWidget *widget, const QString &name);

// One program instance as far as the sign-in page needs it: a client on a
// service, the session coordinator over it and a themed 1280 × 800 window
// that shows the page. Time runs on a virtual clock (snack bars stay until
// dismissed, the sign-up cooldown moves only when a test advances it).
class AuthPageFixture : public ::testing::Test {
protected:
    void SetUp() override;
    void TearDown() override;

    // Builds the client, the coordinator and the page against `baseUrl`
    // (the scripted service when empty).
    void start(const QString &baseUrl = QString());
    // A fresh page in place of the current one, as the root gate makes after a sign-out.
    void replacePage();
    void destroyPage();

    QLineEdit *field(const QString &key) const;
    QPushButton *button(const QString &key) const;
    // The text button of the card with this text (visible ones only).
    QPushButton *buttonWithText(const QString &text) const;
    // Clicks into the field, empties it with the keyboard and types.
    void type(const QString &key, const QString &text) const;
    void click(const QString &key) const;
    void click(QPushButton *target) const;
    void pressEnter(const QString &key) const;
    // Waits until the page is not busy.
    bool settle() const;

    // The snack on screen ("" when none), whether it offers "다시 시도", and
    // presses it; dismisses the current one.
    QString snack() const;
    bool snackHasRetry() const;
    void pressRetry() const;
    void dismissSnack() const;
    // The message under a field, "" when none is shown.
    QString errorUnder(const QString &key) const;
    bool isShown(const QString &key) const;
    // The e-mail and password of the last request to the route.
    Json lastBody(const QString &path) const;

    fake::FakeService service;
    VirtualClock clock;
    QTemporaryDir folder;
    std::shared_ptr<InMemorySecureStore> store;
    std::unique_ptr<ApiClient> client;
    std::unique_ptr<SttEngineController> sttEngine;
    std::unique_ptr<SessionCoordinator> session;
    std::unique_ptr<QWidget> window;
    QPointer<DesktopAuthPage> page;
};

} // namespace norvash::test
