// The phone store's hydration over a real account database: the class, the
// roster, reservations, records, day memos, timetables and the phone
// settings read from the state keys.
#include "MobileStoreFixture.h"

using namespace norvash;
using namespace norvash::mobile;
using namespace norvash::test;

namespace {

using MobileStoreHydration = MobileStoreTest;

// Keeps the order of the store's list, so a comparison also checks that order.
QStringList storeStudentNames(const MobileStore &store)
{
    QStringList names;
    for (const Student &student : store.students())
        names.append(student.name);
    return names;
}

// Builds the expected grid of five days by six periods, with a dash for an empty cell. Days and
// periods count from 1, so {2, 1, 국어} lands in grid[1][0]. There is no range check: a day must be
// 1 to 5 and a period 1 to 6.
TimetableGrid storeGridWith(std::initializer_list<std::tuple<int, int, QString>> cells)
{
    TimetableGrid grid(5, QStringList(6, QStringLiteral("—")));
    for (const auto &[day, period, subject] : cells)
        grid[day - 1][period - 1] = subject;
    return grid;
}

} // namespace

// --- class and roster ----------------------------------------------------------------

TEST_F(MobileStoreHydration, TheFirstClassOfTodaysYearNamesTheRosterAndDeletedStudentsStillNameTheirSessions)
{
    signIn();
    // Three classes compete: one of last year and two of this year. The store takes c1, the first
    // of 2026, and its grade 3 with the name 2반 gives the label 3-2.
    putClass(QStringLiteral("old"), 2025, 2, QStringLiteral("5반"));
    putClass(QStringLiteral("c1"), 2026, 3, QStringLiteral("2반"));
    putClass(QStringLiteral("c2"), 2026, 3, QStringLiteral("4반"));
    putStudent(QStringLiteral("s1"), QStringLiteral("c1"), QStringLiteral("김하나"), 1);
    putStudent(QStringLiteral("s2"), QStringLiteral("c1"), QStringLiteral("이두리"), std::nullopt);
    putStudent(QStringLiteral("s3"), QStringLiteral("c2"), QStringLiteral("박세나"), 3);
    putStudent(QStringLiteral("s4"), QStringLiteral("old"), QStringLiteral("최네오"), 4);
    putStudent(QStringLiteral("s9"), QStringLiteral("c1"), QStringLiteral("정떠난"), 9);
    putSession(QStringLiteral("r9"), {{QStringLiteral("student_id"), QStringLiteral("s9")}});
    // Deleted after the session was written. A soft delete keeps the row, which is where the
    // session's record still finds the name.
    runCoro(repos().softDelete(QStringLiteral("students"), QStringLiteral("s9")));
    runCoro(store->refresh());

    EXPECT_EQ(store->classLabel(), QStringLiteral("3-2"));
    EXPECT_EQ(store->classTitle(), QStringLiteral("3학년 2반"));
    EXPECT_EQ(store->classGrade(), 3);
    EXPECT_EQ(store->className(), QStringLiteral("2반"));
    // Only s1 and s2 remain: s3 is in the other class, s4 in last year's, and s9 is deleted.
    ASSERT_EQ(store->students().size(), 2);
    EXPECT_EQ(store->students()[0], (Student{QStringLiteral("s1"), 1, QStringLiteral("김하나"), QStringLiteral("3-2")}));
    EXPECT_EQ(store->students()[1].number, 0) << "a student without a number";
    // This set spans all of this year's classes, so s3 belongs to it although the roster leaves it
    // out.
    EXPECT_EQ(store->currentYearStudentIds(), (QSet<QString>{QStringLiteral("s1"), QStringLiteral("s2"), QStringLiteral("s3")}));
    EXPECT_TRUE(store->isCurrentAcademicYearStudent(QStringLiteral("s3")));
    EXPECT_FALSE(store->isCurrentAcademicYearStudent(QStringLiteral("s4")));
    EXPECT_EQ(store->studentForId(QStringLiteral("s2"))->name, QStringLiteral("이두리"));
    EXPECT_FALSE(store->studentForId(QStringLiteral("s3"))) << "another class's student is not on the roster";
    EXPECT_FALSE(store->studentForId(std::nullopt));

    const CounselRecordPtr record = store->recordForId(QStringLiteral("r9"));
    ASSERT_TRUE(record);
    EXPECT_EQ(record->studentName(), QStringLiteral("정떠난"));
    // The class label is found through the deleted student as well, not only the name.
    EXPECT_EQ(record->classLabel(), QStringLiteral("3-2"));
}

