/*
 * Exercises the outbox table through the pipeline: first the mapping between state values and
 * their stored text, then the calls that insert, patch and read rows. The database tests start
 * from a row with many columns filled, make one call, and compare the row read back with a copy
 * taken earlier, so an unintended column change shows up as well. Time comes from the fixture's
 * virtual clock, which moves only when a test advances it, and this makes updated_at exactly
 * predictable. The last test disposes the pipeline and checks which calls are refused and which
 * single write still goes through.
 */
#include "RecordingPipelineFixture.h"

#include "account/outbox/RecordingOutboxState.h"

#include <QUuid>

namespace norvash::test {
namespace {

using namespace std::chrono_literals;

TEST(RecordingOutboxStateTest, WireNamesOfAllThirteenStates)
{
    // The order matters here: the loop pairs entry i of this list with entry i of values(), so a
    // reordered state fails just as a renamed one does.
    const QStringList expected = {
        QStringLiteral("capturing"),      QStringLiteral("captured"),       QStringLiteral("waiting_session_sync"),
        QStringLiteral("creating"),       QStringLiteral("pending_upload"), QStringLiteral("put_unknown"),
        QStringLiteral("uploaded"),       QStringLiteral("awaiting_phone"), QStringLiteral("processing"),
        QStringLiteral("options_pending"), QStringLiteral("done"),          QStringLiteral("failed"),
        QStringLiteral("cancelled")};
    const auto &values = RecordingOutboxStateWire::values();
    // A fatal check, because the loop indexes expected by positions taken from values and would
    // run past its end if the sizes differed.
    ASSERT_EQ(values.size(), expected.size());
    int differing = 0;
    for (int i = 0; i < values.size(); ++i) {
        EXPECT_EQ(RecordingOutboxStateWire::wire(values[i]), expected[i]);
        EXPECT_EQ(RecordingOutboxStateWire::parse(expected[i]), values[i]);
        // debugText ends in the member name, so this counts the states whose member name and
        // stored name differ.
        if (!debugText(values[i]).endsWith(expected[i]))
            ++differing;
    }
    // The five are waiting_session_sync, pending_upload, put_unknown, awaiting_phone and
    // options_pending. Each has an underscore where the member name has a capital letter; for the
    // other eight both spellings are the same word.
    EXPECT_EQ(differing, 5);
    EXPECT_EQ(debugText(State::waitingSessionSync), QStringLiteral("RecordingOutboxState.waitingSessionSync"));
    const QList<State> terminal = {State::done, State::failed, State::cancelled};
    // Checks both directions: the three listed states must be terminal and the remaining ten must
    // not be. nonterminal() is expected to leave out such a row further down.
    for (State state : values)
        EXPECT_EQ(isTerminal(state), terminal.contains(state)) << qPrintable(debugText(state));
}

TEST(RecordingOutboxStateTest, ParseTakesWireAndMemberNamesOnly)
{
    EXPECT_EQ(RecordingOutboxStateWire::parse(u"waiting_session_sync"), State::waitingSessionSync);
    EXPECT_EQ(RecordingOutboxStateWire::parse(u"waitingSessionSync"), State::waitingSessionSync);
    EXPECT_EQ(RecordingOutboxStateWire::parse(u"optionsPending"), State::optionsPending);
    // Near misses that must throw instead of falling back to some state: a bare prefix of a real
    // name, empty text, the wrong case, and a space in place of the underscore.
    for (const char16_t *bad : {u"waiting", u"", u"DONE", u"pending upload"})
        EXPECT_THROW(RecordingOutboxStateWire::parse(bad), ArgumentException) << QString::fromUtf16(bad).toStdString();
}

class RecordingOutboxRepositoryTest : public RecordingPipelineTest {
protected:
    // A row with most columns set.
    QString fullRow()
    {
        // No id is passed, so one is generated on each call and a test can call this several times
        // to get separate rows. Those rows share one file path, since a.m4a is simply written
        // again.
        const QString id = runCoro(pipeline->outbox().beginCapture(writeAudio(QStringLiteral("a.m4a")),
                                                                   QStringLiteral("audio/mp4")));
        RecordingOutboxRowsCompanion columns;
        columns.sessionId = std::optional<QString>(QStringLiteral("session-1"));
        columns.recordingId = std::optional<QString>(QStringLiteral("rec-9"));
        columns.topics = std::optional<QStringList>(QStringList{QStringLiteral("peer")});
        columns.originalDurationSeconds = std::optional<qint64>(10);
        columns.uploadUrl = std::optional<QString>(QStringLiteral("https://storage.example/x"));
        columns.uploadHeaders = std::optional<Json>(Json{{"_phone_relay", true}, {"x-a", "1"}});
        // Deliberately not 0, the value a new row has, so a patch that reset the counter would be
        // noticed. The error text and the duration of 10 serve the same end for completeCapture.
        columns.attempts = qint64(3);
        columns.lastError = std::optional<QString>(QStringLiteral("upload_failed"));
        columns.presignExpiresAt = std::optional<QDateTime>(clock.now().addSecs(600));
        // State and columns go in together, so the row ends as pending_upload and belongs to
        // session-1.
        runCoro(pipeline->outbox().patch(id, State::pendingUpload, columns));
        return id;
    }
};

TEST_F(RecordingOutboxRepositoryTest, BeginCaptureInsertsACapturingRowWithDefaults)
{
    const QString path = writeAudio(QStringLiteral("b.wav"));
    // 09:30 in Seoul, nine hours ahead of UTC, is 00:30 UTC on the same day. Both timestamps must
    // name that instant and not the fixture clock's time.
    const QDateTime at = QDateTime(QDate(2026, 3, 1), QTime(9, 30), QTimeZone("Asia/Seoul"));
    const QString id = runCoro(pipeline->outbox().beginCapture(path, QStringLiteral("audio/wav"), at,
                                                               QStringLiteral("wav"), QStringLiteral("fixed-id")));
    EXPECT_EQ(id, QStringLiteral("fixed-id"));
    const RecordingOutboxRow row = rowOf(id);
    EXPECT_EQ(row.state, QStringLiteral("capturing"));
    EXPECT_EQ(row.filePath, path);
    EXPECT_EQ(row.ext, QStringLiteral("wav"));
    EXPECT_EQ(row.contentType, QStringLiteral("audio/wav"));
    EXPECT_EQ(row.pipeline, QStringLiteral("counsel"));
    EXPECT_EQ(row.recordKind, QStringLiteral("counsel_unknown"));
    EXPECT_EQ(row.createdAt, at.toUTC());
    EXPECT_EQ(row.updatedAt, at.toUTC());
    EXPECT_EQ(row.attempts, 0);

    // The same path without the optional arguments: the id must then be a random (version 4) UUID,
    // and the extension is m4a although the file name ends in .wav.
    const QString generated = runCoro(pipeline->outbox().beginCapture(path, QStringLiteral("audio/mp4")));
    EXPECT_EQ(QUuid::fromString(generated).version(), QUuid::Random);
    EXPECT_EQ(rowOf(generated).ext, QStringLiteral("m4a"));
}

TEST_F(RecordingOutboxRepositoryTest, PatchChangesExactlyTheGivenColumns)
{
    const QString id = fullRow();
    const RecordingOutboxRow before = rowOf(id);

    // Moves the clock so that the new updated_at differs from the old one; without this the check
    // could not tell whether patch wrote it.
    clock.advance(5s);
    RecordingOutboxRowsCompanion columns;
    // An empty optional that is assigned writes null, while a column that is never assigned keeps
    // its value. The two cases must stay distinct or a patch could not clear anything.
    columns.recordingId = std::optional<QString>();   // cleared
    columns.attempts = qint64(4);                      // set
    // These never change, whatever is asked.
    columns.id = QStringLiteral("other");
    columns.filePath = QStringLiteral("/elsewhere.m4a");
    columns.ext = QStringLiteral("mp3");
    columns.createdAt = clock.now().addDays(-3);
    // With std::nullopt for the state, the row must stay in pending_upload.
    runCoro(pipeline->outbox().patch(id, std::nullopt, columns));

    // Starting from the earlier row makes the comparison cover the columns not named here,
    // including the four that patch must ignore.
    RecordingOutboxRow expected = before;
    expected.recordingId.reset();
    expected.attempts = 4;
    expected.updatedAt = clock.now().toUTC();
    EXPECT_EQ(rowOf(id), expected);
    // Had the id been applied, the row would now be found under the new name.
    EXPECT_FALSE(runCoro(pipeline->get(QStringLiteral("other"))).has_value());
}

TEST_F(RecordingOutboxRepositoryTest, PatchWithOnlyTheIdTouchesUpdatedAtAlone)
{
    const QString id = fullRow();
    RecordingOutboxRow expected = rowOf(id);
    clock.advance(7s);
    runCoro(pipeline->outbox().patch(id));
    expected.updatedAt = clock.now().toUTC();
    EXPECT_EQ(rowOf(id), expected);
}

TEST_F(RecordingOutboxRepositoryTest, PatchOfAnUnknownIdChangesNothing)
{
    const QString id = fullRow();
    const RecordingOutboxRow before = rowOf(id);
    // The call has to finish without an exception, as runCoro passes a failure on to the caller.
    // The row count below also shows that patch does not insert a row for an id it cannot find.
    runCoro(pipeline->outbox().patch(QStringLiteral("missing"), State::failed));
    EXPECT_EQ(rowOf(id), before);
    EXPECT_EQ(runCoro(db->selectRows(QStringLiteral("SELECT id FROM recording_outbox_rows"))).size(), 1);
}

TEST_F(RecordingOutboxRepositoryTest, CompleteCaptureFromAnyStateGivesCaptured)
{
    const QString id = fullRow();
    // One ordinary starting state, one terminal state and one from late in the pipeline. The call
    // does not check where the row comes from.
    for (State from : {State::capturing, State::failed, State::processing}) {
        runCoro(pipeline->outbox().patch(id, from));
        // The single duration of 42 goes into both duration columns, replacing the 10 that fullRow
        // stored as the original one. The upload_failed text from fullRow must be gone after the
        // first pass.
        runCoro(pipeline->outbox().completeCapture(id, 42));
        const RecordingOutboxRow row = rowOf(id);
        EXPECT_EQ(row.state, QStringLiteral("captured")) << qPrintable(debugText(from));
        EXPECT_EQ(row.originalDurationSeconds, 42);
        EXPECT_EQ(row.uploadedDurationSeconds, 42);
        EXPECT_FALSE(row.lastError.has_value());
    }
}

TEST_F(RecordingOutboxRepositoryTest, ReadsByStateAndSession)
{
    const QString first = fullRow();
    // Gives the first row an earlier time than the second, so the order expected from
    // nonterminal() is fixed: oldest first.
    clock.advance(2s);
    const QString second = fullRow();
    const QString done = fullRow();
    runCoro(pipeline->outbox().patch(done, State::done));
    QStringList ids;
    for (const RecordingOutboxRow &row : runCoro(pipeline->outbox().nonterminal()))
        ids.append(row.id);
    // The inner parentheses keep the preprocessor from taking the comma in the braced list as a
    // separator between macro arguments.
    EXPECT_EQ(ids, (QStringList{first, second}));

    // Both belong to session-1; the one written last wins.
    clock.advance(3s);
    // A patch with the id alone moves only updated_at, which is enough to make this row the newest
    // of its session. Patching the second row three seconds later turns the answer round.
    runCoro(pipeline->outbox().patch(first));
    EXPECT_EQ(runCoro(pipeline->forSession(QStringLiteral("session-1")))->id, first);
    clock.advance(3s);
    runCoro(pipeline->outbox().patch(second));
    EXPECT_EQ(runCoro(pipeline->forSession(QStringLiteral("session-1")))->id, second);
    EXPECT_FALSE(runCoro(pipeline->forSession(QStringLiteral("session-2"))).has_value());
}

TEST_F(RecordingOutboxRepositoryTest, NonObjectJsonCellsReadAsEmpty)
{
    const QString id = fullRow();
    // Written with plain SQL to get cells of the wrong shape into the table: valid JSON that is an
    // array, and text that is not JSON at all. Reading the row must not throw on either.
    runCoro(db->runStatement(QStringLiteral("UPDATE recording_outbox_rows SET upload_headers = '[1]', "
                                            "transcript = 'not json' WHERE id = ?"),
                             {id}));
    const RecordingOutboxRow row = rowOf(id);
    // Both a missing value and an empty one are accepted, so callers should not depend on telling
    // them apart for such cells.
    EXPECT_TRUE(!row.uploadHeaders || row.uploadHeaders->empty());
    EXPECT_TRUE(!row.transcript || row.transcript->empty());
}

TEST_F(RecordingOutboxRepositoryTest, AfterDisposalOnlyTheUploadOutcomeIsWritten)
{
    const QString id = fullRow();
    pipeline->dispose();
    // Checks the type and the message of the error. The fatal assertion leaves only this lambda,
    // which keeps a null pointer from being rethrown while the test itself goes on.
    const auto expectDisposed = [](std::exception_ptr error) {
        ASSERT_TRUE(error);
        try {
            std::rethrow_exception(error);
        } catch (const StateException &state) {
            EXPECT_EQ(state.message(), QStringLiteral("Recording pipeline is disposed."));
        } catch (...) {
            ADD_FAILURE() << "not a state error";
        }
    };
    expectDisposed(failureOf(pipeline->outbox().patch(id, State::failed)));
    expectDisposed(failureOf(pipeline->outbox().completeCapture(id, 3)));
    expectDisposed(failureOf(pipeline->get(id)));
    expectDisposed(failureOf(pipeline->outbox().nonterminal()));
    expectDisposed(failureOf(pipeline->outbox().beginCapture(QStringLiteral("/x.m4a"), QStringLiteral("audio/mp4"))));
    // watchAll returns a watch and not a task, so its error is thrown directly by the call and
    // needs a plain try block.
    try {
        (void)pipeline->watchAll();
        ADD_FAILURE() << "watchAll after disposal";
    } catch (const StateException &state) {
        EXPECT_EQ(state.message(), QStringLiteral("Recording pipeline is disposed."));
    }

    // An upload may already be under way when the pipeline is disposed, and its result must still
    // reach the row. The empty optional clears last_error, and attempts goes from 3 to 9.
    runCoro(pipeline->outbox()._recordPutResult(id, std::optional<QString>(), State::uploaded, qint64(9)));
    // Read straight from the database, because pipeline->get() throws once the pipeline is
    // disposed.
    const auto rows = runCoro(db->selectRows(
        QStringLiteral("SELECT state, attempts, last_error FROM recording_outbox_rows WHERE id = ?"), {id}));
    ASSERT_EQ(rows.size(), 1);
    EXPECT_EQ(rows[0].text(QStringLiteral("state")), QStringLiteral("uploaded"));
    EXPECT_EQ(rows[0].integer(QStringLiteral("attempts")), 9);
    EXPECT_TRUE(rows[0].value(QStringLiteral("last_error")).isNull());
}

} // namespace
} // namespace norvash::test
