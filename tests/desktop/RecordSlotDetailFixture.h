// The record-slot editor's test fixture: signed in over a real account
// database against the development service, the draft, output, evidence and
// job routes scripted by each test, the editor opened in the slot list's
// dialog.
#pragma once

#include "RootTestSupport.h"
#include "core/Async.h"
#include "core/Clock.h"
#include "desktop/students/StudentsPage.h"
#include "desktop/students/slots/DesktopStudentRecordSlots.h"
#include "shared/recordslots/RecordSlotDetailScreen.h"
#include "shared/recordslots/RecordSlotLabels.h"
#include "shared/recordslots/TeacherMemoNotice.h"
#include "support/CoroTest.h"
#include "ui/DModal.h"
#include "ui/DPressable.h"
#include "ui/DSegmentedControl.h"
#include "ui/DsDialog.h"
#include "ui/KoreanWordText.h"
#include "ui/ModalTestSupport.h"
#include "ui/PhoneKit.h"
#include "ui/ReorderableColumn.h"
#include "ui/Tokens.h"

#include <QAbstractButton>
#include <QLineEdit>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QScrollArea>
#include <QScrollBar>
#include <QTest>
#include <QToolButton>
#include <QVBoxLayout>

#include <gtest/gtest.h>

namespace norvash::test::slotdetail {

using namespace std::chrono_literals;

// Builds one sentence as the service sends it. The fields of `extra` are laid over the defaults
// one by one, so a key it repeats, such as support_state, replaces the default. Each sentence made
// here has ord 1 whatever its place, so tests tell sentences apart by id or by position in the
// array.
inline Json detailSentence(const char *id, const char *text, QStringList evidence = {}, Json extra = Json::object())
{
    // Started as an array because a default-made Json is null: a sentence without evidence would
    // otherwise carry null in evidence_ids instead of an empty list.
    Json ids = Json::array();
    for (const QString &e : evidence)
        ids.push_back(e.toStdString());
    Json sentence{{"id", id}, {"ord", 1}, {"text", text}, {"support_state", "supported"}, {"evidence_ids", ids}};
    for (const auto &[field, value] : extra.items())
        sentence[field] = value;
    return sentence;
}

// The starting draft, ids s1 to s5 in that order; the expected orders in the move test are counted
// from it. The evidence ids match the three items in the fixture's `detail`. s4 is the one
// sentence with two of them, e1 then e2, which the tests of tick order rely on.
inline Json fiveSentences()
{
    return Json::array({detailSentence("s1", "수업 시간에 친구의 말을 끝까지 들음.", {"e1"}),
                        detailSentence("s2", "모둠 활동에서 의견을 정리해 발표함.", {"e2"}),
                        detailSentence("s3", "실험 결과를 표로 나타냄.", {"e3"}),
                        detailSentence("s4", "어려운 친구를 도와 함께 과제를 마침.", {"e1", "e2"}),
                        detailSentence("s5", "학급 행사 준비에 앞장섬.", {"e3"})});
}

// Builds one evidence item as the draft lists it, reviewed unless `review` says otherwise. The id
// is what a sentence's evidence_ids refer to, so it has to match the ids used in fiveSentences()
// for a sentence's ticks to be found.
inline Json detailEvidence(const char *id, const char *label, const char *content, const char *review = "reviewed")
{
    return Json{{"id", id},          {"label", label},    {"record_id", "r1"},
                {"date", "2026-03-03T01:00:00Z"}, {"kind", "observation"}, {"domain", "academic"},
                {"content", content}, {"review_state", review}, {"version", 1}};
}

// Four slots, picked for the branches they open: a plain one, a career slot with the expected
// parts a, b and c, an ordinary subject, and a subject in its free semester. Keys left out of it,
// such as creative:club and subject:unknown, serve the tests as slots without a definition, so
// adding them here would change what those tests check.
inline Json detailCatalog()
{
    const auto definition = [](const char *key, const char *name, Json extra = Json::object()) {
        Json slot{{"key", key},        {"display_name", name}, {"period", "year"}, {"writer", "homeroom"},
                  {"sources", "evidence"}, {"ready", true},      {"semester_split_allowed", false}};
        for (const auto &[field, value] : extra.items())
            slot[field] = value;
        return slot;
    };
    return Json{{"slots", Json::array({definition("behavior", "행동특성 및 종합의견"),
                                       definition("creative:career", "진로활동 특기사항",
                                                  Json{{"expected_parts", Json::array({"a", "b", "c"})}}),
                                       definition("subject:math", "수학 세부능력 및 특기사항"),
                                       definition("subject:art", "미술 세부능력 및 특기사항", Json{{"free_semester", true}})})},
                {"rulebook", Json{{"year", 2025}, {"revision", 1}, {"sha256", std::string(64, '0')}}},
                {"rulebook_stale", false},
                {"needs_setup", false},
                {"default_semester", 1}};
}

// An evidence item as the service answers an evidence change.
inline Json evidenceItem(const QString &id, qint64 version)
{
    // Apart from the id and the version everything is fixed, whatever the request asked for, so a
    // test can learn nothing about an edited text from this answer.
    return Json{{"id", id.toStdString()},       {"student_id", "s1"},        {"domain", "academic"},
                {"valence", "strength"},        {"content", "발표함."},       {"review_state", "reviewed"},
                {"version", version},           {"updated_at", "2026-03-04T01:00:00Z"}};
}

// One request as a scripted route received it. The fixture keeps them in order of arrival in
// `sent`, and tests compare method, path and body with what an action should have sent.
struct SentRequest {
    QString method;
    QString path;
    Json body;
};

// The fields are the script: route handlers capture `this` and read them when a request arrives,
// so a test may change an answer at any point, before or after the editor opens. Requests that
// change something are logged in `sent`, loads of the draft are counted in `detailLoads`. Accepted
// draft options are written back into `detail`; sentence edits, moves and deletions are not, so
// the reload after them shows the old sentences.
class RecordSlotDetailTest : public ModalFixture {
protected:
    // The service has to listen before its base URL is handed to the session, and the teacher is
    // signed in before a screen can use the client. If an ASSERT fails here, gtest skips the test
    // body but still runs TearDown(), which therefore copes with a missing list, screen or
    // instance.
    void SetUp() override
    {
        ModalFixture::SetUp();
        window->resize(1000, 800);
        // Errors from detached coroutines have no caller to reach, so they are gathered here, and
        // TearDown() fails the test if there were any. Set before anything is launched, so that
        // none is missed.
        setDetachedErrorHandler([this](std::exception_ptr, const QString &what) { uncaught.append(what); });
        ASSERT_TRUE(dev.listen());
        instance = std::make_unique<SessionInstance>(dev.service.baseUrl(), clock);
        signUpTeacher(*instance, dev.mailed);
        ASSERT_EQ(instance->session->status(), SessionStatus::signedIn);
        script();
    }