TEST_F(MobileStoreHydration, WithoutAClassOfTodaysYearEveryLiveStudentIsOnTheRoster)
{
    signIn();
    // Neither class is of 2026, and one has no grade, so the store has no class of its own to
    // show.
    putClass(QStringLiteral("old"), 2025, 2, QStringLiteral("5반"));
    putClass(QStringLiteral("older"), 2024, std::nullopt, QStringLiteral("특별반"));
    putStudent(QStringLiteral("s1"), QStringLiteral("old"), QStringLiteral("김하나"), 2);
    putStudent(QStringLiteral("s2"), QStringLiteral("older"), QStringLiteral("이두리"), 1);
    runCoro(store->refresh());

    // The list does not follow the student numbers here: 김하나 has number 2 and still comes first.
    EXPECT_EQ(storeStudentNames(*store), (QStringList{QStringLiteral("김하나"), QStringLiteral("이두리")}));
    // The students do have classes, but a class of another year gives no label.
    for (const Student &student : store->students())
        EXPECT_EQ(student.classLabel, QString());
    EXPECT_EQ(store->classLabel(), QString());
    EXPECT_EQ(store->classTitle(), QString());
    EXPECT_FALSE(store->classGrade());
    // The full roster does not turn these students into students of this year, so the two
    // questions have different answers.
    EXPECT_TRUE(store->currentYearStudentIds().isEmpty());
    // The roster order goes by number, which puts 이두리 with number 1 in front.
    EXPECT_EQ(store->studentsInRosterOrder().first().name, QStringLiteral("이두리"));
}

// --- state keys ------------------------------------------------------------------------

