// The development service's record slots, through the program's service
// client: cards, generation jobs, drafts and their confirmation; and the
// whole way from a typed record to an AI draft against the service's own
// program.
#include "DevServiceProcessAccount.h"
#include "RootTestSupport.h"

#include "account/repositories/RepositorySet.h"
#include "account/session/AccountScope.h"
#include "account/store/DemoStore.h"
#include "account/sync/SyncEngine.h"
#include "api/ApiException.h"
#include "api/CatalogConfig.h"
#include "api/EvidenceVersionConflict.h"
#include "data/AppDatabase.h"
#include "desktop/students/StudentsPage.h"
#include "desktop/students/slots/DesktopStudentRecordSlots.h"
#include "domain/followup/NeisBytes.h"
#include "support/CoroTest.h"
#include "ui/DsDialog.h"
#include "ui/ModalTestSupport.h"
#include "ui/PhoneKit.h"

#include <QPlainTextEdit>
#include <QPushButton>
#include <QTest>
#include <QVBoxLayout>

#include <gtest/gtest.h>

using namespace norvash;
using namespace norvash::test;
using namespace std::chrono_literals;

namespace {

// The failure of the call as E, or none when it did not fail so.
template<typename E, typename T>
std::optional<E> slotsRefusal(QCoro::Task<T> task)
{
    // Runs the call to its end and hands back the exception for closer checks. A success and an
    // exception of another type both give an empty result, so callers assert that there is a value
    // before they look into it.
    try {
        runCoro(std::move(task));
    } catch (const E &error) {
        return error;
    } catch (...) {
    }
    return std::nullopt;
}

// A signed-up account with a class, two students and a record of the first
// on the service: its reviewed items e1 and e2, pending e3 and rejected e4.
class RecordSlotsDevServiceTest : public testing::Test {
protected:
    // Signs up through the client first, because the rows below need the account's user id. They
    // are then written straight into the service's state, without going through the client's own
    // sync.
    void SetUp() override
    {
        ASSERT_TRUE(dev.listen());
        instance = std::make_unique<SessionInstance>(dev.service.baseUrl(), clock);
        signUpTeacher(*instance, dev.mailed);
        ASSERT_EQ(instance->session->status(), SessionStatus::signedIn);
        // Rows on the service belong to a user; written under another id they would not show up
        // for this client.
        user = instance->session->scope()->userId();
        fake::DevSyncState &rows = dev.state.sync();
        rows.writeServiceRow(user, QStringLiteral("classes"), QStringLiteral("c1"),
                             Json{{"academic_year", 2025}, {"grade", 2}, {"name", "2반"}});
        rows.writeServiceRow(user, QStringLiteral("students"), QStringLiteral("s1"),
                             Json{{"class_id", "c1"}, {"name", "김하늘"}, {"number", 3}});
        rows.writeServiceRow(user, QStringLiteral("students"), QStringLiteral("s2"),
                             Json{{"class_id", "c1"}, {"name", "이도윤"}, {"number", 7}});
        // The body holds the four evidence texts in the order e1, e2, e3, e4. Drafts take their
        // order from here, not from the order in which the items are stored.
        rows.writeServiceRow(user, QStringLiteral("records"), QStringLiteral("r1"),
                             Json{{"kind", "observation"},
                                  {"occurred_at", "2026-03-03T01:00:00Z"},
                                  {"body", "하늘이는 발표를 또렷하게 함. 모둠 의견을 정리함. 실험 도구를 챙김. 줄을 섰음."}});
        // All four items belong to s1 and r1 and differ just in id, text and review state. The
        // second student therefore has no evidence, which later tests rely on.
        const auto item = [&](const char *id, const char *content, const char *review) {
            rows.writeServiceRow(user, QStringLiteral("evidence_items"), QString::fromLatin1(id),
                                 Json{{"record_id", "r1"}, {"student_id", "s1"}, {"domain", "academic"},
                                      {"valence", "strength"}, {"content", content}, {"review_state", review},
                                      {"occurred_at", "2026-03-03T01:00:00Z"}});
        };
        // Written out of the body's order: drafts follow the body.
        item("e2", "모둠 의견을 정리함.", "reviewed");
        item("e1", "하늘이는 발표를 또렷하게 함.", "reviewed");
        item("e3", "실험 도구를 챙김.", "pending");
        item("e4", "줄을 섰음.", "rejected");
    }

    // Drops the client side first, while the service and the clock it works with still exist.
    void TearDown() override { instance.reset(); }

    ApiClient &client() { return *instance->client; }
    // Fetches the cards anew on each call, so it shows the service's present state. A missing key
    // is recorded as a failure and an empty card is returned: the test goes on, and later checks
    // on that card fail as well.
    RecordSlotCardDto cardOf(const QString &studentId, const QString &key)
    {
        for (const RecordSlotCardDto &card : runCoro(client().fetchStudentRecordSlots(studentId)))
            if (card.slotKey == key)
                return card;
        ADD_FAILURE() << "no card " << key.toStdString();
        return {};
    }
    // The sentences' texts in the order of the output; an absent output gives an empty list.
    static QStringList texts(const std::optional<OutputDto> &output)
    {
        QStringList list;
        if (output)
            for (const OutputSentenceDto &sentence : output->sentences)
                list.append(sentence.text);
        return list;
    }

