#include "main/AppEntry.h"

#include "api/SttPipelineConfig.h"
#include "core/Errors.h"
#include "core/LocalTimeZone.h"
#include "main/NorvashApplication.h"
#include "main/PhoneStart.h"
#include "platform/KeychainSecureStore.h"
#include "platform/SingleInstance.h"
#include "stt/SttPipelineSettings.h"

#include <qcoro/qcorotask.h>

#include <QApplication>
#include <QLoggingCategory>
#include <QStandardPaths>
#include <QTimer>

#include <cstdio>

Q_DECLARE_LOGGING_CATEGORY(lcMain)

namespace norvash {
namespace {

// Starts the phone window; a start that cannot go on ends the program.
QCoro::Task<> startPhone(std::unique_ptr<StartedPhone> *started)
{
    try {
        // Its own secrets and its own data folder: a second device of the account.
        auto steps = phoneStartSteps(std::make_shared<KeychainSecureStore>(QStringLiteral("norvash-phone")), QString());
        PhoneStartOptions options;
        options.home = mobile::PhoneHomeScreen::optionsFromEnvironment();
        auto starting = startPhoneWindow(std::move(steps), std::move(options));
        *started = co_await std::move(starting);
        qCInfo(lcMain) << "Phone start-up finished";
    } catch (...) {
        qCCritical(lcMain).noquote() << "Phone start-up failed:" << describeException(std::current_exception());
        QTimer::singleShot(0, [] { QCoreApplication::exit(1); });
    }
}

} // namespace
} // namespace norvash

extern "C" int norvash_phone_main(int argc, char **argv)
{
    using namespace norvash;
    readLocalTimeZoneOnce();
    SttPipelineConfig::setValidator(validateSttPipelineObject);
    NorvashApplication app(argc, argv);
    // The application name places the phone's data beside, not inside, the desktop's.
    QApplication::setApplicationName(QStringLiteral("NorvashPhone"));
    QApplication::setApplicationDisplayName(QStringLiteral("노르바시"));
    QApplication::setOrganizationName(QStringLiteral("Norvash"));
    qCInfo(lcMain).noquote() << "Phone edition started with arguments:"
                             << QCoreApplication::arguments().mid(1).join(QLatin1Char(' '));

    // One phone per data folder: two windows over one database would each
    // work from what they read last.
    std::unique_ptr<SingleInstance> instance;
    try {
        instance = phoneSingleInstance(QStandardPaths::writableLocation(QStandardPaths::AppDataLocation));
        if (instance && instance->claim() == SingleInstance::Claim::handedOver) {
            qCInfo(lcMain) << "Another phone edition runs over this data folder; it was asked to come forward";
            return 0;
        }
    } catch (const std::exception &e) {
        std::fprintf(stderr, "norvash-phone: 노르바시를 시작할 수 없어요. 실행 폴더를 만들 수 없어요: %s\n", e.what());
        return 1;
    }
    installProgramServices();

    std::unique_ptr<StartedPhone> started;
    if (instance)
        instance->setActivationHandler([&started] {
            if (started && started->window) {
                QWidget *window = started->window.get();
                window->show();
                window->setWindowState((window->windowState() & ~Qt::WindowMinimized) | Qt::WindowActive);
                window->raise();
                window->activateWindow();
            }
        });
    startPhone(&started);
    const int code = app.exec();
    started.reset();
    return code;
}