TEST_F(MobileStoreHydration, StateKeysAndServerDefaults)
{
    signIn();
    // One case is the rows stored on the phone, the settings the server sends and a check. The
    // check may also read the state rows, to see whether a pass wrote to them.
    struct StateCase {
        const char *what;
        QList<std::pair<QString, QString>> stored;
        Json config;
        std::function<void(MobileStore &)> check;
    };
    const QString fontKey = QStringLiteral("mobile_font_scale");
    const QList<StateCase> cases{
        {"older name normal", {{fontKey, QStringLiteral("normal")}}, Json::object(),
         [&](MobileStore &s) {
             // An older name is translated and also written back under its new one, so the next
             // pass finds a current value.
             EXPECT_EQ(s.fontScale(), FontScale::step1);
             EXPECT_EQ(readState(fontKey), QStringLiteral("step1"));
         }},
        {"older name extraLarge", {{fontKey, QStringLiteral("extraLarge")}}, Json::object(),
         [&](MobileStore &s) {
             EXPECT_EQ(s.fontScale(), FontScale::step3);
             EXPECT_EQ(readState(fontKey), QStringLiteral("step3"));
         }},
        {"unknown size", {{fontKey, QStringLiteral("huge")}}, Json::object(),
         [&](MobileStore &s) {
             // An unknown size shows as step3, but the stored text is left as it is, unlike the
             // older names.
             EXPECT_EQ(s.fontScale(), FontScale::step3);
             EXPECT_EQ(readState(fontKey), QStringLiteral("huge"));
         }},
        {"a step", {{fontKey, QStringLiteral("step5")}}, Json::object(),
         [&](MobileStore &s) { EXPECT_EQ(s.fontScale(), FontScale::step5); }},
        {"semester 3", {{QStringLiteral("mobile_timetable_semester"), QStringLiteral("3")}}, Json::object(),
         [](MobileStore &s) {
             // There is no semester 3, so the term of the clock's date is used, the first of 2026.
             EXPECT_EQ(s.timetableSemester(), 1);
             EXPECT_EQ(s.timetableAcademicYear(), 2026);
         }},
        {"stored term",
         {{QStringLiteral("mobile_timetable_semester"), QStringLiteral("2")},
          {QStringLiteral("mobile_timetable_academic_year"), QStringLiteral("2024")}},
         Json::object(),
         [](MobileStore &s) {
             // Both stored values are valid here and win over the term of today's date.
             EXPECT_EQ(s.timetableSemester(), 2);
             EXPECT_EQ(s.timetableAcademicYear(), 2024);
         }},
        {"lead from the server", {}, Json{{"reminder.lead_minutes_default", "15"}},
         [](MobileStore &s) { EXPECT_EQ(s.reminderLeadMinutes(), 15); }},
        {"lead nowhere", {}, Json::object(), [](MobileStore &s) { EXPECT_EQ(s.reminderLeadMinutes(), 10); }},
        {"lead stored", {{QStringLiteral("mobile_notify_minutes_before"), QStringLiteral("0")}},
         Json{{"reminder.lead_minutes_default", 15}}, [](MobileStore &s) { EXPECT_EQ(s.reminderLeadMinutes(), 0); }},
        {"lead of the wrong type", {{QStringLiteral("mobile_notify_minutes_before"), QStringLiteral("soon")}},
         Json{{"reminder.lead_minutes_default", 15}},
         [&](MobileStore &s) {
             // A lead that is not a number is logged under its key, and the server's 15 takes its
             // place. A stored 0 is a real choice and beats the server's value, while 10 is used
             // when neither side has one.
             EXPECT_EQ(s.reminderLeadMinutes(), 15);
             EXPECT_TRUE(logs.contains(QStringLiteral("mobile_notify_minutes_before")));
         }},
        {"switches",
         {{QStringLiteral("mobile_notify_evening_before"), QStringLiteral("true")},
          {QStringLiteral("mobile_notification_permission_prompt_attempted"), QStringLiteral("true")},
          {QStringLiteral("mobile_onboarding_completed"), QStringLiteral("true")}},
         Json{{"reminder.start_nudge_minutes", 7}, {"recording.long_running_prompt_minutes", "90"}},
         [](MobileStore &s) {
             // The server may send a number, as the 7, or the same as a text, as the "90"; both
             // are read. The 60 has no setting in this case and is the value used without one.
             EXPECT_TRUE(s.remindEveningBefore());
             EXPECT_TRUE(s.notificationPromptAttempted());
             EXPECT_FALSE(s.onboardingNeeded());
             EXPECT_EQ(s.startNudgeMinutes(), 7);
             EXPECT_EQ(s.followupMemoMinutes(), 60);
             EXPECT_EQ(s.longRecordingMinutes(), 90);
         }},
        {"switches off", {{QStringLiteral("mobile_notify_evening_before"), QStringLiteral("yes")}}, Json::object(),
         [](MobileStore &s) {
             // Only the text "true" is seen switching something on in these cases; "yes" leaves
             // the switch off, and so does a missing row.
             EXPECT_FALSE(s.remindEveningBefore());
             EXPECT_FALSE(s.notificationPromptAttempted());
             EXPECT_TRUE(s.onboardingNeeded());
         }},
    };
    // Every key that a case stores has to be in this list. One left out would stay in the database
    // and colour the cases after it.
    const QStringList allKeys{fontKey,
                              QStringLiteral("mobile_timetable_semester"),
                              QStringLiteral("mobile_timetable_academic_year"),
                              QStringLiteral("mobile_notify_minutes_before"),
                              QStringLiteral("mobile_notify_evening_before"),
                              QStringLiteral("mobile_notification_permission_prompt_attempted"),
                              QStringLiteral("mobile_onboarding_completed")};
    for (const StateCase &c : cases) {
        SCOPED_TRACE(c.what);
        for (const QString &key : allKeys)
            exec(QStringLiteral("DELETE FROM sync_state_rows WHERE key = '%1'").arg(key));
        for (const auto &[key, value] : c.stored)
            writeState(key, value);
        // The order matters: the service's answer is set, then the session fetches it, and only
        // then does the store read both it and the state rows.
        config = c.config;
        runCoro(session().refreshAppConfig());
        runCoro(store->refresh());
        // Values that cannot be used fall back one by one and do not make the whole pass fail.
        EXPECT_EQ(store->hydrationStatus(), MobileHydrationStatus::success);
        c.check(*store);
    }
}