    // The members are destroyed in reverse order, so the service and the clock outlast the session
    // instance.
    RootDevService dev;
    // One day after the record's date, and in a month that falls in the first semester.
    VirtualClock clock{QDateTime(QDate(2026, 3, 4), QTime(10, 0))};
    std::unique_ptr<SessionInstance> instance;
    QString user;
};

// Compares what the service announces with the values the other tests count on: the byte rules
// reappear in the checks of byteCount, and the limit of 1500 on the behaviour card.
TEST_F(RecordSlotsDevServiceTest, ConfigurationAndCatalogueAnnounceRecordSlots)
{
    EXPECT_TRUE(runCoro(client().fetchConfig()).recordSlotsEnabled());
    const CatalogConfig catalogue = runCoro(client().fetchCatalogConfig());
    // The rules are optional in the catalogue, so their presence is asserted before they are
    // dereferenced.
    ASSERT_TRUE(catalogue.neisByteRules);
    EXPECT_EQ(*catalogue.neisByteRules, (NeisByteRules{3, 3, 1, 2}));
    EXPECT_EQ(catalogue.behaviorByteLimit, 1500);

    // Reads the class's settings, changes a few fields and stores them back, which leaves the
    // others as the service made them.
    fake::DevRecordSettings settings = dev.state.recordSlots().settings(user, QStringLiteral("c1"));
    settings.schoolLevel = QStringLiteral("middle");
    settings.needsSetup = false;
    RecordSubjectDto math;
    math.id = QStringLiteral("math");
    math.name = QStringLiteral("수학");
    math.kind = QStringLiteral("general");
    settings.subjects = {math};
    dev.state.recordSlots().saveSettings(user, QStringLiteral("c1"), settings);
    const RecordSlotCatalogDto slots = runCoro(client().fetchRecordSlotCatalog(QStringLiteral("c1")));
    QStringList split;
    for (const RecordSlotDefinitionDto &slot : slots.slots)
        if (slot.semesterSplitAllowed)
            split.append(slot.key);
    // With one subject in the settings, its slot is the only one in the catalogue that may be
    // split by semester.
    EXPECT_EQ(split, QStringList{QStringLiteral("subject:math")});
}

// March to August give the first semester, September to December and February the second. The
// cases take both sides of the change between August and September, and February for the part of
// the school year after New Year.
TEST(RecordSlotsDevServiceSemester, TheDefaultSemesterFollowsTheMonth)
{
    const struct {
        int month;
        qint64 semester;
    } cases[] = {{3, 1}, {8, 1}, {9, 2}, {12, 2}, {2, 2}};
    for (const auto &c : cases) {
        SCOPED_TRACE(c.month);
        fake::FakeService service;
        fake::DevServiceOptions options;
        // The clock is injected through the options, so each case builds its own service. The 15th
        // lies far enough inside the month that a change of time zone cannot move it into another
        // one.
        options.now = [&c] { return QDateTime(QDate(2026, c.month, 15), QTime(9, 0)); };
        fake::DevServiceState state(service, {}, options);
        // The fallback 0 is not expected by any case, so a missing key fails the check.
        EXPECT_EQ(state.recordSlots().catalog(QStringLiteral("u1"), QStringLiteral("c1")).value("default_semester", 0),
                  c.semester);
    }
}

TEST_F(RecordSlotsDevServiceTest, AGenerationJobRunsThenFilesItsOutputAsCurrentThenAsProposal)
{
    // Only the reviewed items e1 and e2 count as evidence. The untagged count of 3 equals the
    // number of items the slot's detail lists below, where the pending e3 is included and the
    // rejected e4 is not.
    RecordSlotCardDto card = cardOf(QStringLiteral("s1"), QStringLiteral("behavior"));
    EXPECT_EQ(card.state, QStringLiteral("empty"));
    EXPECT_EQ(card.evidenceCount, 2);
    EXPECT_EQ(card.untaggedCount, 3);
    EXPECT_EQ(card.limitBytes, 1500);
    EXPECT_TRUE(card.ready);

    const RecordSlotGenerationDto order =
        runCoro(client().generateRecordSlot(QStringLiteral("s1"), QStringLiteral("behavior"), 0, QStringLiteral("short")));
    QStringList statuses;
    // The job moves on by being read: the first fetch says queued, the second running, the third
    // succeeded, and a fourth changes nothing. No current output may exist during the first two.
    for (int poll = 0; poll < 4; ++poll) {
        statuses.append(runCoro(client().fetchJob(order.jobId)).status);
        if (poll < 2)
            EXPECT_FALSE(runCoro(client().fetchRecordSlot(card.draftId)).current) << poll;
    }
    EXPECT_EQ(statuses, (QStringList{"queued", "running", "succeeded", "succeeded"}));

    RecordSlotDetailDto detail = runCoro(client().fetchRecordSlot(card.draftId));
    EXPECT_EQ(detail.state, QStringLiteral("ai"));
    EXPECT_EQ(detail.lengthPreset, QStringLiteral("short"));
    ASSERT_TRUE(detail.current);
    // The order already names the id its output will have, so a caller can recognise the result
    // once it is filed.
    EXPECT_EQ(detail.current->id, order.outputId);
    // One sentence for each reviewed item, in the order of the record's body although e2 was
    // stored first. Each sentence cites the item it came from.
    EXPECT_EQ(texts(detail.current), (QStringList{"하늘이는 발표를 또렷하게 함.", "모둠 의견을 정리함."}));
    EXPECT_EQ(detail.current->sentences[0].evidenceIds, QStringList{QStringLiteral("e1")});
    EXPECT_EQ(detail.current->sentences[1].evidenceIds, QStringList{QStringLiteral("e2")});
    // Counted by the rules the catalogue announces.
    const CatalogConfig catalogue = runCoro(client().fetchCatalogConfig());
    // The count is taken over the sentences joined by single spaces, so the spaces between them
    // use up bytes too.
    EXPECT_EQ(detail.current->byteCount, neisBytes(texts(detail.current).join(QLatin1Char(' ')), *catalogue.neisByteRules));
    EXPECT_FALSE(detail.proposal);
    QStringList evidence;
    for (const RecordSlotEvidenceDto &item : detail.evidence)
        evidence.append(item.id + QLatin1Char(' ') + item.reviewState);
    // The detail lists pending items beside the reviewed ones, although the draft does not use
    // them. Rejected items are left out.
    EXPECT_EQ(evidence, (QStringList{"e1 reviewed", "e2 reviewed", "e3 pending"}));
    card = cardOf(QStringLiteral("s1"), QStringLiteral("behavior"));
    EXPECT_EQ(card.state, QStringLiteral("ai"));
    // The card's preview is the same text joined into one line.
    EXPECT_EQ(card.preview, QStringLiteral("하늘이는 발표를 또렷하게 함. 모둠 의견을 정리함."));

    // A second draft stands beside the first as its proposal.
    const RecordSlotGenerationDto again =
        runCoro(client().generateRecordSlot(QStringLiteral("s1"), QStringLiteral("behavior"), 0, QStringLiteral("normal")));
    // Three reads take the job through queued and running to succeeded, which is when the output
    // gets filed.
    for (int poll = 0; poll < 3; ++poll)
        runCoro(client().fetchJob(again.jobId));
    detail = runCoro(client().fetchRecordSlot(card.draftId));
    // The current text keeps its id. A finished job does not overwrite a draft that is already
    // there.
    EXPECT_EQ(detail.current->id, order.outputId);
    ASSERT_TRUE(detail.proposal);
    EXPECT_EQ(detail.proposal->id, again.outputId);
    EXPECT_TRUE(detail.hasProposal);
    EXPECT_TRUE(cardOf(QStringLiteral("s1"), QStringLiteral("behavior")).hasProposal);
}

// Each row has one reason for the refusal: s2 exists but has no evidence, s1 has evidence but no
// such slot, and the last student does not exist. The missing student gives 404, the other two
// 422.
TEST_F(RecordSlotsDevServiceTest, RefusesGenerationWithoutReviewedEvidenceOrForASlotNotReady)
{
    const struct {
        const char *student;
        const char *key;
        int status;
        const char *code;
    } cases[] = {
        {"s2", "behavior", 422, "no_reviewed_evidence"},
        {"s1", "subject:none", 422, "slot_not_ready"},
        {"nobody", "behavior", 404, "student_not_found"},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.code);
        const std::optional<ApiException> error = slotsRefusal<ApiException>(client().generateRecordSlot(
            QString::fromLatin1(c.student), QString::fromLatin1(c.key), 0, QStringLiteral("normal")));
        ASSERT_TRUE(error);
        EXPECT_EQ(error->statusCode(), c.status);
        EXPECT_EQ(error->code(), QString::fromLatin1(c.code));
    }
}

