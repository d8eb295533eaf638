#pragma once

#include "api/LegalDocuments.h"

#include <qcoro/qcorotask.h>

class QWidget;

namespace norvash {

class ApiClient;

// Opens a document's address in the browser when the service may have given
// it (https, or loopback http under the development setting); answers
// whether the browser could be started.
bool openLegalDocumentAddress(const LegalDocument &document);

// Opens the current document of the type: fetches the current documents and
// hands the document's address to the browser. Any failure shows
// "약관·정책을 열지 못했어요. 연결을 확인하고 다시 시도해 주세요." with
// "다시 시도", which runs this again, while the context is still there.
QCoro::Task<> launchLegalDocument(QWidget *context, ApiClient &client, LegalDocumentType type);

} // namespace norvash