TEST_F(MobileStoreHydration, TheDefaultFormatIsOneTheAccountOffers)
{
    // Set before the sign-in, so the formats are already there when the store reads the account
    // for the first time.
    formats = Json::array({Json{{"key", "fmt_a"}, {"name", "가 형식"}, {"description", ""}},
                           Json{{"key", "fmt_b"}, {"name", "나 형식"}, {"description", ""}}});
    signIn();
    // Nothing is stored yet, so the first format offered is the default.
    EXPECT_EQ(store->defaultFormat(), QStringLiteral("fmt_a"));
    writeState(QStringLiteral("mobile_default_format"), QStringLiteral("fmt_b"));
    runCoro(store->refresh());
    EXPECT_EQ(store->defaultFormat(), QStringLiteral("fmt_b"));
    // The stored format is no longer offered. The default goes back to the first one and does not
    // point to a format the account lacks.
    writeState(QStringLiteral("mobile_default_format"), QStringLiteral("fmt_gone"));
    runCoro(store->refresh());
    EXPECT_EQ(store->defaultFormat(), QStringLiteral("fmt_a"));
    EXPECT_EQ(store->formats().size(), 2);
    EXPECT_EQ(store->formatName(QStringLiteral("fmt_b")), QStringLiteral("나 형식"));
    // An unknown key gets the name of the first format, so a record with an old key still shows a
    // name.
    EXPECT_EQ(store->formatName(QStringLiteral("x")), QStringLiteral("가 형식"));
}

TEST_F(MobileStoreHydration, WithoutServerFormatsThereIsNoDefaultButThreeBuiltInFormats)
{
    signIn();
    // The stored key is that of a built-in format. Even so it does not become the default, because
    // the built-in formats are not offered by the account.
    writeState(QStringLiteral("mobile_default_format"), QStringLiteral("fmt_neis"));
    runCoro(store->refresh());
    EXPECT_EQ(store->defaultFormat(), QString());
    QStringList names;
    // Joins key and name, so one comparison covers both and their order.
    for (const AiFormat &format : store->formats())
        names.append(format.key + u'=' + format.name);
    EXPECT_EQ(names, (QStringList{QStringLiteral("fmt_neis=NEIS 누가기록"), QStringLiteral("fmt_incident=사안 경위 보고"),
                                  QStringLiteral("fmt_summary5=핵심 5줄")}));
    EXPECT_EQ(store->formatName(QStringLiteral("x")), QStringLiteral("NEIS 누가기록"));
}

TEST_F(MobileStoreHydration, AudioRetentionFollowsTheServerPolicy)
{
    signIn();
    struct RetentionCase {
        // The policy has several shapes: a word, a list of days, or null for a server that sends
        // none.
        Json policy;
        std::optional<QString> stored;
        int days;
        QList<int> options;
        bool disabled;
        bool known;
    };
    // Out of order, with 7 twice and a 0. The options come out as 7, 30 and 90: sorted, each once
    // and without the 0. A stored 30 is among them and is kept, while 45, or nothing stored, gives
    // the shortest, 7.
    const Json allowed = Json::array({30, 7, 7, 0, 90});
    const QList<RetentionCase> cases{
        {"disabled", QStringLiteral("30"), 0, {}, true, true},
        {allowed, QStringLiteral("30"), 30, {7, 30, 90}, false, true},
        {allowed, QStringLiteral("45"), 7, {7, 30, 90}, false, true},
        {allowed, std::nullopt, 7, {7, 30, 90}, false, true},
        {"next_feb_end", QStringLiteral("30"), 0, {}, false, false},
        {Json(), QStringLiteral("30"), 0, {}, false, false},
    };
    for (const RetentionCase &c : cases) {
        SCOPED_TRACE(c.policy.dump() + " stored " + c.stored.value_or(QStringLiteral("-")).toStdString());
        // Removes the choice of the case before, so the cases without a stored value really start
        // without one.
        exec(QStringLiteral("DELETE FROM sync_state_rows WHERE key = 'local_audio_retention_days'"));
        if (c.stored)
            writeState(QStringLiteral("local_audio_retention_days"), *c.stored);
        // A null policy leaves the setting out altogether and does not send a null value.
        config = c.policy.is_null() ? Json::object() : Json{{"retention.audio_purge", c.policy}};
        runCoro(session().refreshAppConfig());
        runCoro(store->refresh());
        EXPECT_EQ(store->audioRetentionDays(), c.days);
        EXPECT_EQ(store->audioRetentionOptions(), c.options);
        // Zero days alone says too little: it stands for a disabled purge and also for a policy
        // that is missing or not understood. The two flags tell these apart.
        EXPECT_EQ(store->audioPurgeDisabled(), c.disabled);
        EXPECT_EQ(store->audioRetentionKnown(), c.known);
    }
}

