/*
 * Ties the phone's screen factories to the concrete screen classes, so that the includes of those
 * classes are gathered in one place. standIns() returns a table by value whose lambdas capture
 * nothing and make a new, parentless screen per call; the navigator becomes its owner when it is
 * pushed. phoneStandInScreen() makes a page with a bare header whose back button looks its
 * navigator up at the tap.
 */
#include "mobile/navigation/PhoneRoutes.h"

#include "mobile/navigation/PhoneNavigator.h"
#include "mobile/record/AiProcessingScreen.h"
#include "mobile/record/DraftReviewScreen.h"
#include "mobile/record/ObservationMemoScreen.h"
#include "mobile/record/StudentFormatScreen.h"
#include "mobile/record/TextEntryScreen.h"
#include "mobile/records/CoreRecordDetailScreen.h"
#include "mobile/records/RecordDetailScreen.h"
#include "ui/PhoneKit.h"
#include "ui/Tokens.h"

#include <QPalette>
#include <QPointer>
#include <QVBoxLayout>

namespace norvash::mobile {

QWidget *phoneStandInScreen(const QString &title)
{
    auto *screen = new QWidget;
    screen->setObjectName(QStringLiteral("phone-stand-in"));
    screen->setAutoFillBackground(true);
    QPalette palette = screen->palette();
    palette.setColor(QPalette::Window, QColor::fromRgba(tokens::white));
    screen->setPalette(palette);
    auto *column = new QVBoxLayout(screen);
    column->setContentsMargins(0, 0, 0, 0);
    column->setSpacing(0);
    // Held weakly and looked up at the tap, since the page has no navigator yet while it is being
    // built.
    QPointer<QWidget> guarded(screen);
    column->addWidget(new ui::phone::ScreenHeader(title, [guarded] {
        if (PhoneNavigator *navigator = PhoneNavigator::of(guarded))
            navigator->back();
    }));
    // The stretch takes the free height, so the header stays at the top.
    column->addStretch(1);
    return screen;
}

PhoneRoutes PhoneRoutes::standIns()
{
    PhoneRoutes routes;
    routes.counselRecordDetail = [](const CounselRecordDetailArgs &args) {
        return new RecordDetailScreen(args.record, args.coreRecordId);
    };
    routes.coreRecordDetail = [](const QString &recordId) { return new CoreRecordDetailScreen(recordId); };
    routes.draftReview = [](const DraftReviewArgs &args) { return new DraftReviewScreen(args.record, args.isNewDraft); };
    routes.processing = [](const QString &recordingId) { return new AiProcessingScreen(recordingId); };
    routes.recordingStudent = [](const RecordingStudentArgs &args) { return new StudentFormatScreen(args); };
    routes.textEntry = [](const TextEntryArgs &args) { return new TextEntryScreen(args); };
    routes.memoEditor = [](const MemoEditorArgs &args) { return new ObservationMemoScreen(args); };
    return routes;
}

} // namespace norvash::mobile