    // Takes dialogs down from the top, one at a time. pop() only begins the closing, so a dialog
    // already on its way out is left to finish rather than popped again. The wait ends when no
    // dialog is left and `screen` has turned null, and only then are the things the screen uses
    // taken away.
    void TearDown() override
    {
        waitUntil([this] {
            if (top() && !top()->isClosing())
                top()->pop();
            return top() == nullptr && !screen;
        });
        // Null in the tests that never make a list, where delete does nothing. The events are
        // processed while the error handler is still in place, so a late failure is caught too.
        delete list.data();
        QCoreApplication::processEvents();
        // The handler captures `this`, so it must be gone before the fixture is.
        setDetachedErrorHandler(nullptr);
        EXPECT_TRUE(uncaught.isEmpty()) << uncaught.join(QStringLiteral("; ")).toStdString();
        // The screen and the list hold a raw pointer to the instance's client, so the instance
        // goes after both of them.
        instance.reset();
        ModalFixture::TearDown();
    }

    // A reference into `detail`, so writing through it changes what the next load answers. Once a
    // test has set "current" to null, writing a field here would turn the null into an object with
    // that one field.
    Json &output() { return detail["current"]; }

    // The shared answer of the routes that change something. The request is logged first, so
    // `sent` shows it even when it is refused or held back. Then comes `outputFailure` if set,
    // otherwise 200 with `body`, and either one waits outputDelayMs.
    fake::FakeResponse answer(const fake::FakeRequest &request, Json body)
    {
        // A request without a body is logged with a null Json, as there is nothing to parse.
        sent.append({QString::fromLatin1(request.method), request.path, request.body.isEmpty() ? Json() : request.json()});
        fake::FakeResponse response = outputFailure ? *outputFailure : fake::FakeResponse::json(200, body);
        response.delayMs = outputDelayMs;
        return response;
    }