TEST_F(RecordSlotsDevServiceTest, TheEmptyTextIsStoredAtOnceAndItsConfirmationConfirmsTheDraft)
{
    // There is no job to poll here: the output can be read with the very next call. The draft
    // counts as edited, not as written by the AI.
    const EmptyRecordSlotGenerationDto made =
        runCoro(client().generateEmptyRecordSlot(QStringLiteral("s2"), QStringLiteral("creative:career")));
    RecordSlotDetailDto detail = runCoro(client().fetchRecordSlot(made.draftId));
    ASSERT_TRUE(detail.current);
    EXPECT_EQ(texts(detail.current), QStringList{QStringLiteral("해당 사항 없음.")});
    EXPECT_EQ(detail.state, QStringLiteral("edited"));
    EXPECT_TRUE(detail.evidence.isEmpty());

    // The call takes the id of the output, not of the draft. The draft and its card follow the
    // output's status, which the next two checks read separately.
    const OutputDto confirmed = runCoro(client().confirmRecordSlot(detail.current->id, true));
    EXPECT_EQ(confirmed.status, QStringLiteral("confirmed"));
    EXPECT_EQ(runCoro(client().fetchRecordSlot(made.draftId)).state, QStringLiteral("confirmed"));
    EXPECT_EQ(cardOf(QStringLiteral("s2"), QStringLiteral("creative:career")).state, QStringLiteral("confirmed"));

    // An output without sentences has nothing to confirm.
    dev.state.outputs().addOutput(user, Json{{"id", "o-blank"}, {"sentences", Json::array()}});
    // Asked for by its own exception type, so a refusal that arrived as some other exception would
    // leave the result empty and fail the assertion below.
    const std::optional<OutputConflictException> refusal =
        slotsRefusal<OutputConflictException>(client().confirmRecordSlot(QStringLiteral("o-blank"), true));
    ASSERT_TRUE(refusal);
    EXPECT_EQ(refusal->code(), QStringLiteral("empty_output"));
}