// --- records and reservations ----------------------------------------------------------

TEST_F(MobileStoreHydration, SessionsBecomeRecordsAndReservationsCarryTheirReminders)
{
    signIn();
    putHomeroom();
    // 1440 minutes are one day and stand for the reminder on the evening before. Of {30, 1440} the
    // 30 is the lead time, and the 1440 sets the evening reminder.
    putSchedule(QStringLiteral("sc-done"), {30, 1440});
    putSchedule(QStringLiteral("sc-evening"), {1440});
    putSchedule(QStringLiteral("sc-plain"), {}, QStringLiteral("event"));
    putSession(QStringLiteral("unassigned"), {{QStringLiteral("status"), QStringLiteral("draft_ready")},
                                              {QStringLiteral("source"), QStringLiteral("voice")},
                                              {QStringLiteral("draft_text"), QStringLiteral("초안")},
                                              {QStringLiteral("final_text"), QStringLiteral("최종")},
                                              {QStringLiteral("transcript_text"), QStringLiteral("전사")},
                                              {QStringLiteral("transcript_asr_text"), QStringLiteral("음성 인식")},
                                              {QStringLiteral("topics"), QStringList{QStringLiteral("peer"), QStringLiteral("peer")}}});
    // The row keeps s1 as its student. Only this mark makes the record show as unassigned, as the
    // two checks on name and id tell.
    exec(QStringLiteral("UPDATE sessions SET needs_student = 1 WHERE id = 'unassigned'"));
    putSession(QStringLiteral("typed"), {{QStringLiteral("input_text"), QStringLiteral("입력")},
                                         {QStringLiteral("draft_text"), QStringLiteral("초안만")},
                                         {QStringLiteral("transcript_asr_text"), QStringLiteral("무시")},
                                         {QStringLiteral("schedule_id"), QStringLiteral("sc-done")},
                                         {QStringLiteral("format_key"), QStringLiteral("fmt_summary5")}});
    runCoro(store->refresh());

    const CounselRecordPtr unassigned = store->recordForId(QStringLiteral("unassigned"));
    ASSERT_TRUE(unassigned);
    EXPECT_EQ(unassigned->studentName(), QStringLiteral("학생 미지정"));
    EXPECT_EQ(unassigned->studentId(), QStringLiteral("s1"));
    EXPECT_EQ(unassigned->sourceLabel(), QStringLiteral("녹음"));
    // The final text goes before the draft when a session has both. The typed session below has
    // only a draft, and that is shown.
    EXPECT_EQ(unassigned->draftText(), QStringLiteral("최종"));
    // For a recording the original is the transcript, with the raw speech recognition kept beside
    // it. A typed session takes its input text.
    EXPECT_EQ(unassigned->originalText(), QStringLiteral("전사"));
    EXPECT_EQ(unassigned->asrText(), QStringLiteral("음성 인식"));
    EXPECT_TRUE(unassigned->needsReview());
    // This session is still a draft and has no PDF, while the confirmed one below has it.
    EXPECT_FALSE(unassigned->hasPdf());
    // The row names no format, so fmt_neis is assumed.
    EXPECT_EQ(unassigned->formatKey(), QStringLiteral("fmt_neis"));
    // The key peer is stored twice and shown as one label.
    EXPECT_EQ(unassigned->topics(), QStringList{QStringLiteral("교우관계")});
    EXPECT_FALSE(unassigned->suggestedTopics());

    const CounselRecordPtr typed = store->recordForId(QStringLiteral("typed"));
    ASSERT_TRUE(typed);
    EXPECT_EQ(typed->studentName(), QStringLiteral("김하나"));
    EXPECT_EQ(typed->sourceLabel(), QStringLiteral("글로 입력"));
    EXPECT_EQ(typed->draftText(), QStringLiteral("초안만"));
    EXPECT_EQ(typed->originalText(), QStringLiteral("입력"));
    EXPECT_FALSE(typed->asrText()) << "a typed text has no speech recognition";
    EXPECT_TRUE(typed->hasPdf());
    EXPECT_EQ(typed->formatKey(), QStringLiteral("fmt_summary5"));
    EXPECT_EQ(typed->scheduleId(), QStringLiteral("sc-done"));

    const SchedulePtr done = store->scheduleForId(QStringLiteral("sc-done"));
    const SchedulePtr evening = store->scheduleForId(QStringLiteral("sc-evening"));
    const SchedulePtr plain = store->scheduleForId(QStringLiteral("sc-plain"));
    ASSERT_TRUE(done && evening && plain);
    // The typed session names this reservation in schedule_id, and that link alone marks it as
    // having a record.
    EXPECT_TRUE(done->hasRecord());
    EXPECT_EQ(done->notifyMinutesBefore(), 30);
    EXPECT_TRUE(done->remindEveningBefore());
    EXPECT_EQ(done->time(), QStringLiteral("15:00"));
    EXPECT_EQ(done->studentName(), QStringLiteral("김하나"));
    EXPECT_EQ(done->classLabel(), QStringLiteral("3-2"));
    EXPECT_EQ(done->title(), QStringLiteral("상담"));
    EXPECT_FALSE(evening->hasRecord());
    // With only the evening reminder in the list there is no lead time to read, so 10 minutes are
    // shown.
    EXPECT_EQ(evening->notifyMinutesBefore(), 10);
    EXPECT_TRUE(evening->remindEveningBefore());
    // The stored list itself stays as it was; the lead of 10 is not added to it.
    EXPECT_EQ(evening->notificationMinutesBefore(), QList<int>{1440});
    EXPECT_TRUE(evening->isCounsel());
    EXPECT_FALSE(plain->isCounsel());
    EXPECT_TRUE(plain->notificationMinutesBefore().isEmpty());
}