    // Most changing routes go through answer(). The evidence and job routes log for themselves: a
    // version conflict has to come before `outputFailure`, and a job fetch follows neither
    // `outputFailure` nor `outputDelayMs`.
    void script()
    {
        fake::FakeService &service = dev.service;
        // The list's own routes; the catalogue before "/record-slots/{id}",
        // which would match it too.
        service.on("GET", QStringLiteral("/classes/{id}/record-settings"), [](const fake::FakeRequest &) {
            // A middle school whatever the `schoolLevel` field says; that field reaches an editor
            // only through openScreen().
            return fake::FakeResponse::json(200, Json{{"class_id", "c1"},
                                                      {"academic_year", 2025},
                                                      {"school_level", "middle"},
                                                      {"subjects", Json::array()},
                                                      {"creative_areas", Json::array({"career"})}});
        });
        service.on("GET", QStringLiteral("/record-slots/catalog"),
                   [this](const fake::FakeRequest &) { return fake::FakeResponse::json(200, catalog); });
        service.on("GET", QStringLiteral("/students/{id}/record-slots"),
                   [this](const fake::FakeRequest &) { return fake::FakeResponse::json(200, cards); });
        service.on("GET", QStringLiteral("/record-slots/{id}"), [this](const fake::FakeRequest &) {
            // Counted on arrival, before any delay: a higher `detailLoads` means that a load has
            // started, not that it is on screen. That is why reloaded() asks for settled() as
            // well.
            ++detailLoads;
            // The answer is made now and delivered later, so a delayed one carries the draft as it
            // was when the request came in, not as a test has changed it since.
            fake::FakeResponse response =
                loadFailure ? *loadFailure : fake::FakeResponse::json(200, detail);
            // Each load uses up one delay: {400, 0} holds the next load for 400 ms, answers the
            // one after it at once, and leaves later ones without a delay.
            response.delayMs = detailDelays.isEmpty() ? 0 : detailDelays.takeFirst();
            return response;
        });
        service.on("PATCH", QStringLiteral("/record-slots/{id}"), [this](const fake::FakeRequest &request) {
            fake::FakeResponse response = answer(request, Json::object());
            const Json body = request.json();
            // An accepted change is written into the draft, so that the reload shows it. After a
            // refusal the draft stays as it was, which lets a test see that the screen did not
            // take the new value over.
            if (!outputFailure)
                for (const auto &[field, value] : body.items())
                    detail[field] = value;
            return response;
        });
        for (const char *method : {"POST", "DELETE", "PUT", "PATCH"}) {
            // The method decides the route: POST adds to the list of sentences, PUT sends a whole
            // new order, DELETE and PATCH name one sentence. All four answer with the output as it
            // stands.
            const QString route = QByteArray(method) == "POST" ? QStringLiteral("/outputs/{id}/sentences")
                : QByteArray(method) == "PUT"                ? QStringLiteral("/outputs/{id}/sentences/order")
                                                               : QStringLiteral("/outputs/{id}/sentences/{sentence}");
            service.on(method, route, [this](const fake::FakeRequest &request) { return answer(request, output()); });
        }
        service.on("PATCH", QStringLiteral("/outputs/{id}/sentences/{sentence}/evidence-gate"),
                   [this](const fake::FakeRequest &request) {
                       return answer(request, Json{{"status", "teacher_confirmed"}, {"reason_codes", Json::array()}});
                   });
        for (const char *action : {"accept", "merge", "dismiss"})
            service.on("POST", QStringLiteral("/record-slots/{id}/proposal/") + QLatin1String(action),
                       [this](const fake::FakeRequest &request) { return answer(request, detail); });
        // Confirming and its reverse leave the scripted status alone. A test that wants the reload
        // to show the other status sets it through output().
        service.on("POST", QStringLiteral("/outputs/{id}/confirm"), [this](const fake::FakeRequest &request) {
            return answer(request, output());
        });
        service.on("POST", QStringLiteral("/outputs/{id}/unconfirm"), [this](const fake::FakeRequest &request) {
            return answer(request, output());
        });
        // Names a new output, o-2, beside the current o-1, and the job to follow; the job route
        // below answers with the same job and target ids.
        service.on("POST", QStringLiteral("/students/{id}/record-slots/{key}/generate"),
                   [this](const fake::FakeRequest &request) {
                       return answer(request, Json{{"student_id", "s1"}, {"draft_id", "d-1"},
                                                   {"output_id", "o-2"}, {"job_id", "job-1"}});
                   });
        service.on("GET", QStringLiteral("/jobs/{id}"), [this](const fake::FakeRequest &request) {
            sent.append({QStringLiteral("GET"), request.path, Json()});
            // With statuses {"a", "b"} the first fetch reads a and the later ones b, because the
            // last status is read without being taken. An emptied list gives an empty status.
            const QString status = jobStatuses.size() > 1 ? jobStatuses.takeFirst() : jobStatuses.value(0);
            return fake::FakeResponse::json(200, Json{{"id", "job-1"},
                                                      {"purpose", "record_slot_generate"},
                                                      {"target_type", "output"},
                                                      {"target_id", "o-2"},
                                                      {"status", status.toStdString()},
                                                      {"error_code", jobErrorCode ? Json(jobErrorCode->toStdString()) : Json()},
                                                      {"created_at", "2026-03-04T01:00:00Z"},
                                                      {"updated_at", "2026-03-04T01:00:00Z"}});
        });
        service.on("PATCH", QStringLiteral("/evidence/{id}"), [this](const fake::FakeRequest &request) {
            sent.append({QStringLiteral("PATCH"), request.path, request.json()});
            const QString id = request.params.value(QStringLiteral("id"));
            // A set conflict version wins over `outputFailure` and answers 409 with the item at
            // that version. Otherwise success raises the version by one: base_version 1 comes back
            // as 2, and a body without one comes back as 1.
            fake::FakeResponse response =
                evidenceConflictVersion
                ? fake::FakeResponse::json(409, Json{{"code", "version_conflict"},
                                                     {"message", "다른 기기에서 바뀌었어요."},
                                                     {"detail", Json{{"current", evidenceItem(id, *evidenceConflictVersion)}}}})
                : outputFailure ? *outputFailure
                                : fake::FakeResponse::json(200, evidenceItem(id, request.json().value("base_version", qint64(0)) + 1));
            response.delayMs = outputDelayMs;
            return response;
        });
        service.on("PATCH", QStringLiteral("/outputs/{id}/sentences/{sentence}/bias-flags/{kind}"),
                   [this](const fake::FakeRequest &request) {
                       return answer(request, Json{{"flag_kind", request.params.value(QStringLiteral("kind")).toStdString()},
                                                   {"count", 1},
                                                   {"teacher_judgment", "confirmed"}});
                   });
    }