// Works through one draft in a fixed sequence: add, change, reorder, delete, refused calls,
// confirm, take back. Each step starts from the sentences the step before has left.
TEST_F(RecordSlotsDevServiceTest, SentenceEditsRenumberRecountAndMakeTheDraftEdited)
{
    const RecordSlotCardDto card = cardOf(QStringLiteral("s1"), QStringLiteral("behavior"));
    const RecordSlotGenerationDto order =
        runCoro(client().generateRecordSlot(QStringLiteral("s1"), QStringLiteral("behavior"), 0, QStringLiteral("normal")));
    for (int poll = 0; poll < 3; ++poll)
        runCoro(client().fetchJob(order.jobId));
    const QString outputId = order.outputId;
    // Collects the sentences' numbers, which must run from 1 without gaps after each change.
    const auto ords = [](const OutputDto &output) {
        QList<qint64> list;
        for (const OutputSentenceDto &sentence : output.sentences)
            list.append(sentence.ord);
        return list;
    };

    // Added after the first, then last; a sentence citing nothing is unsupported.
    OutputDto output = runCoro(client().createOutputSentence(outputId, QStringLiteral(" 가운데 문장. "), {}, 1));
    // The blanks around the new text were trimmed. Position 1 means after the sentence numbered 1,
    // so the new one becomes the second and the former second moves to third.
    EXPECT_EQ(texts(output), (QStringList{"하늘이는 발표를 또렷하게 함.", "가운데 문장.", "모둠 의견을 정리함."}));
    EXPECT_EQ(output.sentences[1].supportState, QStringLiteral("unsupported"));
    // Without a position the sentence goes to the end. It cites e1, which makes it supported.
    output = runCoro(client().createOutputSentence(outputId, QStringLiteral("끝 문장."), {QStringLiteral("e1")}));
    EXPECT_EQ(texts(output).last(), QStringLiteral("끝 문장."));
    EXPECT_EQ(output.sentences.last().supportState, QStringLiteral("supported"));
    EXPECT_EQ(ords(output), (QList<qint64>{1, 2, 3, 4}));
    // The same four numbers the catalogue announces; the count must follow the edits and not stay
    // at that of the first draft.
    EXPECT_EQ(output.byteCount, neisBytes(texts(output).join(QLatin1Char(' ')), 3, 3, 1, 2));
    // The edit was made to the output, yet the draft and its card change state with it.
    EXPECT_EQ(runCoro(client().fetchRecordSlot(card.draftId)).state, QStringLiteral("edited"));
    EXPECT_EQ(cardOf(QStringLiteral("s1"), QStringLiteral("behavior")).state, QStringLiteral("edited"));

    const QString middle = output.sentences[1].id;
    // Now that the sentence cites e2 it turns from unsupported to supported, so the state is
    // worked out again on each change.
    output = runCoro(client().patchOutputSentence(outputId, middle, QStringLiteral("고친 문장."), QStringList{"e2"}));
    EXPECT_EQ(output.sentences[1].text, QStringLiteral("고친 문장."));
    EXPECT_EQ(output.sentences[1].supportState, QStringLiteral("supported"));
    // Prepending turns the ids round: sentences 1, 2, 3, 4 are sent as 4, 3, 2, 1.
    QStringList reversed;
    for (const OutputSentenceDto &sentence : output.sentences)
        reversed.prepend(sentence.id);
    // The call expects each sentence id exactly once; the refusals below show what happens
    // otherwise. The numbers are given out anew, so the former last sentence now has number 1.
    output = runCoro(client().orderOutputSentences(outputId, reversed));
    EXPECT_EQ(texts(output).first(), QStringLiteral("끝 문장."));
    EXPECT_EQ(ords(output), (QList<qint64>{1, 2, 3, 4}));
    runCoro(client().deleteOutputSentence(outputId, middle));
    // Reads the output again after the deletion. Of the reversed four the third is gone, and the
    // one behind it moves up from 4 to 3.
    output = runCoro(client().fetchOutput(outputId));
    EXPECT_EQ(texts(output), (QStringList{"끝 문장.", "모둠 의견을 정리함.", "하늘이는 발표를 또렷하게 함."}));
    EXPECT_EQ(ords(output), (QList<qint64>{1, 2, 3}));

    // Refusals change nothing.
    const QString first = output.sentences[0].id;
    // The calls are stored as functions, so each request is sent only when the loop reaches it and
    // fails under its own trace. Three sentences are left at this point, so the order that repeats
    // one id three times has the right length and can be refused only for the repetition.
    const struct {
        const char *name;
        std::function<QCoro::Task<OutputDto>()> call;
        int status;
        const char *code;
    } refused[] = {
        {"blank text", [&] { return client().patchOutputSentence(outputId, first, QStringLiteral("  "), std::nullopt); }, 422,
         "validation_error"},
        {"order missing an id", [&] { return client().orderOutputSentences(outputId, {first}); }, 422, "invalid_order"},
        {"order repeating an id", [&] { return client().orderOutputSentences(outputId, {first, first, first}); }, 422,
         "invalid_order"},
        {"unknown sentence", [&] { return client().patchOutputSentence(outputId, QStringLiteral("x"), QStringLiteral("a"), std::nullopt); },
         404, "sentence_not_found"},
    };
    for (const auto &r : refused) {
        SCOPED_TRACE(r.name);
        const std::optional<ApiException> error = slotsRefusal<ApiException>(r.call());
        ASSERT_TRUE(error);
        EXPECT_EQ(error->statusCode(), r.status);
        EXPECT_EQ(error->code(), QString::fromLatin1(r.code));
    }
    // The texts are compared with those read before the refused calls.
    EXPECT_EQ(texts(runCoro(client().fetchOutput(outputId))), texts(output));

    // A confirmed output takes no edits until it is taken back; the draft
    // then returns to "edited".
    runCoro(client().confirmRecordSlot(outputId, true));
    EXPECT_EQ(runCoro(client().fetchRecordSlot(card.draftId)).state, QStringLiteral("confirmed"));
    // A text that would otherwise be accepted is refused with 409, since the cause is the output's
    // state and not the request.
    const std::optional<ApiException> locked =
        slotsRefusal<ApiException>(client().createOutputSentence(outputId, QStringLiteral("더."), {}));
    ASSERT_TRUE(locked);
    EXPECT_EQ(locked->statusCode(), 409);
    EXPECT_EQ(locked->code(), QStringLiteral("output_confirmed"));
    EXPECT_NE(runCoro(client().unconfirmOutput(outputId)).status, QStringLiteral("confirmed"));
    EXPECT_EQ(runCoro(client().fetchRecordSlot(card.draftId)).state, QStringLiteral("edited"));
    // Taking back is not repeatable: a second call finds nothing confirmed and is refused.
    const std::optional<ApiException> twice = slotsRefusal<ApiException>(client().unconfirmOutput(outputId));
    ASSERT_TRUE(twice);
    EXPECT_EQ(twice->code(), QStringLiteral("output_not_confirmed"));
}