TEST_F(MobileStoreHydration, HistoryLinesStayAcrossPassesUntilTheSessionIsGone)
{
    signIn();
    putHomeroom();
    putSession(QStringLiteral("r1"));
    putSession(QStringLiteral("r2"));
    runCoro(store->refresh());
    // Writes into the record the store holds, as history() gives access to the list itself. No row
    // is written, so the line can only survive through the store.
    store->recordForId(QStringLiteral("r1"))->history().append(QStringLiteral("형식 변경"));

    // Two passes, because a line carried over once could still be lost when the records are built
    // a second time.
    runCoro(store->refresh());
    runCoro(store->refresh());
    EXPECT_EQ(store->recordForId(QStringLiteral("r1"))->history(), QStringList{QStringLiteral("형식 변경")});
    EXPECT_TRUE(store->recordForId(QStringLiteral("r2"))->history().isEmpty());

    runCoro(repos().sessions().softDelete(QStringLiteral("r1")));
    runCoro(store->refresh());
    EXPECT_FALSE(store->recordForId(QStringLiteral("r1")));
    // The kept lines go together with the session, so they do not pile up for records that no
    // longer exist.
    EXPECT_FALSE(store->recordHistory().contains(QStringLiteral("r1")));
}

TEST_F(MobileStoreHydration, DayMemosKeepTheirRowIds)
{
    signIn();
    runCoro(repos().memos().put(MemoEntity{QStringLiteral("m1"), QDateTime(QDate(2026, 3, 10), QTime()), QStringLiteral("회의")}));
    runCoro(store->refresh());
    ASSERT_EQ(store->memos().size(), 1);
    EXPECT_EQ(store->memos().first()->content, QStringLiteral("회의"));
    // The id is looked up through the store with the memo it handed out, so later changes can
    // reach the right row.
    EXPECT_EQ(store->memoIdFor(*store->memos().first()), QStringLiteral("m1"));
}