    // Built from the fields when openScreen() runs, so slotKey, achievementCount and
    // autoRefreshPaused must be set before opening. The state stays "ai" and the name stays the
    // same whatever the draft or the slot key say.
    RecordSlotCardDto slotCard() const
    {
        Json json{{"draft_id", "d-1"},
                  {"slot_key", slotKey.toStdString()},
                  {"display_name", "행동특성 및 종합의견"},
                  {"state", "ai"},
                  {"achievement_count", achievementCount},
                  {"auto_refresh_paused", autoRefreshPaused}};
        return RecordSlotCardDto::fromJson(json);
    }

    // Opens the editor as the slot list does: in an extra-large dialog whose
    // body is as high as the list gives it in this window, behind the
    // list's dismissal guard.
    RecordSlotDetailScreen *openScreen()
    {
        // One new guard for each opening, shared by the screen, which raises it, and the dialog,
        // which then refuses to be dismissed.
        guard = new DismissalGuard(window.get());
        RecordSlotDetailScreenArgs args;
        args.client = instance->client.get();
        args.studentId = QStringLiteral("s1");
        args.card = slotCard();
        args.catalog = RecordSlotCatalogDto::fromJson(catalog);
        args.schoolLevel = schoolLevel;
        args.onChanged = [this] { ++changes; };
        args.openRecordId = [this](QString recordId) { openedRecords.append(recordId); };
        args.clock = &pollClock;
        args.dismissalGuard = guard;
        DModalOptions options;
        options.size = DModalSize::xlarge;
        options.showClose = true;
        options.dismissalGuard = guard;
        shown = start(showDModal<bool>(
            window.get(), QStringLiteral("행동특성 및 종합의견"),
            [this, args](ModalOverlay &) {
                auto *made = new RecordSlotDetailScreen(args);
                made->setFixedHeight(610);
                screen = made;
                DModalParts parts;
                parts.body = made;
                return parts;
            },
            options));
        return screen;
    }
    // False without a screen, so a wait on it runs out instead of crashing when the dialog has
    // gone.
    bool settled() const { return screen && !screen->isLoading(); }
    // Opens the editor and waits for its first load. EXPECT is used because ASSERT needs a
    // function returning void.
    RecordSlotDetailScreen *openLoaded()
    {
        openScreen();
        EXPECT_TRUE(waitUntil([this] { return settled(); }));
        settle();
        return screen;
    }
    // Several rounds, since handling one event can post others. This waits for no timer and no
    // answer; those need waitUntil().
    static void settle()
    {
        for (int i = 0; i < 6; ++i)
            QCoreApplication::processEvents();
    }
    // Waits until a load started after `before` loads has been shown. A
    // saved option is read back by the client itself before the screen's
    // own reload: `before` + 1 then.
    bool reloaded(int before)
    {
        // After the first load `before` is 1. A plain reload is done at load 2, so reloaded(1) is
        // enough; a saved option is done at load 3, so its callers pass before + 1.
        const bool done = waitUntil([this, before] { return detailLoads > before && settled(); });
        settle();
        return done;
    }

