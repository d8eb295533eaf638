/*
 * Clicks through a control of three segments and compares three views of its state: the value it
 * holds, the segments that are checked and the changes it reported. The fixture builds a new
 * control for each test, with "normal" chosen and an empty list of changes that the control's
 * callback fills. Picks by mouse are reported, values set by code are not.
 */
#include "UiTestSupport.h"

#include "ui/DSegmentedControl.h"

#include <QAbstractButton>
#include <QTest>
#include <QVBoxLayout>

#include <gtest/gtest.h>

using namespace norvash;

namespace {

class DSegmentedControlTest : public testing::Test {
protected:
    void SetUp() override
    {
        window = test::themedWindow(QSize(420, 120));
        auto *layout = new QVBoxLayout(window.get());
        control = new DSegmentedControl(QStringLiteral("length"),
                                        {{QStringLiteral("short"), QStringLiteral("짧게")},
                                         {QStringLiteral("normal"), QStringLiteral("보통")},
                                         {QStringLiteral("long"), QStringLiteral("길게")}},
                                        QStringLiteral("normal"), [this](const QString &value) { changes.append(value); });
        layout->addWidget(control);
        ASSERT_TRUE(test::showAndWait(window.get()));
    }
    void click(const QString &value)
    {
        // Segments are found by object name, the control's name and the value joined by a hyphen,
        // as in "length-long".
        QAbstractButton *segment = window->findChild<QAbstractButton *>(QStringLiteral("length-") + value);
        // A failed ASSERT leaves only this helper; the calling test runs on, already marked as
        // failed.
        ASSERT_NE(segment, nullptr) << value.toStdString();
        QTest::mouseClick(segment, Qt::LeftButton);
    }
    // Asks every segment instead of trusting value(), so that two checked segments, or none, show
    // up in the list.
    QStringList checked() const
    {
        QStringList values;
        for (const QString value : {QStringLiteral("short"), QStringLiteral("normal"), QStringLiteral("long")})
            if (control->segment(value)->isChecked())
                values.append(value);
        return values;
    }

    std::unique_ptr<QWidget> window;
    // Owned by the window through its layout, so it is not deleted here.
    DSegmentedControl *control = nullptr;
    QStringList changes;
};

TEST_F(DSegmentedControlTest, ExactlyThePickedSegmentIsChosenAndEachNewPickIsReported)
{
    EXPECT_EQ(checked(), QStringList{QStringLiteral("normal")});
    test::saveScreen(window.get(), QStringLiteral("segmented-control"));
    click(QStringLiteral("long"));
    // Picking the chosen segment again is no change: the clicks long, long, short give the reports
    // long, short.
    click(QStringLiteral("long"));
    click(QStringLiteral("short"));
    EXPECT_EQ(changes, (QStringList{QStringLiteral("long"), QStringLiteral("short")}));
    EXPECT_EQ(control->value(), QStringLiteral("short"));
    EXPECT_EQ(checked(), QStringList{QStringLiteral("short")});

    // Set from outside: no report, and an unknown value marks nothing.
    control->setValue(QStringLiteral("normal"));
    EXPECT_EQ(checked(), QStringList{QStringLiteral("normal")});
    control->setValue(QStringLiteral("other"));
    EXPECT_TRUE(checked().isEmpty());
    // Still the two reports from the clicks, after two calls of setValue.
    EXPECT_EQ(changes.size(), 2);
}

TEST_F(DSegmentedControlTest, ADisabledControlRefusesPicks)
{
    control->setEnabled(false);
    click(QStringLiteral("short"));
    EXPECT_TRUE(changes.isEmpty());
    // The refused click must leave the earlier choice marked as well as stay unreported.
    EXPECT_EQ(checked(), QStringList{QStringLiteral("normal")});
    test::saveScreen(window.get(), QStringLiteral("segmented-control-disabled"));
}

} // namespace