// --- timetables ----------------------------------------------------------------------------

TEST_F(MobileStoreHydration, TimetablesTakeTheirTermsSlotsWithinFiveDaysAndSixPeriods)
{
    signIn();
    const auto slot = [this](const char *id, int year, int semester, int day, int period, const char *subject) {
        runCoro(repos().put(QStringLiteral("timetable_slots"),
                            MirrorPayload{{QStringLiteral("academic_year"), year},
                                          {QStringLiteral("semester"), semester},
                                          {QStringLiteral("day_of_week"), day},
                                          {QStringLiteral("period"), period},
                                          {QStringLiteral("subject"), QString::fromUtf8(subject)}},
                            QString::fromUtf8(id)));
    };
    // Of the six slots only this one fits the grid of the first term. The others lie on a sixth
    // day, in a seventh period, on day 0, in the next semester and in the year before; they are
    // left out without failing the pass.
    slot("a", 2026, 1, 2, 1, "국어");
    slot("b", 2026, 1, 6, 1, "토요일");
    slot("c", 2026, 1, 1, 7, "7교시");
    slot("d", 2026, 1, 0, 1, "영일");
    slot("e", 2026, 2, 3, 3, "다음 학기");
    slot("f", 2025, 1, 1, 1, "작년");
    runCoro(store->refresh());
    EXPECT_EQ(store->timetable(), storeGridWith({{2, 1, QStringLiteral("국어")}}));
    EXPECT_EQ(store->todayTimetable(), storeGridWith({{2, 1, QStringLiteral("국어")}}));
    // 10 March 2026 is a Tuesday, so today's periods are the second row of the grid.
    EXPECT_EQ(store->todaysPeriods().first(), QStringLiteral("국어")) << "Tuesday";

    // Choosing a term moves only the timetable being looked at. Today's timetable stays with the
    // term of the date, as the two checks below show.
    writeState(QStringLiteral("mobile_timetable_semester"), QStringLiteral("2"));
    runCoro(store->refresh());
    EXPECT_EQ(store->timetable(), storeGridWith({{3, 3, QStringLiteral("다음 학기")}}));
    EXPECT_EQ(store->todayTimetable(), storeGridWith({{2, 1, QStringLiteral("국어")}}));

    // No refresh follows: the weekday is taken from the clock at the time of the call.
    clock.setNow(QDateTime(QDate(2026, 3, 14), QTime(10, 0)));
    EXPECT_TRUE(store->todaysPeriods().isEmpty()) << "Saturday";
}

