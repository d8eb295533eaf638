/*
 * Looks up Qt's own Korean texts in a folder and hands them to the running application, which must
 * exist before the call.
 */
#include "main/QtTranslations.h"

#include <QCoreApplication>
#include <QLibraryInfo>
#include <QLocale>
#include <QLoggingCategory>
#include <QTranslator>

Q_DECLARE_LOGGING_CATEGORY(lcMain)

namespace norvash {

bool installQtKoreanTranslations(const QString &folder)
{
    const QString from = folder.isEmpty() ? QLibraryInfo::path(QLibraryInfo::TranslationsPath) : folder;
    auto *translator = new QTranslator(QCoreApplication::instance());
    if (!translator->load(QLocale(QLocale::Korean, QLocale::SouthKorea), QStringLiteral("qtbase"),
                          QStringLiteral("_"), from)) {
        qCInfo(lcMain).noquote() << QStringLiteral("Qt's Korean translations are missing from %1; its dialogs stay in English")
                                        .arg(from);
        // A translator that loaded nothing is freed here at once; the installed one stays with its
        // parent, the application.
        delete translator;
        return false;
    }
    QCoreApplication::installTranslator(translator);
    return true;
}

} // namespace norvash
