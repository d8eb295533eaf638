/*
 * Drives the settings dialogs for the default AI format and for the recording retention policy as
 * a user would, with clicks on the fixture's page. A test sets up what the fake service or the
 * config answers, calls open(), then launches a dialog coroutine and keeps its Running handle.
 * Clicks let that coroutine end, and the picker tests compare its result with what is stored under
 * mobile_default_format.
 */
#include "SettingsDialogsFixture.h"

#include <QRadioButton>

using namespace norvash;
using namespace norvash::test;

namespace {

class DefaultFormatDialogTest : public SettingsDialogsTest {
protected:
    void serveFormats()
    {
        service.on("GET", QStringLiteral("/formats"), [](const fake::FakeRequest &) {
            return fake::FakeResponse::json(
                200, Json::array({Json{{"key", "soap"}, {"name", "SOAP 정리"}, {"description", "관찰과 판단을 나눠요."}},
                                  Json{{"key", "brief"}, {"name", "짧은 요약"}, {"description", ""}}}));
        });
    }
    // The handle's value is an optional around the dialog's own optional answer, so the tests use
    // value_or(std::nullopt) to treat "no result" and "nothing chosen" alike.
    std::shared_ptr<Running<std::optional<QString>>> pick(std::optional<QString> current)
    {
        return launch(pickDefaultAiFormat(page, &session(), settingsAction, std::move(current)));
    }
};

} // namespace

TEST_F(DefaultFormatDialogTest, WithoutFormatsOnlyASnackShows)
{
    open();
    auto running = pick(std::nullopt);
    ASSERT_TRUE(finished(running));
    EXPECT_EQ(dialogCount(), 0);
    EXPECT_EQ(snackText(), QStringLiteral("정리 형식을 아직 불러오지 못했어요."));
    EXPECT_FALSE(snackAction()->isVisible());
}

TEST_F(DefaultFormatDialogTest, SavingWritesTheChoiceEvenUnchanged)
{
    serveFormats();
    open();
    auto running = pick(std::nullopt);
    EXPECT_EQ(dialogTitle(), QStringLiteral("정리 형식 기본값"));
    // Without a stored default the first format is chosen.
    EXPECT_TRUE(find<QRadioButton>(QStringLiteral("format-option:soap"))->isChecked());
    click(button(QStringLiteral("default-format-save")));
    ASSERT_TRUE(finished(running));
    EXPECT_EQ(running->value.value_or(std::nullopt), QStringLiteral("soap"));
    EXPECT_EQ(state(QStringLiteral("mobile_default_format")), QStringLiteral("soap"));

    // This round picks brief but closes through the barrier, so the result is empty and the store
    // still holds soap from the first save.
    running = pick(QStringLiteral("soap"));
    click(find(QStringLiteral("format-row:brief")));
    EXPECT_TRUE(find<QRadioButton>(QStringLiteral("format-option:brief"))->isChecked());
    saveScreen(window.get(), QStringLiteral("settings-default-format-dialog"));
    clickBarrier();
    ASSERT_TRUE(finished(running));
    EXPECT_FALSE(running->value.value_or(std::nullopt));
    EXPECT_EQ(state(QStringLiteral("mobile_default_format")), QStringLiteral("soap"));
}

TEST_F(DefaultFormatDialogTest, AFailedWriteKeepsTheOldDefault)
{
    serveFormats();
    open();
    auto running = pick(QStringLiteral("soap"));
    click(find(QStringLiteral("format-row:brief")));
    // Refusing starts after the dialog is open, so the save click is what runs into it.
    refuseStateWrites(QStringLiteral("mobile_default_format"));
    click(button(QStringLiteral("default-format-save")));
    ASSERT_TRUE(waitUntil([this] { return !snackText().isEmpty(); }));
    snacks()->dismissCurrent();
    ASSERT_TRUE(finished(running));
    EXPECT_FALSE(running->value.value_or(std::nullopt));
    // pick() got soap as an argument and nothing stored it, so the untouched store is empty, not
    // soap.
    EXPECT_EQ(state(QStringLiteral("mobile_default_format")), std::nullopt);
}

TEST_F(DefaultFormatDialogTest, TheRetentionDialogExplainsThePolicy)
{
    config = Json{{"retention.audio_purge", "next_feb_end"}};
    open();
    auto running = launch(showRetentionPolicyDialog(page, &session()));
    EXPECT_EQ(dialogTitle(), QStringLiteral("녹음 원본 보관 정책"));
    EXPECT_EQ(find<KoreanWordText>(QStringLiteral("retention-policy-text"))->text(),
              QStringLiteral("학년도가 끝난 다음 해 2월 말에 녹음 원본을 지워요."));
    clickBarrier();
    ASSERT_TRUE(finished(running));
}