TEST_F(MobileStoreHydration, ANewTermAsksForOneRefreshAndShowsTheOldGridUntilItRan)
{
    // The last day of the first semester, a Monday. It is set before the sign-in, so the store's
    // first read already belongs to this term.
    clock.setNow(QDateTime(QDate(2026, 8, 31), QTime(10, 0)));
    signIn();
    runCoro(repos().timetable().put(TimetableSlotEntity{QStringLiteral("a"), 2026, 1, 1, 1, QStringLiteral("국어")}));
    runCoro(repos().timetable().put(TimetableSlotEntity{QStringLiteral("b"), 2026, 2, 2, 1, QStringLiteral("수학")}));
    runCoro(store->refresh());
    const TimetableGrid first = storeGridWith({{1, 1, QStringLiteral("국어")}});
    ASSERT_EQ(store->todayTimetable(), first);
    // Remembered so that the passes started by the change of term can be counted.
    const quint64 passes = store->hydrationGeneration();

    // The second semester begins on this day, a Tuesday.
    clock.setNow(QDateTime(QDate(2026, 9, 1), QTime(10, 0)));
    // Asking for the grid is what notices the new term and starts the refresh. The answer itself
    // is still the grid read before.
    EXPECT_EQ(store->todayTimetable(), first);
    // The weekday is already the new one, so this is the Tuesday of the old grid, which has no
    // lessons. The second question in the same term starts no further refresh.
    EXPECT_EQ(store->todaysPeriods(), first[1]);
    EXPECT_EQ(store->hydrationGeneration(), passes + 1) << "one refresh for the new term";
    // The refresh runs in the background. The condition asks for the grid again and again, which
    // must not start more passes either, as the last check confirms.
    ASSERT_TRUE(waitUntil([this] { return store->todayTimetable() != storeGridWith({{1, 1, QStringLiteral("국어")}}); }));
    EXPECT_EQ(store->todayTimetable(), storeGridWith({{2, 1, QStringLiteral("수학")}}));
    EXPECT_EQ(store->hydrationGeneration(), passes + 1);
}

// --- failures --------------------------------------------------------------------------------

TEST_F(MobileStoreHydration, AFailedReadKeepsThePreviousListsAndMarksTheFailure)
{
    signIn();
    putHomeroom();
    runCoro(store->refresh());
    ASSERT_EQ(store->students().size(), 1);

    // The reads fail from before the write: the store also reads again by
    // itself after a write, and that read must fail the same way.
    failStatements(QStringLiteral("FROM sessions"));
    // The student is written although reading sessions fails, so the database is ahead of the
    // store until a pass succeeds.
    putStudent(QStringLiteral("s2"), QStringLiteral("c1"), QStringLiteral("이두리"), 2);
    runCoro(store->refresh());
    EXPECT_TRUE(logs.contains(QStringLiteral("Mobile data hydration failed: ")));
    EXPECT_EQ(store->hydrationStatus(), MobileHydrationStatus::failure);
    EXPECT_FALSE(store->hydrated());
    // Only the sessions could not be read, yet the new student is missing too. The lists change
    // together or not at all.
    EXPECT_EQ(storeStudentNames(*store), QStringList{QStringLiteral("김하나")});

    // The empty text ends the fault, and the next pass brings in what was written meanwhile.
    failStatements(QString());
    runCoro(store->refresh());
    EXPECT_EQ(store->hydrationStatus(), MobileHydrationStatus::success);
    EXPECT_EQ(store->students().size(), 2);
}

TEST_F(MobileStoreHydration, DraftsOfOtherFormatsAreKeptPerRecordUnderTheDraftKey)
{
    signIn();
    putHomeroom();
    putSession(QStringLiteral("r1"));
    runCoro(store->refresh());
    const CounselRecordPtr record = store->recordForId(QStringLiteral("r1"));
    ASSERT_TRUE(record);
    const QStringList topics{QStringLiteral("학업"), QStringLiteral("진로")};

    // The draft is kept with its outer spaces, as the lookup below expects it back unchanged.
    store->rememberFormatDraft(*record, QStringLiteral("fmt_summary5"), topics, QStringLiteral("  다섯 줄  "));
    // Nothing but spaces and a zero-width mark counts as blank, so this draft is not kept and the
    // format would be asked for again.
    store->rememberFormatDraft(*record, QStringLiteral("fmt_incident"), topics, QStringLiteral(" \uFEFF "));
    // The topics are given in the other order and still find the draft, so their order is no part
    // of the key.
    EXPECT_EQ(store->cachedFormatDraft(*record, QStringLiteral("fmt_summary5"),
                                       {QStringLiteral("진로"), QStringLiteral("학업")}),
              QStringLiteral("  다섯 줄  "));
    EXPECT_FALSE(store->cachedFormatDraft(*record, QStringLiteral("fmt_incident"), topics)) << "a blank draft";
    // Fewer topics make another key. A draft written for two topics is not offered for one of
    // them.
    EXPECT_FALSE(store->cachedFormatDraft(*record, QStringLiteral("fmt_summary5"), {QStringLiteral("학업")}));
}
