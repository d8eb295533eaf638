// A teacher signed up to the development service in this process, with a
// real account database, and the complaint report review opened on one of
// the service's outputs in a shown window: the fixture of the review
// dialog's tests, which drive it with mouse clicks and keys.
#pragma once

#include "support/TestPaths.h"
#include "SessionFixture.h"

#include "account/session/AccountScope.h"
#include "api/ApiClient.h"
#include "desktop/materials/ComplaintPreviewDialog.h"
#include "desktop/materials/SentenceEditDialog.h"
#include "dev-service/DevServiceState.h"
#include "platform/SaveDialog.h"
#include "services/pdf/PdfFontCache.h"
#include "shared/session/SharedSession.h"
#include "support/CoroTest.h"
#include "support/ProgramRoot.h"
#include "ui/ModalTestSupport.h"
#include "ui/SnackBar.h"

#include <QDir>
#include <QNetworkAccessManager>
#include <QNetworkReply>
#include <QPushButton>
#include <QTest>

#include <gtest/gtest.h>

namespace norvash::test {

using fake::FakeRequest;
using fake::FakeResponse;

// A draft report on 김민준 (3-2, 7번) over three evidence rows and one
// source record: s1 an AI sentence citing E10, E2 and "가", s2 the
// teacher's edited sentence, s3 an AI sentence without evidence. No
// provenance unless asked for.
inline Json complaintFixtureOutput(bool withProvenance = false)
{
    Json output = Json::parse(R"({
        "id": "o1", "type": "complaint_report", "status": "ready",
        "student": {"id": "stu-1", "name": "김민준", "number": 7, "class": "3-2"},
        "params": {"from": "2025-03-02", "to": "2025-03-20"},
        "snapshot": {
            "table": [
                {"label": "E1", "date": "2025-03-02", "record_kind": "parent_call", "content": "학부모가 전화로 항의함"},
                {"label": "E2", "date": "2025-03-05", "record_kind": "counsel_whatever", "content": "학생과 쉬는 시간 일을 이야기함"},
                {"label": "E10", "date": "학기 초", "record_kind": "observation", "content": "쉬는 시간에 친구와 다툼"}],
            "originals": [
                {"record_id": "r1", "kind": "parent_call", "occurred_at": "2025-03-02T05:30:00Z",
                 "server_received_at": "2025-03-02T05:40:00Z", "body_sha256": "ab12cd34ef56",
                 "audio_sha256": null, "revisions": {"count": 2}}]},
        "sentences": [
            {"id": "s1", "text": "3월 2일 학부모가 전화로 항의하였다.", "ai_generated": true, "edited": false,
             "support_state": "supported", "evidence_ids": ["ev-1", "ev-3"], "evidence_labels": ["E10", "E2", "가"]},
            {"id": "s2", "text": "담임이 학생과 상담하였다.", "ai_generated": false, "edited": true,
             "support_state": "supported", "evidence_ids": ["ev-2"], "evidence_labels": ["E2"]},
            {"id": "s3", "text": "학생이 여러 번 다툰 것으로 보인다.", "ai_generated": true, "edited": false,
             "support_state": "unsupported", "evidence_ids": [], "evidence_labels": []}]})");
    if (withProvenance)
        output["provenance"] = Json{{"provider", "dev"},
                                    {"prompt_version", 2},
                                    {"evidence_ids", {"ev-1", "ev-2", "ev-3"}},
                                    {"generated_at", "2025-03-21T00:05:00Z"}};
    return output;
}

class ComplaintPreviewFixture : public ModalFixture {
protected:
    void SetUp() override
    {
        ModalFixture::SetUp();
        window->resize(900, 1000);
        SnackBarHost::setDefaultClock(&clock);
        ASSERT_TRUE(service.listen());
        state = std::make_unique<fake::DevServiceState>(
            service, [this](const QString &email, const QString &code) { mailed.insert(email, code); });
        PdfFontCache::setFolder(fontDir());
        SaveDialog::setCurrent(&saveDialog);
        instance = std::make_unique<SessionInstance>(service.baseUrl(), clock);
        signUpTeacher(*instance, mailed);
        ASSERT_EQ(instance->session->status(), SessionStatus::signedIn);
        userId = instance->session->scope()->userId();
        root = new ProgramRoot(window.get(), instance->session.get());
    }

    void TearDown() override
    {
        while (window && top()) {
            top()->pop();
            QCoreApplication::processEvents();
        }
        QCoreApplication::processEvents();
        window.reset();
        instance.reset();
        SaveDialog::setCurrent(nullptr);
        PdfFontCache::setFolder(QString());
        SnackBarHost::setDefaultClock(nullptr);
        PlatformUi::setCurrent(nullptr);
    }

    // Stores the output at the service and opens the review on it as the
    // service gives it.
    _ComplaintPreviewDialog *open(Json output)
    {
        state->outputs().addOutput(userId, std::move(output));
        const OutputDto fetched = runCoro(instance->client->fetchOutput(QStringLiteral("o1")));
        opened = startTask(showComplaintPreview(root, *instance->client, fetched));
        waitUntil([this] { return dialog() != nullptr; });
        QCoreApplication::processEvents();
        return dialog();
    }
    _ComplaintPreviewDialog *dialog() const { return window->findChild<_ComplaintPreviewDialog *>(); }
    Json stored() const { return *state->outputs().output(userId, QStringLiteral("o1")); }

    template<typename T = QWidget>
    T *inDialog(const QString &name) const
    {
        return dialog() ? dialog()->findChild<T *>(name) : nullptr;
    }
    void click(QWidget *widget)
    {
        ASSERT_NE(widget, nullptr);
        ASSERT_TRUE(widget->isEnabled()) << widget->objectName().toStdString();
        QTest::mouseClick(widget, Qt::LeftButton, {}, widget->rect().center());
        QCoreApplication::processEvents();
    }
    // Presses a button of the dialog on top of the stack, once it shows.
    void answer(const QString &name)
    {
        ASSERT_TRUE(waitUntil([&] { return find<QPushButton>(name) != nullptr; })) << name.toStdString();
        click(find<QPushButton>(name));
    }
    // Holds the service's next answer until release().
    void holdAnswers() { service.holdAnswersUntilWaiting(2); }
    // Lets a held answer go: a second request waits beside it.
    void release()
    {
        QNetworkAccessManager network;
        QNetworkReply *reply = network.get(QNetworkRequest(QUrl(service.baseUrl() + QStringLiteral("/release"))));
        waitUntil([reply] { return reply->isFinished(); });
        delete reply;
    }
    QString snack() { return SnackBarHost::of(window.get())->currentMessage(); }
    void clearSnacks() { SnackBarHost::of(window.get())->clearAll(); }
    void shoot(const QString &file)
    {
        QDir().mkpath(screensDir());
        window->grab().save(screensDir() + QStringLiteral("/") + file);
    }

    fake::FakeService service;
    std::unique_ptr<fake::DevServiceState> state;
    QHash<QString, QString> mailed;
    VirtualClock clock{QDateTime(QDate(2025, 3, 21), QTime(10, 0))};
    std::unique_ptr<SessionInstance> instance;
    ScriptedSaveDialog saveDialog;
    QString userId;
    // The page area the dialog is opened from; it provides the session.
    ProgramRoot *root = nullptr;
    std::shared_ptr<Pending> opened;
};

} // namespace norvash::test