TEST_F(RecordSlotsDevServiceTest, TheDraftsOptionsAreStoredAsSent)
{
    // Sets up two subjects that differ in the free-semester flag, since the slots of the subjects
    // exist only once the class settings name them.
    fake::DevRecordSettings settings = dev.state.recordSlots().settings(user, QStringLiteral("c1"));
    settings.schoolLevel = QStringLiteral("middle");
    settings.needsSetup = false;
    RecordSubjectDto math;
    math.id = QStringLiteral("math");
    math.name = QStringLiteral("수학");
    math.kind = QStringLiteral("general");
    // Copied from math, so the two share the kind and differ in id, name and the flag.
    RecordSubjectDto art = math;
    art.id = QStringLiteral("art");
    art.name = QStringLiteral("미술");
    art.freeSemester = true;
    settings.subjects = {math, art};
    dev.state.recordSlots().saveSettings(user, QStringLiteral("c1"), settings);

    const RecordSlotCardDto career = cardOf(QStringLiteral("s1"), QStringLiteral("creative:career"));
    // The flag beside the value says whether the career hope is part of the patch at all. That is
    // how a patch can tell "leave it as it is" from "clear it".
    RecordSlotPatch hope;
    hope.careerHope = QStringLiteral(" 과학자 ");
    hope.includeCareerHope = true;
    RecordSlotDetailDto detail = runCoro(client().patchRecordSlot(career.draftId, QStringLiteral("long"), hope));
    EXPECT_EQ(detail.lengthPreset, QStringLiteral("long"));
    // Stored without the blanks that were sent around it.
    EXPECT_EQ(detail.careerHope, QStringLiteral("과학자"));
    // A null string with the flag still set clears the stored hope. The length is not sent this
    // time and must stay "long".
    hope.careerHope = QString();
    detail = runCoro(client().patchRecordSlot(career.draftId, std::nullopt, hope));
    EXPECT_FALSE(detail.careerHope);
    EXPECT_EQ(detail.lengthPreset, QStringLiteral("long"));

    RecordSlotPatch skip;
    skip.notRequired = true;
    const RecordSlotCardDto subject = cardOf(QStringLiteral("s1"), QStringLiteral("subject:math"));
    // Only the mark is sent. It changes the draft's state as well, and the card reports it too.
    detail = runCoro(client().patchRecordSlot(subject.draftId, std::nullopt, skip));
    EXPECT_TRUE(detail.notRequired);
    EXPECT_EQ(detail.state, QStringLiteral("not_required"));
    EXPECT_TRUE(cardOf(QStringLiteral("s1"), QStringLiteral("subject:math")).notRequired);

    // The first two rows send the "not required" mark to drafts that do not take it: the subject
    // with the free-semester flag and a slot that is no subject. The third sends an unknown
    // length.
    const struct {
        const char *name;
        QString draftId;
        std::optional<QString> preset;
        const char *code;
    } refused[] = {
        {"a free-semester subject", cardOf(QStringLiteral("s1"), QStringLiteral("subject:art")).draftId, std::nullopt,
         "free_semester_required"},
        {"not a subject", career.draftId, std::nullopt, "validation_error"},
        {"an unknown length", subject.draftId, QStringLiteral("huge"), "validation_error"},
    };
    for (const auto &r : refused) {
        SCOPED_TRACE(r.name);
        // A row with a length sends an empty patch, the others the mark, so each request contains
        // a single thing to refuse.
        const std::optional<ApiException> error =
            slotsRefusal<ApiException>(client().patchRecordSlot(r.draftId, r.preset, r.preset ? RecordSlotPatch{} : skip));
        ASSERT_TRUE(error);
        EXPECT_EQ(error->statusCode(), 422);
        EXPECT_EQ(error->code(), QString::fromLatin1(r.code));
    }
}

// Follows one draft through merging, dismissing and accepting. The steps build on each other: the
// dismissal must keep the four sentences of the merge, and the confirmation is given to that same
// output.
TEST_F(RecordSlotsDevServiceTest, AProposalIsTakenWholeInPartOrNotAtAll)
{
    const QString draftId = cardOf(QStringLiteral("s1"), QStringLiteral("behavior")).draftId;
    // Orders a draft, reads its job until it has succeeded and returns the slot's detail. The
    // first call fills the empty slot; later ones leave a proposal beside the current text.
    const auto draft = [&](const char *preset) {
        const RecordSlotGenerationDto order = runCoro(
            client().generateRecordSlot(QStringLiteral("s1"), QStringLiteral("behavior"), 0, QString::fromLatin1(preset)));
        for (int poll = 0; poll < 3; ++poll)
            runCoro(client().fetchJob(order.jobId));
        return runCoro(client().fetchRecordSlot(draftId));
    };
    const auto refusal = [](QCoro::Task<RecordSlotDetailDto> call) -> QString {
        const std::optional<ApiException> error = slotsRefusal<ApiException>(std::move(call));
        return error ? QString::number(error->statusCode()) + QLatin1Char(' ') + error->code().value_or(QString())
                     : QStringLiteral("<none>");
    };
    EXPECT_EQ(refusal(client().dismissRecordSlotProposal(QStringLiteral("draft-none"))),
              QStringLiteral("404 draft_not_found"));
    // The draft exists but has nothing waiting, which gives 409, unlike the unknown draft above
    // with its 404.
    EXPECT_EQ(refusal(client().dismissRecordSlotProposal(draftId)), QStringLiteral("409 no_proposal"));
    // This fills the empty slot and so becomes the current text. There is still no proposal, and
    // accepting is refused just as before.
    draft("normal");
    EXPECT_EQ(refusal(client().acceptRecordSlotProposal(draftId)), QStringLiteral("409 no_proposal"));

    // Picked sentences are appended in the order sent; the proposal goes.
    RecordSlotDetailDto detail = draft("normal");
    ASSERT_TRUE(detail.proposal);
    const QString first = detail.proposal->sentences[0].id;
    const QString second = detail.proposal->sentences[1].id;
    // An unknown id and an empty choice are both refused. The merge after them still works, so the
    // refusals have left the proposal in place.
    EXPECT_EQ(refusal(client().mergeRecordSlotProposal(draftId, {QStringLiteral("nope")})),
              QStringLiteral("422 validation_error"));
    EXPECT_EQ(refusal(client().mergeRecordSlotProposal(draftId, {})), QStringLiteral("422 validation_error"));
    // Sent as second, then first, and appended in that order behind the two current sentences,
    // which makes four.
    detail = runCoro(client().mergeRecordSlotProposal(draftId, {second, first}));
    EXPECT_EQ(texts(detail.current), (QStringList{"하늘이는 발표를 또렷하게 함.", "모둠 의견을 정리함.",
                                                  "모둠 의견을 정리함.", "하늘이는 발표를 또렷하게 함."}));
    EXPECT_FALSE(detail.proposal);
    EXPECT_EQ(detail.state, QStringLiteral("edited"));
    // A merged sentence is a copy with a new id. It takes the next number in the current text and
    // keeps the evidence it cited in the proposal.
    EXPECT_NE(detail.current->sentences[2].id, second);
    EXPECT_EQ(detail.current->sentences[3].ord, 4);
    EXPECT_EQ(detail.current->sentences[2].evidenceIds, QStringList{QStringLiteral("e2")});

    // Kept as it is: the proposal goes, the current text stays.
    detail = draft("short");
    ASSERT_TRUE(detail.proposal);
    const QString kept = detail.current->id;
    detail = runCoro(client().dismissRecordSlotProposal(draftId));
    EXPECT_FALSE(detail.proposal);
    // Same id and still four sentences: the dismissed proposal has left no trace in the current
    // text.
    EXPECT_EQ(detail.current->id, kept);
    EXPECT_EQ(texts(detail.current).size(), 4);

    // A confirmed text takes no merge; replacing it takes the confirmation back.
    detail = draft("long");
    const QString proposed = detail.proposal->id;
    // Confirms the current output while a proposal is waiting beside it, the case in which merging
    // and accepting behave differently.
    runCoro(client().confirmRecordSlot(kept, true));
    EXPECT_EQ(refusal(client().mergeRecordSlotProposal(draftId, {detail.proposal->sentences[0].id})),
              QStringLiteral("409 output_confirmed"));
    detail = runCoro(client().acceptRecordSlotProposal(draftId));
    // The accepted output becomes current under its own id. No teacher has edited it, so the state
    // falls back to "ai".
    EXPECT_EQ(detail.current->id, proposed);
    EXPECT_FALSE(detail.proposal);
    EXPECT_EQ(detail.state, QStringLiteral("ai"));
}

