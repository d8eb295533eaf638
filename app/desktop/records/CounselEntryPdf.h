#pragma once

#include "account/store/DemoStoreViews.h"

#include <QPointer>
#include <QString>
#include <QWidget>

#include <qcoro/qcorotask.h>

#include <functional>

namespace norvash {

// The one-entry counselling log of the record dialogs and the journal,
// named "<name>_<yyyyMMdd>_상담.pdf", with the signed-in account's profile,
// switches and database (found through SharedSession from the context).
struct CounselEntryPdfRequest {
    QPointer<QWidget> context;
    CounselRecord entry;
    // The store's full class label.
    QString className;
    // The English label a failure is logged under.
    QString failureLabel;
    // Whether the screen that asked is still shown; messages only then.
    std::function<bool()> stillShown;
};

// Saves where the teacher chooses; "PDF를 저장했어요." with "폴더 열기" once
// saved, nothing when cancelled, "PDF를 저장하지 못했어요. 다시 시도해
// 주세요." when it fails.
QCoro::Task<> saveCounselEntryPdf(CounselEntryPdfRequest request);
// Opens the print window on the document; "인쇄 창을 열지 못했어요. 다시
// 시도해 주세요." when it fails.
QCoro::Task<> printCounselEntryPdf(CounselEntryPdfRequest request);

} // namespace norvash
