#include "main/AppEntry.h"

#include "account/session/SttEngineController.h"
#include "api/ApiClient.h"
#include "api/SttPipelineConfig.h"
#include "core/Env.h"
#include "main/ErrorReportingSetup.h"
#include "main/LaunchOptions.h"
#include "main/NorvashApplication.h"
#include "platform/KeychainSecureStore.h"
#include "stt/SecureSttEngineStorage.h"
#include "stt/SttPipelineSettings.h"
#include "ui/FileSaveDialog.h"

#include <qcoro/qcorotask.h>

#include <QApplication>
#include <QDir>
#include <QFontDatabase>
#include <QLabel>
#include <QLoggingCategory>
#include <QMainWindow>

Q_LOGGING_CATEGORY(lcMain, "norvash.main")

namespace norvash {
namespace {

void registerFonts()
{
    const QDir fonts(QCoreApplication::applicationDirPath() + QStringLiteral("/assets/fonts"));
    for (const auto &name : {QStringLiteral("Pretendard-Regular.ttf"), QStringLiteral("Pretendard-Bold.ttf")}) {
        if (QFontDatabase::addApplicationFont(fonts.filePath(name)) < 0)
            qCWarning(lcMain).noquote() << "Font unavailable:" << name;
    }
    QFont font(QStringLiteral("Pretendard"));
    QApplication::setFont(font);
}

} // namespace
} // namespace norvash

extern "C" int norvash_app_main(int argc, char **argv)
{
    using namespace norvash;
    // Before anything reads a catalogue, so invalid speech settings are dropped.
    SttPipelineConfig::setValidator(validateSttPipelineObject);
    NorvashApplication app(argc, argv);
    QApplication::setApplicationName(QStringLiteral("Norvash"));
    QApplication::setApplicationDisplayName(QStringLiteral("노르바시"));
    QApplication::setOrganizationName(QStringLiteral("Norvash"));

    const auto options = LaunchOptions::parse(QCoreApplication::arguments());
    qCInfo(lcMain).noquote() << "Started with arguments:" << options.arguments.join(QLatin1Char(' '));
    registerFonts();
    // Every export asks where to save through this dialog.
    static FileSaveDialog saveDialog;
    SaveDialog::setCurrent(&saveDialog);

    // The one client of the service, then the speech-engine choice, which is
    // settled before anyone can sign in.
    ApiClient client(std::nullopt);
    SttEngineController sttEngine(
        client, std::make_shared<SecureSttEngineStorage>(std::make_shared<KeychainSecureStore>()));
    installErrorReporting(client);

    QMainWindow window;
    window.setObjectName(QStringLiteral("mainWindow"));
    window.setWindowTitle(QStringLiteral("노르바시"));
    auto *placeholder = new QLabel(QStringLiteral("노르바시"), &window);
    placeholder->setTextFormat(Qt::PlainText);
    placeholder->setAlignment(Qt::AlignCenter);
    window.setCentralWidget(placeholder);
    window.resize(1200, 800);
    QCoro::connect(sttEngine.initializeBeforeLogin(), &window, [&window, &sttEngine, autostart = options.autostart] {
        qCInfo(lcMain).noquote() << "Speech engine:" << sttEngine.mode().wireName();
        if (!autostart)
            window.show();
    });

    return app.exec();
}
