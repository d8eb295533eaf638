#include "main/AppEntry.h"

#include "api/SttPipelineConfig.h"
#include "core/Errors.h"
#include "desktop/calendar/ExcelImportDialog.h"
#include "desktop/calendar/ExcelImportPage.h"
#include "main/AppStart.h"
#include "main/LaunchOptions.h"
#include "main/NorvashApplication.h"
#include "main/QtTranslations.h"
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
#include <QTimer>

Q_DECLARE_LOGGING_CATEGORY(lcMain)

namespace norvash {
namespace {

// Starts the main window; a start that cannot go on ends the program.
QCoro::Task<> start(LaunchOptions options, std::unique_ptr<StartedApp> *started)
{
    try {
        auto starting = startMainWindow(std::move(options), StartSteps::standard());
        *started = co_await starting;
    } catch (...) {
        qCCritical(lcMain).noquote() << "Start-up failed:" << describeException(std::current_exception());
        // Queued: the failure may come before the event loop runs.
        QTimer::singleShot(0, [] { QCoreApplication::exit(1); });
    }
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
    installQtKoreanTranslations();
    registerAppFonts();
    QFont font;
    font.setFamilies({QStringLiteral("Pretendard"), emojiFallbackFamily()});
    QApplication::setFont(font);
    // Every export asks where to save through this dialog.
    static FileSaveDialog saveDialog;
    SaveDialog::setCurrent(&saveDialog);
    // Every import chooses its files through this one.
    static FileOpenDialog openDialog;
    OpenFileDialog::setCurrent(&openDialog);
    // The calendar's "엑셀 가져오기" window holds the schedule import page.
    setExcelImportPageFactory([] { return new ExcelImportPage; });
    // And every print or preview through the system print dialog.
    static DialogPrintService printService;
    PrintService::setCurrent(&printService);

    std::unique_ptr<StartedApp> started;
    start(options, &started);
    const int code = app.exec();
    started.reset();
    return code;
}
