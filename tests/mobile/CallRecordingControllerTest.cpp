// The call-recording memory over a real account database and a phone store
// with a roster.
#include "mobile/services/CallRecordingController.h"

#include "MobileStoreFixture.h"

using namespace norvash;
using namespace norvash::mobile;
using namespace norvash::test;

namespace {

// Each test starts signed in, with a loaded roster and a controller whose changed signals are
// counted in notices.
class CallRecordingControllerTest : public MobileStoreTest {
public:
    void SetUp() override
    {
        MobileStoreTest::SetUp();
        signIn();
        // The order matters: the homeroom is written for the signed-in account, and the refresh
        // then brings it into the store whose roster the controller consults.
        putHomeroom();
        runCoro(store->refresh());
        controller = std::make_unique<CallRecordingController>(session(), *store, clock);
        QObject::connect(controller.get(), &CallRecordingController::changed, [this] { ++notices; });
    }
    void TearDown() override
    {
        // The controller was built over the session and store of the base fixture, so it goes
        // before they are torn down.
        controller.reset();
        MobileStoreTest::TearDown();
    }

    std::unique_ptr<CallRecordingController> controller;
    int notices = 0;
};

// The third value is the same for all recordings, so handled keys differ only by id, source and
// path.
CallRecording recordingOf(qint64 id, const QString &source, const QString &path)
{
    return CallRecording{id, source, QStringLiteral("1710000000"), path};
}

const QString kCallFile = QStringLiteral("통화 녹음 김엄마_250314_093000.m4a");

} // namespace

TEST_F(CallRecordingControllerTest, CallersAreRememberedOnlyForStudentsOfTheRoster)
{
    runCoro(controller->rememberStudentForFilename(kCallFile, QStringLiteral("s1")));
    // The memory is one JSON object from caller to student id. The caller is the part of the file
    // name between the prefix and the first underscore.
    EXPECT_EQ(readState(CallRecordingController::studentByWhoKey), QStringLiteral(R"({"김엄마":"s1"})"));
    EXPECT_EQ(controller->rememberedStudentIdForFilename(kCallFile), QStringLiteral("s1"));
    EXPECT_EQ(notices, 1);

    // Not on the roster, no student, or a name without a caller: nothing.
    runCoro(controller->rememberStudentForFilename(QStringLiteral("통화 녹음 아빠_250314_093000.m4a"), QStringLiteral("s9")));
    runCoro(controller->rememberStudentForFilename(QStringLiteral("통화 녹음 아빠_250314_093000.m4a"), std::nullopt));
    runCoro(controller->rememberStudentForFilename(QStringLiteral("memo.m4a"), QStringLiteral("s1")));
    EXPECT_EQ(readState(CallRecordingController::studentByWhoKey), QStringLiteral(R"({"김엄마":"s1"})"));
    EXPECT_EQ(controller->rememberedStudentIdForFilename(QStringLiteral("memo.m4a")), std::nullopt);
    EXPECT_EQ(notices, 1);

    // A remembered student who left the roster is not offered.
    runCoro(repos().students().softDelete(QStringLiteral("s1")));
    runCoro(store->refresh());
    EXPECT_EQ(controller->rememberedStudentIdForFilename(kCallFile), std::nullopt);
}

TEST_F(CallRecordingControllerTest, FinishedImportsAreMarkedHandledAndCancelledOnesOfferedAgainOnce)
{
    // Shares its source with the next recording, but neither id nor path.
    const CallRecording first = recordingOf(1, QStringLiteral("calls/a"), QStringLiteral("C:\\rec\\a.m4a"));
    const CallRecording sameSource = recordingOf(2, QStringLiteral("calls/a"), QStringLiteral("/rec/a2.m4a"));
    const CallRecording other = recordingOf(3, QStringLiteral("calls/b"), QStringLiteral("/rec/b.m4a"));
    // Three keys for one recording: id with source, source alone, and path with the third value.
    // Backslashes in the path become slashes, so both spellings give the same key.
    EXPECT_EQ(callRecordingHandledKeys(first),
              (QStringList{QStringLiteral("1|calls/a"), QStringLiteral("calls/a"), QStringLiteral("C:/rec/a.m4a|1710000000")}));

    // The list holds sameSource and not first. Finishing a.m4a must still remove it, since the two
    // share the key "calls/a".
    controller->setDetected({sameSource, other});
    controller->addPendingImport(QStringLiteral("a.m4a"), first);
    controller->addPendingImport(QStringLiteral("b.m4a"), other);
    // Drops the notices of the preparation, so that the counts below belong to finishImport alone.
    notices = 0;

    // Unknown names do nothing.
    runCoro(controller->finishImport(std::nullopt, true));
    runCoro(controller->finishImport(QStringLiteral("x.m4a"), true));
    EXPECT_EQ(notices, 0);

    runCoro(controller->finishImport(QStringLiteral("a.m4a"), true));
    EXPECT_EQ(controller->handledKeys(), callRecordingHandledKeys(first));
    // The keys are also saved as a JSON array, in the same order as in memory.
    EXPECT_EQ(readState(CallRecordingController::handledKey),
              QStringLiteral(R"(["1|calls/a","calls/a","C:/rec/a.m4a|1710000000"])"));
    EXPECT_EQ(controller->detected(), QList<CallRecording>{other});
    EXPECT_EQ(notices, 1);

    // A cancel puts the recording at the front, once.
    runCoro(controller->finishImport(QStringLiteral("b.m4a"), false));
    // The recording is still in the list from before, so the cancel neither adds it twice nor
    // sends a notice.
    EXPECT_EQ(controller->detected(), QList<CallRecording>{other});
    EXPECT_EQ(notices, 1);
    // With the list emptied, the same cancel has something to put back, and this time one notice
    // is due.
    controller->setDetected({});
    controller->addPendingImport(QStringLiteral("b.m4a"), other);
    notices = 0;
    runCoro(controller->finishImport(QStringLiteral("b.m4a"), false));
    EXPECT_EQ(controller->detected(), QList<CallRecording>{other});
    EXPECT_EQ(notices, 1);
    // Finished and cancelled imports both leave the pending list.
    EXPECT_TRUE(controller->pendingImports().isEmpty());
}

TEST_F(CallRecordingControllerTest, WritesWithoutAnOpenDatabaseAreSkippedAndFailingOnesReachTheCaller)
{
    // Makes statements on this table fail. With the database open, the write error must come back
    // to the caller and not be swallowed.
    failStatements(QStringLiteral("sync_state_rows"));
    EXPECT_FALSE(storeErrorOf(controller->rememberStudentForFilename(kCallFile, QStringLiteral("s1"))).isEmpty());
    failStatements(QString());

    // After signing out there is no database to write to. Finishing the import then raises no
    // error, and the three keys of the recording are still kept in memory.
    runCoro(session().signOut());
    controller->addPendingImport(QStringLiteral("a.m4a"), recordingOf(1, QStringLiteral("calls/a"), QStringLiteral("/a.m4a")));
    runCoro(controller->finishImport(QStringLiteral("a.m4a"), true));
    EXPECT_EQ(controller->handledKeys().size(), 3);
}
