/*
 * Sets up a window whose navigator shows one screen at a time, and gives tests helpers that look
 * widgets up by object name on the top screen, read them and click them. SetUp answers sync
 * requests from serverRows, installs the clock and platform settings the widgets read globally,
 * builds the window and signs in last. Screens reach the store, session, routes and haptics
 * through plain pointers into the fixture, so TearDown destroys the window before anything else.
 * After a change, a test calls settleScreen before it looks at the screen.
 */
#pragma once
// A phone screen host for widget tests: the phone store over a real account
// database (MobileStoreFixture.h), signed in, and a phone navigator in a
// phone-sized window with the program's routes. The fake service takes every
// pushed row back, so that changes count as synchronised.

#include "MobileStoreFixture.h"
#include "ui/ModalTestSupport.h"

#include "mobile/navigation/Haptics.h"
#include "mobile/navigation/PhoneNavigator.h"
#include "mobile/navigation/PhoneRoutes.h"
#include "ui/KitText.h"
#include "ui/PhoneKit.h"

#include <QPushButton>

namespace norvash::test {

class CountingHaptics final : public mobile::Haptics {
public:
    void mediumImpact() override { ++medium; }
    void selectionClick() override {}
    void heavyImpact() override { ++heavy; }
    int medium = 0;
    int heavy = 0;
};

class PhoneScreenTest : public MobileStoreTest {
protected:
    void SetUp() override
    {
        MobileStoreTest::SetUp();
        // Registered before the sign-in, so that a sync started by it already finds an answer.
        // serverRows lasts from one request to the next and stands for what the server holds.
        service.on("POST", QStringLiteral("/sync"), [this](const fake::FakeRequest &request) {
            const Json changes = takePushedRows(request.json(), serverRows, "2026-03-10T01:00:00.000Z");
            return fake::FakeResponse::json(200, Json{{"changes", changes}, {"server_time", "2026-03-10T01:00:00Z"}});
        });
        SnackBarHost::setDefaultClock(&clock);
        platformUi.setReduceMotion(true);
        // The global pointer refers to a member of this fixture, so TearDown has to clear it
        // before the object goes; the same holds for the clock above.
        PlatformUi::setCurrent(&platformUi);
        window = themedWindow(mobile::PhoneNavigator::frameSize);
        auto *home = new QWidget;
        home->setObjectName(QStringLiteral("home"));
        navigator = new mobile::PhoneNavigator(mobile::PhoneContext{store.get(), &session(), &routes, &haptics}, home,
                                               window.get());
        navigator->setGeometry(QRect(QPoint(0, 0), mobile::PhoneNavigator::frameSize));
        window->show();
        window->activateWindow();
        // Focus and input depend on an active window. A failure here leaves SetUp at once, without
        // signing in.
        ASSERT_TRUE(QTest::qWaitForWindowActive(window.get()));
        signIn();
    }
    void TearDown() override
    {
        // Takes the navigator and its screens along, as children of the window, while the objects
        // they point to still exist.
        window.reset();
        SnackBarHost::setDefaultClock(nullptr);
        PlatformUi::setCurrent(nullptr);
        MobileStoreTest::TearDown();
    }

    // Lets the screen's queued rebuild run.
    static void settleScreen(QWidget *screen)
    {
        // The first pass runs what is waiting, the second delivers events posted to the screen
        // itself, and the last handles what the rebuild has queued in turn.
        QCoreApplication::processEvents();
        QCoreApplication::sendPostedEvents(screen);
        QCoreApplication::processEvents();
    }
    template<typename T = QWidget>
    T *find(const QString &name) const
    {
        // Only the top screen is searched, so a widget of the same name on a covered screen is not
        // found. The top widget itself is no match either, since findChild looks at descendants.
        QWidget *top = navigator->top();
        return top ? top->findChild<T *>(name) : nullptr;
    }
    bool shown(const QString &name) const
    {
        QWidget *widget = find(name);
        // Visibility is judged relative to the top screen: a hidden parent in between counts, the
        // state of the window does not.
        return widget && widget->isVisibleTo(navigator->top());
    }
    QString text(const QString &name) const
    {
        // A missing label and an empty one both read as an empty string.
        if (auto *elided = find<ElidedText>(name))
            return elided->text();
        return QString();
    }
    void tap(const QString &name)
    {
        QWidget *widget = find(name);
        ASSERT_NE(widget, nullptr) << qPrintable(name);
        // A name often sits on a wrapper, so the click goes to the first Pressable inside it and
        // to the widget itself only when there is none.
        auto *pressable = widget->findChild<Pressable *>();
        QTest::mouseClick(pressable ? static_cast<QWidget *>(pressable) : widget, Qt::LeftButton);
    }
    bool tappable(const QString &name) const
    {
        QWidget *widget = find(name);
        auto *pressable = widget ? widget->findChild<Pressable *>() : nullptr;
        // False for a missing widget, for one without a Pressable inside and for a disabled one.
        return pressable && pressable->isEffectivelyEnabled();
    }
    bool selected(const QString &name) const
    {
        auto *chip = find<ui::phone::PillChip>(name);
        return chip && chip->isSelected();
    }
    SnackBarHost *snacks() const { return SnackBarHost::of(window.get()); }
    QPushButton *snackAction() const
    {
        for (QPushButton *button : snacks()->findChildren<QPushButton *>())
            if (button->isVisible())
                return button;
        return nullptr;
    }
    QString sessionValue(const QString &id, const QString &column)
    {
        const std::optional<LocalMirrorRow> row = runCoro(repos().get(QStringLiteral("sessions"), id));
        // Empty when the row is missing as well as when the column holds no text.
        return row ? row->payload.value(column).text().value_or(QString()) : QString();
    }

    DesktopPlatformUi platformUi;
    std::unique_ptr<QWidget> window;
    mobile::PhoneRoutes routes = mobile::PhoneRoutes::standIns();
    CountingHaptics haptics;
    mobile::PhoneNavigator *navigator = nullptr;
    std::shared_ptr<Started<mobile::PhoneNavigator::Result>> pushed;
    QHash<QString, Json> serverRows;
};

} // namespace norvash::test
