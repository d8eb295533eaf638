#pragma once

#include "core/Clock.h"
#include "platform/PrintService.h"
#include "services/DesktopPdfService.h"
#include "services/DocumentClock.h"
#include "services/GuidanceHandoffPdf.h"
#include "support/TestPaths.h"

#include <QDate>
#include <QDateTime>
#include <QString>
#include <QTime>

#include <gtest/gtest.h>

namespace norvash::test {

// The documents as the program writes them, from a fixed state: the
// checkout's fonts read afresh, the documents' clock at 2 June 2026 10:00
// and a print service that accepts every job; all put back afterwards.
class DocumentPdfFixture : public ::testing::Test {
protected:
    void SetUp() override
    {
        GuidanceHandoffPdf::clearFontCacheForTests();
        DesktopPdfService::setFontFolderForTests(fontDir());
        setDocumentClock(&clock);
        printer.setAccept(true);
        PrintService::setCurrent(&printer);
    }
    void TearDown() override
    {
        GuidanceHandoffPdf::clearFontCacheForTests();
        DesktopPdfService::setFontFolderForTests(QString());
        setDocumentClock(nullptr);
        PrintService::setCurrent(nullptr);
    }

    VirtualClock clock{QDateTime(QDate(2026, 6, 2), QTime(10, 0))};
    RecordingPrintService printer;
};

} // namespace norvash::test