// An item without chosen slots counts for every slot; once slots are chosen it counts for those
// alone. The test moves e1 away and back and watches the evidence of two slots.
TEST_F(RecordSlotsDevServiceTest, AnEvidenceItemMovesToTheSlotsChosenForIt)
{
    const QString behavior = cardOf(QStringLiteral("s1"), QStringLiteral("behavior")).draftId;
    const QString career = cardOf(QStringLiteral("s1"), QStringLiteral("creative:career")).draftId;
    // The ids of the slot's evidence, read from the service on each call.
    const auto evidenceOf = [&](const QString &draftId) {
        QStringList ids;
        for (const RecordSlotEvidenceDto &item : runCoro(client().fetchRecordSlot(draftId)).evidence)
            ids.append(item.id);
        return ids;
    };
    // The base is the version the change was made against. The flag marks the slots as part of the
    // patch, so that an empty list can be sent to mean "no choice".
    const auto move = [&](qint64 base, QStringList keys) {
        ApiClient::EvidencePatch patch;
        patch.slotOverride = std::move(keys);
        patch.includeSlotOverride = true;
        return client().patchEvidence(QStringLiteral("e1"), base, patch);
    };
    EXPECT_EQ(evidenceOf(behavior), (QStringList{"e1", "e2", "e3"}));

    // The write is accepted because e1 is still at version 1, and it raises the version to 2.
    const EvidenceItemDto moved = runCoro(move(1, {QStringLiteral("creative:career")}));
    EXPECT_EQ(moved.version, 2);
    EXPECT_EQ(dev.state.recordSlots().slotOverride(user, QStringLiteral("e1")), QStringList{QStringLiteral("creative:career")});
    EXPECT_EQ(evidenceOf(behavior), (QStringList{"e2", "e3"}));
    // The career slot keeps e2 and e3, which have no slots chosen, so moving e1 there takes
    // nothing away from it.
    EXPECT_EQ(evidenceOf(career), (QStringList{"e1", "e2", "e3"}));
    // Drafted from what the slot has.
    const RecordSlotGenerationDto order =
        runCoro(client().generateRecordSlot(QStringLiteral("s1"), QStringLiteral("behavior"), 0, QStringLiteral("normal")));
    for (int poll = 0; poll < 3; ++poll)
        runCoro(client().fetchJob(order.jobId));
    // With e1 moved away and e3 still pending, e2 is the only reviewed item left for this slot, so
    // the draft has one sentence.
    EXPECT_EQ(texts(runCoro(client().fetchRecordSlot(behavior)).current), QStringList{QStringLiteral("모둠 의견을 정리함.")});

    // A stale version or a slot that is not ready changes nothing.
    const std::optional<EvidenceVersionConflict> stale =
        slotsRefusal<EvidenceVersionConflict>(move(1, {QStringLiteral("behavior")}));
    ASSERT_TRUE(stale);
    // The conflict carries the item as the service has it now, from which a client can start again
    // with the right version.
    EXPECT_EQ(stale->current().version, 2);
    // Sent with the current version 2, so the unknown slot is the only possible cause of the
    // refusal.
    const std::optional<ApiException> unknown = slotsRefusal<ApiException>(move(2, {QStringLiteral("subject:none")}));
    ASSERT_TRUE(unknown);
    EXPECT_EQ(unknown->code(), QStringLiteral("invalid_slot"));
    EXPECT_EQ(dev.state.recordSlots().slotOverride(user, QStringLiteral("e1")), QStringList{QStringLiteral("creative:career")});

    // No slot at all: the item counts for every slot again.
    EXPECT_EQ(runCoro(move(2, {})).version, 3);
    EXPECT_EQ(evidenceOf(behavior), (QStringList{"e1", "e2", "e3"}));
}

TEST_F(RecordSlotsDevServiceTest, ACareerDraftWithoutACareerHopeIsFlagged)
{
    const EmptyRecordSlotGenerationDto made =
        runCoro(client().generateEmptyRecordSlot(QStringLiteral("s2"), QStringLiteral("creative:career")));
    // The student has no career hope yet, so even the fixed empty text is flagged.
    EXPECT_TRUE(runCoro(client().fetchRecordSlot(made.draftId)).current->flags.contains(QStringLiteral("career_hope_missing")));
    RecordSlotPatch hope;
    hope.careerHope = QStringLiteral("과학자");
    hope.includeCareerHope = true;
    // The flag goes without a new draft: the answer to the patch already comes without it.
    EXPECT_FALSE(runCoro(client().patchRecordSlot(made.draftId, std::nullopt, hope))
                     .current->flags.contains(QStringLiteral("career_hope_missing")));
    const EmptyRecordSlotGenerationDto behaviour =
        runCoro(client().generateEmptyRecordSlot(QStringLiteral("s2"), QStringLiteral("behavior")));
    // The flag belongs to the career slot; the behaviour slot of the same student has none.
    EXPECT_TRUE(runCoro(client().fetchRecordSlot(behaviour.draftId)).current->flags.isEmpty());
}

// --- against the service's own program -----------------------------------------------------

class RecordSlotsDevServiceProcessTest : public ModalFixture {
protected:
    // Takes things down from the user of the data to its source: the page, then the store's tie to
    // the session, then the session itself. The page works with both store and session, so it must
    // be gone before either.
    void TearDown() override
    {
        delete page.data();
        // Lets events still queued after the deletion run while the store and the session are
        // there.
        QCoreApplication::processEvents();
        store.clearScope();
        instance.reset();
        ModalFixture::TearDown();
    }


