#include "main/AppEntry.h"

#include "api/SttPipelineConfig.h"
#include "core/Errors.h"
#include "core/LocalTimeZone.h"
#include "main/AppStart.h"
#include "main/LaunchOptions.h"
#include "main/NorvashApplication.h"
#include "main/QtTranslations.h"
#include "platform/SingleInstance.h"
#include "desktop/runtime/DesktopRuntime.h"
#include "stt/SttPipelineSettings.h"
#include "ui/AppTheme.h"
#include "ui/FileOpenDialog.h"
#include "ui/FileSaveDialog.h"
#include "ui/FontFallback.h"
#include "ui/PrintPdf.h"

#include <qcoro/qcorotask.h>

#include <QApplication>
#include <QFont>
#include <QLoggingCategory>
#include <QPointer>
#include <QTimer>

#include <cstdio>

Q_DECLARE_LOGGING_CATEGORY(lcMain)

namespace norvash {
namespace {

// Starts the main window; a start that cannot go on ends the program.
QCoro::Task<> start(LaunchOptions options, std::unique_ptr<StartedApp> *started)
{
    try {
        auto starting = startMainWindow(std::move(options), StartSteps::standard());
        *started = co_await starting;
        qCInfo(lcMain) << "Start-up finished";
    } catch (...) {
        qCCritical(lcMain).noquote() << "Start-up failed:" << describeException(std::current_exception());
        // Queued: the failure may come before the event loop runs.
        QTimer::singleShot(0, [] { QCoreApplication::exit(1); });
    }
}

// Another start asked for the main window: the runtime opens it as the tray
// does, so that its own idea of the window stays right.
QCoro::Task<> openMainForAnotherStart(const std::unique_ptr<StartedApp> *started)
{
    if (!*started || !(*started)->runtime) {
        qCInfo(lcMain) << "Another start asked for the main window before it was made; ignored";
        co_return;
    }
    QPointer<DesktopRuntime> runtime((*started)->runtime.get());
    auto opening = runtime->_openMain();
    co_await opening;
    if (runtime && runtime->isMainWindowVisible())
        qCInfo(lcMain) << "Main window opened at another start's request";
}

} // namespace
} // namespace norvash

extern "C" int norvash_app_main(int argc, char **argv)
{
    using namespace norvash;
    readLocalTimeZoneOnce();
    // Before anything reads a catalogue, so invalid speech settings are dropped.
    SttPipelineConfig::setValidator(validateSttPipelineObject);
    NorvashApplication app(argc, argv);
    QApplication::setApplicationName(QStringLiteral("Norvash"));
    QApplication::setApplicationDisplayName(QStringLiteral("노르바시"));
    QApplication::setOrganizationName(QStringLiteral("Norvash"));

    const auto options = LaunchOptions::parse(QCoreApplication::arguments());
    qCInfo(lcMain).noquote() << "Started with arguments:" << options.arguments.join(QLatin1Char(' '));

    // One main window per user: a later start brings the first one forward.
    std::unique_ptr<SingleInstance> instance;
    try {
        instance = SingleInstance::forThisPlatform();
        if (instance->claim() == SingleInstance::Claim::handedOver) {
            qCInfo(lcMain) << "Another instance is running; it was asked to open its main window";
            return 0;
        }
    } catch (const std::exception &e) {
        std::fprintf(stderr, "norvash: 노르바시를 시작할 수 없어요. 실행 폴더를 만들 수 없어요: %s\n", e.what());
        return 1;
    }
    installDesktopProgramServices();

    std::unique_ptr<StartedApp> started;
    instance->setActivationHandler([&started] { openMainForAnotherStart(&started); });
    start(options, &started);
    const int code = app.exec();
    started.reset();
    return code;
}