    // Searches below the editor and gives null once it is gone. Widgets of a dialog opened on top
    // are looked up with find() instead.
    template<typename T = QWidget>
    T *child(const QString &name) const
    {
        return screen ? screen->findChild<T *>(name) : nullptr;
    }
    // isVisibleTo() asks whether the widget would show if the screen did, so one scrolled out of
    // sight still counts as visible.
    bool visible(const QString &name) const
    {
        QWidget *widget = child(name);
        return widget && widget->isVisibleTo(screen);
    }
    QString textOf(const QString &name) const
    {
        auto *text = child<KoreanWordText>(name);
        return text && text->isVisibleTo(screen) ? text->text() : QStringLiteral("<none>");
    }
    QString noticeText() const
    {
        QWidget *box = child(QStringLiteral("record-slot-notice"));
        auto *text = box ? box->findChild<KoreanWordText *>() : nullptr;
        return text ? text->text() : QStringLiteral("<none>");
    }
    // Clicks the middle of the widget with real mouse events. A failed ASSERT leaves only this
    // function, so the test itself goes on after it.
    void press(QWidget *target)
    {
        ASSERT_NE(target, nullptr);
        ASSERT_TRUE(target->isEnabled());
        QTest::mouseClick(target, Qt::LeftButton, {}, target->rect().center());
        settle();
    }
    // The requests sent to one kind of route.
    QList<SentRequest> sentTo(const QString &method) const
    {
        QList<SentRequest> found;
        for (const SentRequest &request : sent)
            if (request.method == method)
                found.append(request);
        return found;
    }
    // Drags a sentence card by its handle to a height in the sentence column.
    void drag(const QString &sentenceId, int columnY)
    {
        auto *column = child<ReorderableColumn>(QStringLiteral("record-slot-sentences"));
        QWidget *handle = child(QStringLiteral("record-slot-sentence-handle-") + sentenceId);
        ASSERT_TRUE(column && handle);
        const QPoint from = handle->rect().center();
        // Mouse events are given in the handle's own coordinates, so the target height is
        // translated from the column's. It is negative for a place above the handle.
        const QPoint to = handle->mapFrom(column, QPoint(column->width() / 2, columnY));
        QTest::mousePress(handle, Qt::LeftButton, {}, from);
        // A first step of 12 pixels towards the target, up or down, lets the drag begin before the
        // pointer jumps the rest of the way.
        QTest::mouseMove(handle, from + QPoint(0, to.y() > from.y() ? 12 : -12));
        QTest::mouseMove(handle, to);
        QTest::mouseRelease(handle, Qt::LeftButton, {}, to);
        settle();
    }
    // The sentence dialog on top, if any.
    QPlainTextEdit *sentenceText() const { return find<QPlainTextEdit>(QStringLiteral("record-slot-sentence-text")); }
    DsCheckRow *evidenceRow(const QString &id) const
    {
        return find<DsCheckRow>(QStringLiteral("record-slot-sentence-evidence-") + id);
    }