    // Sets the date for the client. The service runs as a program of its own, and the waits below
    // are in real time.
    VirtualClock clock{QDateTime(QDate(2026, 3, 4), QTime(10, 0))};
    std::unique_ptr<SessionInstance> instance;
    DemoStore store;
    // Turns null once the page is deleted, which the lookup of the behaviour card checks for.
    QPointer<StudentsPage> page;
};

// Walks the whole path through the widgets and reads the result back through the client, so that
// the page and the service are checked against each other. Whatever depends on the other process
// is waited for, as nothing there is done at once.
TEST_F(RecordSlotsDevServiceProcessTest, AReviewedRecordBecomesATwoSentenceBehaviourDraft)
{
    DevServiceProcess process({});
    instance = signUpOnDevServiceProcess(process, clock);
    ASSERT_TRUE(instance);
    ASSERT_EQ(instance->session->status(), SessionStatus::signedIn);

    // A student and a record that names her in two sentences.
    const DevServiceObservation observed = addReviewedObservation(
        *instance, clock.now(),
        QStringLiteral("김하늘이 발표 시간에 자기 생각을 또렷하게 말함. 하늘이는 모둠 활동에서 친구들의 의견을 정리해 줌."));
    // One reviewed item for each sentence of the record; the two sentences of the draft further
    // down depend on it.
    ASSERT_EQ(observed.reviewedEvidence, 2);
    const QString student = observed.studentId;

    // The students page on 학생부, with the program's own list and clock.
    store.bindSession(*instance->session);
    // The student comes to the store from the service, so the page is built only when the list has
    // arrived.
    ASSERT_TRUE(waitUntil([this] { return !store.students().isEmpty(); }, 20s));
    StudentsPageArgs args;
    args.initialStudentId = student;
    args.showStudentRecord = true;
    page = new StudentsPage(StudentsPageDeps::forCoordinator(*instance->session, store), std::move(args));
    auto *layout = new QVBoxLayout(window.get());
    layout->setContentsMargins(0, 0, 0, 0);
    layout->addWidget(page);
    // Gives the behaviour card as the page has loaded it, not as the service has it. While the
    // list is missing or loading there is none, so each wait below tests for a value first.
    const auto behaviourCard = [this]() -> std::optional<RecordSlotCardDto> {
        auto *list = page ? page->findChild<DesktopStudentRecordSlots *>() : nullptr;
        if (!list || list->isLoading() || !list->shownLoad())
            return std::nullopt;
        for (const RecordSlotCardDto &card : list->shownLoad()->cards)
            if (card.slotKey == u"behavior")
                return card;
        return std::nullopt;
    };
    // A new class has no record settings yet: the teacher picks the level first.
    ASSERT_TRUE(waitUntil([this] {
        // The chip appears only after the page has loaded, so both its existence and its
        // visibility are waited for.
        auto *level = page->findChild<ui::phone::PillChip *>(QStringLiteral("record-school-level-middle"));
        return level && level->isVisible();
    }, 20s));
    auto *middle = page->findChild<ui::phone::PillChip *>(QStringLiteral("record-school-level-middle"));
    // The click goes to the chip's inner pressable, not to the chip itself.
    QTest::mouseClick(middle->pressable(), Qt::LeftButton, {}, middle->pressable()->rect().center());
    ASSERT_TRUE(waitUntil([this] {
        // Waits for the button's active look as well, so the click comes only when the chosen
        // level has reached the form.
        auto *save = page->findChild<ui::phone::PrimaryButton *>(QStringLiteral("save-record-settings"));
        return save && save->isVisible() && save->isActiveLook();
    }));
    auto *save = page->findChild<ui::phone::PrimaryButton *>(QStringLiteral("save-record-settings"));
    QTest::mouseClick(save->pressable(), Qt::LeftButton, {}, save->pressable()->rect().center());
    // Saving the settings brings up the cards; the count of 2 shows that the evidence has arrived
    // with them.
    ASSERT_TRUE(waitUntil([&] { return behaviourCard() && behaviourCard()->evidenceCount == 2; }, 20s));
    EXPECT_EQ(behaviourCard()->displayName, QStringLiteral("행동특성 및 종합의견"));
    ASSERT_TRUE(waitUntil([this] {
        auto *generate = page->findChild<ui::phone::PrimaryButton *>(QStringLiteral("record-slot-generate-behavior"));
        return generate && generate->isVisible();
    }));
    auto *generate = page->findChild<ui::phone::PrimaryButton *>(QStringLiteral("record-slot-generate-behavior"));
    QTest::mouseClick(generate->pressable(), Qt::LeftButton, {}, generate->pressable()->rect().center());
    // The button on the card opens a dialog first. The order is sent from there.
    ASSERT_TRUE(waitUntil([this] { return find<QPushButton>(QStringLiteral("record-slot-generate-submit")) != nullptr; }));
    QPushButton *submit = find<QPushButton>(QStringLiteral("record-slot-generate-submit"));
    QTest::mouseClick(submit, Qt::LeftButton, {}, submit->rect().center());

    // The job reads queued, running, then succeeded, 2 s apart on the wall clock.
    ASSERT_TRUE(waitUntil([&] { return behaviourCard() && behaviourCard()->state == u"ai"; }, 30s));
    // Read from the service, so the sentences compared are the stored ones and not just what the
    // page shows.
    const RecordSlotDetailDto detail = runCoro(instance->client->fetchRecordSlot(behaviourCard()->draftId));
    ASSERT_TRUE(detail.current);
    ASSERT_EQ(detail.current->sentences.size(), 2);
    EXPECT_EQ(detail.current->sentences[0].text, QStringLiteral("김하늘이 발표 시간에 자기 생각을 또렷하게 말함."));
    EXPECT_EQ(detail.current->sentences[1].text, QStringLiteral("하늘이는 모둠 활동에서 친구들의 의견을 정리해 줌."));
    saveScreen(window.get(), QStringLiteral("record-slots-dev-service"));

    // The teacher rewrites the first sentence in the slot's editor; the card
    // then reads as the teacher's.
    auto *slotCard = page->findChild<QWidget *>(QStringLiteral("record-slot-card-behavior"));
    ASSERT_TRUE(slotCard);
    QTest::mouseClick(slotCard, Qt::LeftButton, {}, slotCard->rect().center());
    // The names of the sentence widgets end in the sentence's id, so it is needed to find the
    // right edit button.
    const QString firstId = detail.current->sentences[0].id;
    ASSERT_TRUE(waitUntil([&] { return find(QStringLiteral("record-slot-sentence-edit-") + firstId) != nullptr; }, 20s));
    auto *edit = find<QPushButton>(QStringLiteral("record-slot-sentence-edit-") + firstId);
    QTest::mouseClick(edit, Qt::LeftButton, {}, edit->rect().center());
    ASSERT_TRUE(waitUntil([this] { return find<QPlainTextEdit>(QStringLiteral("record-slot-sentence-text")) != nullptr; }));
    auto *text = find<QPlainTextEdit>(QStringLiteral("record-slot-sentence-text"));
    // Selects the old sentence so that typing replaces it and does not add to it.
    text->selectAll();
    typeText(text, QStringLiteral("김하늘이 발표 시간에 자기 생각을 차분히 말함."));
    // The save button is looked up by its label within the topmost dialog only, which keeps
    // buttons of the page below out of the search.
    QPushButton *saveSentence = nullptr;
    for (QPushButton *candidate : top()->card()->findChildren<QPushButton *>())
        if (candidate->text() == QStringLiteral("저장"))
            saveSentence = candidate;
    ASSERT_TRUE(saveSentence);
    QTest::mouseClick(saveSentence, Qt::LeftButton, {}, saveSentence->rect().center());
    ASSERT_TRUE(waitUntil([&] { return behaviourCard() && behaviourCard()->state == u"edited"; }, 20s));
    // The open slot editor shows the state too. Its badge is read by the accessible name,
    // separately from the card on the page behind it.
    ASSERT_TRUE(waitUntil([this] {
        auto *badge = top() ? top()->card()->findChild<ui::phone::DBadge *>(QStringLiteral("record-slot-state-badge")) : nullptr;
        return badge && badge->accessibleName() == QStringLiteral("고침");
    }, 20s));
    EXPECT_EQ(runCoro(instance->client->fetchRecordSlot(behaviourCard()->draftId)).current->sentences[0].text,
              QStringLiteral("김하늘이 발표 시간에 자기 생각을 차분히 말함."));

    // A second draft arrives beside the teacher's as a proposal; one of its
    // sentences is taken over into the current draft.
    const QString draftId = detail.id;
    auto *regenerate = find<QPushButton>(QStringLiteral("record-slot-regenerate"));
    ASSERT_TRUE(regenerate);
    QTest::mouseClick(regenerate, Qt::LeftButton, {}, regenerate->rect().center());
    ASSERT_TRUE(waitUntil([this] { return find<QPushButton>(QStringLiteral("record-slot-sheet-submit")) != nullptr; }));
    auto *sheetSubmit = find<QPushButton>(QStringLiteral("record-slot-sheet-submit"));
    QTest::mouseClick(sheetSubmit, Qt::LeftButton, {}, sheetSubmit->rect().center());
    // The visible check rows of the proposal in the topmost dialog. With no dialog open the list
    // is empty, so it can be polled while the view is changing.
    const auto proposalPicks = [this] {
        QList<DsCheckRow *> picks;
        if (top() && top()->card())
            for (DsCheckRow *row : top()->card()->findChildren<DsCheckRow *>())
                if (row->objectName().startsWith(QStringLiteral("record-slot-proposal-pick-")) && row->isVisible())
                    picks.append(row);
        return picks;
    };
    // The new draft again has one sentence for each of the two reviewed items, so two rows show
    // that it has arrived whole.
    ASSERT_TRUE(waitUntil([&] { return proposalPicks().size() == 2; }, 30s));
    // The footer and its button come back after the job; waiting for them means the picture and
    // the click meet a finished view.
    ASSERT_TRUE(waitUntil([this] {
        auto *footer = find(QStringLiteral("record-slot-footer"));
        return footer && footer->isVisible() && find<QPushButton>(QStringLiteral("record-slot-regenerate"))->isEnabled();
    }));
    saveScreen(window.get(), QStringLiteral("record-slot-proposal-dev-service"));
    DsCheckRow *picked = proposalPicks().first();
    // Clicks near the left edge of the row, at half its height.
    QTest::mouseClick(picked, Qt::LeftButton, {}, QPoint(10, picked->height() / 2));
    ASSERT_TRUE(waitUntil([this] {
        auto *merge = find<QPushButton>(QStringLiteral("record-slot-proposal-merge"));
        return merge && merge->isEnabled();
    }));
    auto *merge = find<QPushButton>(QStringLiteral("record-slot-proposal-merge"));
    QTest::mouseClick(merge, Qt::LeftButton, {}, merge->rect().center());
    // Both conditions together: the proposal has gone and the current sentences are shown again.
    // The first alone would also hold while the view is being rebuilt.
    ASSERT_TRUE(waitUntil([this] { return find(QStringLiteral("record-slot-proposal")) == nullptr
                                          && find(QStringLiteral("record-slot-sentences")) != nullptr; }, 20s));
    const RecordSlotDetailDto merged = runCoro(instance->client->fetchRecordSlot(draftId));
    EXPECT_FALSE(merged.proposal);
    // The two current sentences plus the picked one. The picked one has the record's own wording
    // and stands last, while the teacher's rewritten sentence stays first, so the merge has
    // replaced nothing.
    ASSERT_EQ(merged.current->sentences.size(), 3);
    EXPECT_EQ(merged.current->sentences[0].text, QStringLiteral("김하늘이 발표 시간에 자기 생각을 차분히 말함."));
    EXPECT_EQ(merged.current->sentences[2].text, QStringLiteral("김하늘이 발표 시간에 자기 생각을 또렷하게 말함."));
    // The editor shows a card under the new sentence's id, so it has taken over the merged state
    // and not just dropped the proposal.
    EXPECT_TRUE(find(QStringLiteral("record-slot-sentence-card-") + merged.current->sentences[2].id));
    pressEscape();
    // Waits until the editor has closed, so that no dialog is left over the page when the fixture
    // takes it down.
    ASSERT_TRUE(waitUntil([this] { return top() == nullptr; }));
}

} // namespace