    RootDevService dev;
    VirtualClock clock{QDateTime(QDate(2026, 3, 4), QTime(10, 0))};
    // The editor's job poll waits on a clock of its own, so that its timers
    // are the only ones counted.
    VirtualClock pollClock{QDateTime(QDate(2026, 3, 4), QTime(10, 0))};
    std::unique_ptr<SessionInstance> instance;
    // Dialogs and parents own these widgets. The pointers turn null when the widgets are
    // destroyed, which is how the tests know that an editor has really gone.
    QPointer<DesktopStudentRecordSlots> list;
    QPointer<RecordSlotDetailScreen> screen;
    QPointer<DismissalGuard> guard;
    std::shared_ptr<Started<std::optional<bool>>> shown;
    QStringList uncaught;

    QString slotKey = QStringLiteral("behavior");
    QString schoolLevel = QStringLiteral("middle");
    qint64 achievementCount = 0;
    bool autoRefreshPaused = false;
    Json catalog = detailCatalog();
    // The draft as a load answers it. With 1,234 of 1,500 bytes and no flags it raises no warning
    // until a test changes it.
    Json detail{{"id", "d-1"},
                {"slot_key", "behavior"},
                {"state", "ai"},
                {"current", Json{{"id", "o-1"}, {"type", "record_slot"}, {"status", "draft"},
                                 {"student", Json{{"id", "s1"}, {"number", 1}, {"name", "김하늘"}}},
                                 {"created_at", "2026-03-04T01:00:00Z"},
                                 {"byte_count", 1234}, {"limit_bytes", 1500}, {"flags", Json::array()},
                                 {"sentences", fiveSentences()}}},
                {"proposal", nullptr},
                {"evidence", Json::array({detailEvidence("e1", "E1", "친구의 말을 끝까지 들음."),
                                          detailEvidence("e2", "E2", "모둠 의견을 정리함."),
                                          detailEvidence("e3", "E3", "실험 결과를 표로 나타냄.")})},
                {"stale_count", 0},
                {"not_required", false},
                {"length_preset", "normal"}};
    // The statuses a job reads, one per fetch; the last one stays.
    QStringList jobStatuses{QStringLiteral("succeeded")};
    std::optional<QString> jobErrorCode;
    // Set: evidence changes meet this version on the service.
    std::optional<qint64> evidenceConflictVersion;
    QStringList openedRecords;
    int detailLoads = 0;
    QList<int> detailDelays;
    // Stays in force for every load until a test resets it, unlike the delays, which are used up;
    // `outputFailure` lasts in the same way.
    std::optional<fake::FakeResponse> loadFailure;
    std::optional<fake::FakeResponse> outputFailure;
    int outputDelayMs = 0;
    QList<SentRequest> sent;
    // How often the screen reported a change. Opening another editor does not set it back to zero,
    // so a test that loops over cases has to.
    int changes = 0;
    // Kept apart from `detail`: changing the draft does not change what its card in the list says.
    Json cards = Json::array({Json{{"draft_id", "d-1"},
                                   {"slot_key", "behavior"},
                                   {"display_name", "행동특성 및 종합의견"},
                                   {"state", "ai"},
                                   {"preview", "수업 시간에 친구의 말을 끝까지 들음."},
                                   {"evidence_count", 3},
                                   {"bytes", 1620},
                                   {"limit_bytes", 1500},
                                   {"ready", true}}});
};

inline fake::FakeResponse refusal(int status, const char *code, const char *message = "거절했어요.")
{
    return fake::FakeResponse::json(status, Json{{"code", code}, {"message", message}});
}

} // namespace norvash::test::slotdetail
