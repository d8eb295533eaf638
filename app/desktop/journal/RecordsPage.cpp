/*
 * Lists the counselling records that match the chosen period, student and topic, and exports that
 * same selection as PDF. The choices are plain members, and _sorted() turns them into a list for
 * the table, the preview and the batch export alike. _build() creates the fixed frame once and has
 * to run before the first _refresh(), which fills everything that depends on the choices or the
 * store. The pickers change a member and end in _refresh(), as do store changes and the export
 * action. Pickers and exports are coroutines, so they look at a QPointer after a wait before using
 * the page again.
 */
#include "desktop/journal/RecordsPage.h"

#include "account/session/AccountScope.h"
#include "account/session/SessionCoordinator.h"
#include "core/Async.h"
#include "desktop/journal/CounselJournalTable.h"
#include "desktop/journal/PdfPreviewDialog.h"
#include "desktop/records/CounselPdfAccount.h"
#include "desktop/shell/DesktopShell.h"
#include "shared/session/SharedSession.h"
#include "ui/DesktopPageFrame.h"
#include "ui/DesktopWidgets.h"
#include "ui/KitText.h"
#include "ui/KoreanWordText.h"
#include "ui/LayoutContent.h"
#include "ui/PageNavigator.h"
#include "ui/SnackBar.h"
#include "ui/Tokens.h"
#include "ui/Typography.h"

#include <QHBoxLayout>
#include <QKeyEvent>
#include <QLabel>
#include <QPushButton>
#include <QScrollArea>
#include <QVBoxLayout>

namespace norvash {

namespace {

ElidedText *journalGroupLabel(const QString &text)
{
    auto *label = new ElidedText(text, TextRole::caption);
    label->setColorOverride(tokens::muted);
    label->setWeightOverride(600);
    return label;
}

// The page ground behind the two columns.
class JournalGround final : public QWidget {
public:
    JournalGround()
    {
        setAutoFillBackground(true);
        QPalette ground = palette();
        ground.setColor(QPalette::Window, QColor::fromRgba(tokens::pageBackground));
        setPalette(ground);
    }
};

} // namespace

// The kind is stored as the dynamic property "dKind". A height of zero or less leaves the button
// at its natural height. It is returned without a parent, so the layout that receives it makes it
// part of the page.
QPushButton *counselJournalButton(const QString &label, const QString &kind, const QString &name, int height)
{
    auto *button = new QPushButton(label);
    button->setObjectName(name);
    button->setProperty("dKind", kind);
    button->setCursor(Qt::PointingHandCursor);
    button->setAutoDefault(false);
    if (height > 0)
        button->setFixedHeight(height);
    return button;
}

// Only the addresses are stored, so coordinator and store must outlive the page that gets these
// dependencies.
RecordsPageDeps RecordsPageDeps::forCoordinator(SessionCoordinator &coordinator, DemoStore &store)
{
    RecordsPageDeps deps;
    deps.coordinator = &coordinator;
    deps.store = &store;
    return deps;
}

// The initialisers build on each other: m_store comes from m_deps and the first period from
// m_store.now(), so the members must be declared in that order. Without a store in the
// dependencies the shared instance is used. The export action's callback refreshes the page, which
// keeps the save button in step with its busy state.
RecordsPage::RecordsPage(RecordsPageDeps deps, std::function<void()> close, QWidget *parent)
    : QWidget(parent)
    , m_deps(std::move(deps))
    , m_store(m_deps.store ? *m_deps.store : DemoStore::instance())
    , m_close(std::move(close))
    , m_period(RecordPeriodRange::semester(m_store.now()))
    , m_exportAction([this](bool) { _refresh(); })
{
    setObjectName(QStringLiteral("desktop-counsel-journal"));
    // Lets the page itself take the keyboard focus, which showEvent() gives it so that Escape
    // reaches keyPressEvent().
    setFocusPolicy(Qt::StrongFocus);
    _build();
    connect(&m_store, &DemoStore::changed, this, &RecordsPage::_refresh);
    _refresh();
}

RecordsPage::~RecordsPage() = default;

// An explicitly given coordinator wins; otherwise it is looked up from this widget at each call.
// The result can be null, which _pushTextEntry() checks for.
SessionCoordinator *RecordsPage::_coordinator() const
{
    return m_deps.coordinator ? m_deps.coordinator : SharedSession::of(this);
}

// Creates the widgets that stay for the life of the page. m_filters and m_selectRows are only
// holders with an empty layout here; _refresh() puts new content into them each time.
void RecordsPage::_build()
{
    auto *outer = new QVBoxLayout(this);
    outer->setContentsMargins(0, 0, 0, 0);
    auto *scroll = new QScrollArea;
    scroll->setObjectName(QStringLiteral("desktop-journal-scroll"));
    scroll->setFrameShape(QFrame::NoFrame);
    scroll->setWidgetResizable(true);
    scroll->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    outer->addWidget(scroll);

    auto *ground = new JournalGround;
    auto *columns = new QHBoxLayout(ground);
    columns->setContentsMargins(32, 24, 32, 32);
    columns->setSpacing(24);

    // The list column.
    auto *list = new QWidget;
    auto *listColumn = new QVBoxLayout(list);
    listColumn->setContentsMargins(0, 0, 0, 0);
    listColumn->setSpacing(12);
    auto *header = new DesktopPageHeader(QStringLiteral("상담 일지"), std::nullopt, {}, QStringLiteral("자료 만들기"),
                                         [this] { _close(); });
    header->setObjectName(QStringLiteral("desktop-journal-header"));
    listColumn->addWidget(header);
    m_countLine = new ElidedText(QString(), TextRole::body);
    m_countLine->setObjectName(QStringLiteral("desktop-journal-count"));
    m_countLine->setColorOverride(tokens::strongSecondary);
    listColumn->addWidget(m_countLine);
    m_filters = new QWidget;
    m_filters->setObjectName(QStringLiteral("desktop-journal-filters"));
    auto *filterRow = new QHBoxLayout(m_filters);
    filterRow->setContentsMargins(0, 0, 0, 0);
    listColumn->addWidget(m_filters);

    // Either the empty message or the table, each at its own height.
    auto *tableHolder = new QWidget;
    auto *tableColumn = new QVBoxLayout(tableHolder);
    tableColumn->setContentsMargins(0, 0, 0, 0);
    tableColumn->setSpacing(0);
    // _refresh() shows either this message or the table, depending on whether the list is empty.
    m_empty = new DesktopStateMessage(QStringLiteral("조건에 맞는 상담 기록이 없어요"),
                                      QStringLiteral("기간이나 학생·주제 조건을 바꿔 확인해 보세요."));
    m_empty->setObjectName(QStringLiteral("desktop-journal-empty"));
    tableColumn->addWidget(m_empty);
    m_table = new CounselJournalTable;
    tableColumn->addWidget(m_table);
    // The row is looked up in the entries the table currently holds, not in a new _sorted() list
    // whose order could differ. The range check drops a row number that no longer fits those
    // entries.
    connect(m_table, &CounselJournalTable::entryActivated, this, [this](int row) {
        const QList<CounselRecordPtr> &entries = m_table->journalModel()->entries();
        if (row >= 0 && row < entries.size())
            launchDetached(_openRecord(*entries[row]), QStringLiteral("journal open entry"));
    });
    connect(m_table, &CounselJournalTable::pdfRequested, this, [this](int row) {
        const QList<CounselRecordPtr> &entries = m_table->journalModel()->entries();
        if (row >= 0 && row < entries.size())
            launchDetached(_saveRecordPdf(*entries[row]), QStringLiteral("journal entry PDF"));
    });
    auto *tableCard = new desktop::DCard(tableHolder, QMargins(0, 0, 0, 0));
    tableCard->setObjectName(QStringLiteral("desktop-journal-table-card"));
    listColumn->addWidget(tableCard);
    auto *hint = new FootNote(QStringLiteral("줄을 누르면 일지를 보고 고치거나 PDF로 받을 수 있어요."));
    hint->setObjectName(QStringLiteral("desktop-journal-hint"));
    listColumn->addWidget(hint);
    QPushButton *write = counselJournalButton(QStringLiteral("글로 상담 입력"), QStringLiteral("outlined"),
                                              QStringLiteral("desktop-journal-write"), 40);
    connect(write, &QPushButton::clicked, this, [this] { launchDetached(_writeCounsel(), QStringLiteral("journal write")); });
    auto *writeRow = new QHBoxLayout;
    writeRow->addWidget(write);
    writeRow->addStretch(1);
    listColumn->addLayout(writeRow);
    listColumn->addStretch(1);
    // The list and the export panel share the width 15 to 10. On a ground 1088 wide, margins of 64
    // and spacing of 24 leave 1000, so 600 for the list and 400 for the panel, as far as their
    // minimum sizes allow.
    columns->addWidget(list, 15);

    // The export panel.
    auto *panel = new QWidget;
    auto *panelColumn = new QVBoxLayout(panel);
    panelColumn->setContentsMargins(0, 0, 0, 0);
    panelColumn->setSpacing(12);
    panelColumn->addWidget(new SectionTitle(QStringLiteral("일괄 내보내기 (학기말)")));
    m_selectRows = new QWidget;
    m_selectRows->setObjectName(QStringLiteral("desktop-journal-select-rows"));
    auto *rowsColumn = new QVBoxLayout(m_selectRows);
    rowsColumn->setContentsMargins(0, 0, 0, 0);
    panelColumn->addWidget(m_selectRows);

    auto *summaryBox = new QWidget;
    summaryBox->setObjectName(QStringLiteral("desktop-journal-summary-box"));
    summaryBox->setAutoFillBackground(true);
    QPalette fill = summaryBox->palette();
    fill.setColor(QPalette::Window, QColor::fromRgba(tokens::pageBackground));
    summaryBox->setPalette(fill);
    auto *summaryColumn = new QVBoxLayout(summaryBox);
    summaryColumn->setContentsMargins(14, 12, 14, 12);
    summaryColumn->setSpacing(4);
    // Starts out empty; _refresh() writes the sentence and also stores it without markup as the
    // property "plainText".
    m_summary = kitPlainLabel(QString(), appText(this).body());
    m_summary->setObjectName(QStringLiteral("desktop-journal-summary"));
    // Only the page's own words and numbers: the bold count is markup of ours.
    m_summary->setTextFormat(Qt::RichText);
    m_summary->setWordWrap(true);
    summaryColumn->addWidget(m_summary);
    auto *summaryNote = new FootNote(QStringLiteral("학교명·교사명·서명란을 포함해 이 컴퓨터에서 생성해요."));
    summaryColumn->addWidget(summaryNote);
    panelColumn->addWidget(summaryBox);

    m_saveButton = counselJournalButton(QStringLiteral("PDF 만들어 내려받기"), QStringLiteral("filled"),
                                 QStringLiteral("desktop-journal-save-batch"), 48);
    connect(m_saveButton, &QPushButton::clicked, this, [this] {
        launchDetached(_saveBatch(), QStringLiteral("journal batch"));
    });
    panelColumn->addWidget(m_saveButton);
    m_previewButton = counselJournalButton(QStringLiteral("양식 미리보기"), QStringLiteral("outlined"),
                                    QStringLiteral("desktop-journal-preview"), 48);
    connect(m_previewButton, &QPushButton::clicked, this, [this] {
        launchDetached(_preview(), QStringLiteral("journal preview"));
    });
    panelColumn->addWidget(m_previewButton);
    panelColumn->addWidget(new FootNote(QStringLiteral("이 컴퓨터에서 만들어 바로 내려받아요. 수 분 걸릴 수 있어요.")));
    auto *panelCard = new desktop::DCard(panel, QMargins(20, 20, 20, 20));
    panelCard->setObjectName(QStringLiteral("desktop-journal-export-panel"));
    // The card keeps the height its width needs; the column below it stays empty.
    auto *panelColumnHolder = new QWidget;
    auto *panelHolderLayout = new QVBoxLayout(panelColumnHolder);
    panelHolderLayout->setContentsMargins(0, 0, 0, 0);
    panelHolderLayout->addWidget(panelCard);
    panelHolderLayout->addStretch(1);
    columns->addWidget(panelColumnHolder, 10);

    // Comes last because QScrollArea expects the widget's layout to be in place already. From here
    // on the scroll area owns the ground and all that lies on it.
    scroll->setWidget(ground);
}

// Recomputes the whole visible state from the members and the store instead of tracking what
// changed. Any code that changes a filter, the sorting or the mode has to call it afterwards, or
// the page keeps showing the old selection.
void RecordsPage::_refresh()
{
    const QList<CounselRecordPtr> entries = _sorted();
    const QString periodLabel = _periodLabel();
    m_countLine->setText(periodLabel + u' ' + QString::number(entries.size()) + QStringLiteral("건"));

    // Filter chips: a group "정렬" and a group "기간".
    auto *filters = new QWidget;
    auto *filterRow = new QHBoxLayout(filters);
    filterRow->setContentsMargins(0, 0, 0, 0);
    filterRow->setSpacing(8);
    filterRow->addWidget(journalGroupLabel(QStringLiteral("정렬")));
    // The chip for the current order is drawn as selected. Clicking it again does nothing, since
    // setSortKey() returns early when the order stays the same.
    const auto sortChip = [this](const QString &label, CounselJournalSort sort, const QString &name) {
        auto *chip = new DFilterChip(label, m_sort == sort, [this, sort] { setSortKey(sort); });
        chip->setObjectName(name);
        return chip;
    };
    filterRow->addWidget(sortChip(QStringLiteral("최근순"), CounselJournalSort::newestFirst,
                                  QStringLiteral("desktop-journal-sort-recent")));
    filterRow->addWidget(sortChip(QStringLiteral("학생별"), CounselJournalSort::byStudent,
                                  QStringLiteral("desktop-journal-sort-student")));
    filterRow->addSpacing(16);
    filterRow->addWidget(journalGroupLabel(QStringLiteral("기간")));
    // Passed as selected regardless of the period, since one choice, even "전체", is in force at any
    // time.
    auto *periodChip = new DFilterChip(periodLabel, true, [this] {
        launchDetached(_pickPeriod(), QStringLiteral("journal period"));
    });
    periodChip->setObjectName(QStringLiteral("desktop-journal-period-chip"));
    filterRow->addWidget(periodChip);
    filterRow->addStretch(1);
    replaceLayoutContent(m_filters, filters);

    m_empty->setVisible(entries.isEmpty());
    m_table->setVisible(!entries.isEmpty());
    // Must happen before the summary is written: summaryText() counts the entries in the table's
    // model, so an earlier call would describe the previous list.
    m_table->setEntries(entries);

    // The select rows of the export panel.
    auto *rows = new QWidget;
    auto *rowsColumn = new QVBoxLayout(rows);
    rowsColumn->setContentsMargins(0, 0, 0, 0);
    rowsColumn->setSpacing(8);
    // Takes the picker as a pointer to a member function, so one lambda can build all the rows;
    // the click starts the picker as a detached coroutine.
    const auto selectRow = [this](const QString &label, const QString &value, const QString &name,
                                  QCoro::Task<> (RecordsPage::*pick)()) {
        auto *row = new DSelectRow(label, value, [this, pick] {
            launchDetached((this->*pick)(), QStringLiteral("journal picker"));
        });
        row->setObjectName(name);
        return row;
    };
    rowsColumn->addWidget(selectRow(QStringLiteral("기간"), periodLabel, QStringLiteral("desktop-journal-row-period"),
                                    &RecordsPage::_pickPeriod));
    rowsColumn->addWidget(selectRow(QStringLiteral("대상"), _studentFilterLabel(),
                                    QStringLiteral("desktop-journal-row-student"), &RecordsPage::_pickStudent));
    rowsColumn->addWidget(selectRow(QStringLiteral("묶는 방식"), counselJournalModeLabel(m_mode),
                                    QStringLiteral("desktop-journal-row-mode"), &RecordsPage::_pickMode));
    rowsColumn->addWidget(selectRow(QStringLiteral("주제 포함"), m_topicFilter.value_or(QStringLiteral("전체 주제")),
                                    QStringLiteral("desktop-journal-row-topic"), &RecordsPage::_pickType));
    replaceLayoutContent(m_selectRows, rows);

    // Files per student are counted only in the mode that produces them; for the single combined
    // document the count passed on is 0.
    const int studentFiles = m_mode == BatchPdfMode::perStudentAndCombined ? counselJournalStudentFileCount(entries) : 0;
    // The label reads rich text, so the tail is escaped: a "<" or "&" in it would otherwise be
    // taken as markup. With 12 entries the sentence starts with "총 12건", the count in bold.
    m_summary->setText(QStringLiteral("총 <b>") + QString::number(entries.size()) + QStringLiteral("건</b>")
                       + counselJournalSummaryTail(m_mode, studentFiles).toHtmlEscaped());
    m_summary->setProperty("plainText", summaryText());

    // While an export runs the save button is disabled and says so. The preview depends only on
    // there being entries, so it stays available meanwhile.
    const bool busy = m_exportAction.isBusy();
    m_saveButton->setText(busy ? QStringLiteral("만드는 중…") : QStringLiteral("PDF 만들어 내려받기"));
    m_saveButton->setEnabled(!busy && !entries.isEmpty());
    m_previewButton->setEnabled(!entries.isEmpty());
}

// Builds the sentence of the summary label without markup, from the entries in the table. The
// wording is put together here and in _refresh(), so a change to one has to be made in the other
// as well.
QString RecordsPage::summaryText() const
{
    const QList<CounselRecordPtr> entries = m_table->journalModel()->entries();
    const int studentFiles = m_mode == BatchPdfMode::perStudentAndCombined ? counselJournalStudentFileCount(entries) : 0;
    return QStringLiteral("총 ") + QString::number(entries.size()) + QStringLiteral("건")
           + counselJournalSummaryTail(m_mode, studentFiles);
}

void RecordsPage::setSortKey(CounselJournalSort sort)
{
    // Choosing the current order again would only rebuild the same widgets.
    if (m_sort == sort)
        return;
    m_sort = sort;
    _refresh();
}

// No value means all students. Unlike setSortKey() this refreshes even when the filter stays the
// same.
void RecordsPage::setStudentFilter(std::optional<QString> studentId)
{
    m_studentFilter = std::move(studentId);
    _refresh();
}

// Reads the store anew on each call, so an export started later works with the records of that
// moment, even if they changed since the last click. The period is handed over together with
// allPeriods, because m_period keeps its value while all periods are selected.
QList<CounselRecordPtr> RecordsPage::_sorted() const
{
    CounselJournalFilter filter;
    filter.allPeriods = m_allPeriods;
    filter.period = m_period;
    filter.studentId = m_studentFilter;
    filter.topic = m_topicFilter;
    filter.sort = m_sort;
    return counselJournalSorted(m_store.visibleRecords(), filter);
}

QString RecordsPage::_periodLabel() const
{
    return counselJournalPeriodLabel(m_allPeriods, m_preset, m_period);
}

QString RecordsPage::_studentFilterLabel() const
{
    return counselJournalStudentFilterLabel(m_store.students(), m_studentFilter);
}

QCoro::Task<> RecordsPage::_pickPeriod()
{
    QPointer<RecordsPage> self(this);
    const QList<std::pair<QString, QString>> options{
        {QStringLiteral("semester"), QStringLiteral("이번 학기")},
        {QStringLiteral("all"), QStringLiteral("전체")},
        {QStringLiteral("last30Days"), QStringLiteral("최근 30일")},
        {QStringLiteral("custom"), QStringLiteral("직접 고르기")},
    };
    // allPeriods is tested first because choosing "all" leaves m_preset untouched: after
    // "last30Days" and then "all", the preset still says last30Days, yet "all" has to be marked.
    QString current = QStringLiteral("custom");
    if (m_allPeriods)
        current = QStringLiteral("all");
    else if (m_preset == RecordPeriodPreset::semester)
        current = QStringLiteral("semester");
    else if (m_preset == RecordPeriodPreset::last30Days)
        current = QStringLiteral("last30Days");
    auto picking = showDSelect<QString>(this, current, options, QStringLiteral("기간"));
    const std::optional<QString> chosen = co_await std::move(picking);
    // No value means the selection was dismissed, which changes nothing. A page destroyed while
    // the list was open must not be touched either.
    if (!chosen || !self)
        co_return;
    if (*chosen == QStringLiteral("all")) {
        m_allPeriods = true;
    } else if (*chosen == QStringLiteral("semester")) {
        m_allPeriods = false;
        m_preset = RecordPeriodPreset::semester;
        // The range is worked out once, when it is chosen; _refresh() does not move it on as time
        // passes.
        m_period = RecordPeriodRange::semester(m_store.now());
    } else if (*chosen == QStringLiteral("last30Days")) {
        m_allPeriods = false;
        m_preset = RecordPeriodPreset::last30Days;
        m_period = RecordPeriodRange::last30Days(m_store.now());
    } else {
        // The calendar opens on the period in use so far and offers days from 1 January 2000 to 1
        // January 2100.
        const DateRange initial{m_period.firstDay(), m_period.lastDay()};
        const QDate first(2000, 1, 1);
        const QDate last(2100, 1, 1);
        std::optional<DateRange> range;
        // A picker from the dependencies replaces the built-in calendar; both give an optional
        // range, so the code below treats them alike.
        if (m_deps.pickRange) {
            auto picking = m_deps.pickRange(this, first, initial, last);
            range = co_await std::move(picking);
        } else {
            auto picking = showDCalendarRangePicker(this, first, initial, last);
            range = co_await std::move(picking);
        }
        // This second wait needs its own check. The members are changed only after it, so leaving
        // the calendar keeps the earlier period, even though "custom" was already picked in the
        // list.
        if (!range || !self)
            co_return;
        m_allPeriods = false;
        m_preset = RecordPeriodPreset::custom;
        // Both days are passed as their midnight; for a single day, start and end are the same
        // moment.
        m_period = RecordPeriodRange::inclusive(QDateTime(range->start, QTime(0, 0)), QDateTime(range->end, QTime(0, 0)));
    }
    _refresh();
}

QCoro::Task<> RecordsPage::_pickStudent()
{
    QPointer<RecordsPage> self(this);
    // The empty key stands for all students, so that entry can be told apart from a dismissed
    // list, which yields no value at all.
    QList<std::pair<QString, QString>> options{{QString(), QStringLiteral("전체 학생")}};
    for (const StudentPtr &student : m_store.students())
        options.append({student->id, student->name + QStringLiteral(" · ") + QString::number(student->number)
                                         + QStringLiteral("번")});
    auto picking = showDSelect<QString>(this, m_studentFilter.value_or(QString()), options, QStringLiteral("대상 학생"));
    const std::optional<QString> chosen = co_await std::move(picking);
    if (!chosen || !self)
        co_return;
    // Turns the empty key back into "no filter"; setStudentFilter() then refreshes the page.
    setStudentFilter(chosen->isEmpty() ? std::nullopt : chosen);
}

QCoro::Task<> RecordsPage::_pickType()
{
    QPointer<RecordsPage> self(this);
    QList<std::pair<QString, QString>> options{{QString(), QStringLiteral("전체 주제")}};
    // A topic's text is both key and label, so m_topicFilter holds exactly the text that the
    // select row shows.
    for (const QString &topic : counselJournalTopicChoices())
        options.append({topic, topic});
    auto picking = showDSelect<QString>(this, m_topicFilter.value_or(QString()), options, QStringLiteral("주제 포함"));
    const std::optional<QString> chosen = co_await std::move(picking);
    if (!chosen || !self)
        co_return;
    m_topicFilter = chosen->isEmpty() ? std::nullopt : chosen;
    _refresh();
}

QCoro::Task<> RecordsPage::_pickMode()
{
    QPointer<RecordsPage> self(this);
    const QList<std::pair<BatchPdfMode, QString>> options{
        {BatchPdfMode::combined, QStringLiteral("통합본 1개")},
        {BatchPdfMode::perStudentAndCombined, QStringLiteral("학생별 + 통합본 ZIP")},
    };
    auto picking = showDSelect<BatchPdfMode>(this, m_mode, options, QStringLiteral("묶는 방식"));
    const std::optional<BatchPdfMode> chosen = co_await std::move(picking);
    if (!chosen || !self)
        co_return;
    // The mode does not alter the list, only the summary and what _saveBatch() produces; the
    // refresh is for the select row and the summary.
    m_mode = *chosen;
    _refresh();
}

QCoro::Task<> RecordsPage::_preview()
{
    // Copies the records themselves rather than their pointers, so the build has its own data even
    // if the store replaces an entry meanwhile.
    QList<CounselRecord> records;
    for (const CounselRecordPtr &entry : _sorted())
        records.append(*entry);
    if (records.isEmpty())
        co_return;
    const CounselPdfAccount account = CounselPdfAccount::of(_coordinator());
    PdfExportDto exported = DesktopPdfService::exportDto(records, account.profile, m_store.className(),
                                                         account.recordNoEnabled, account.sealEnabled);
    // The build starts before the dialog opens, and the dialog receives the handle and shows a
    // spinner until the bytes arrive.
    PendingPdf pending = PendingPdf::start(DesktopPdfService::buildIsolated(std::move(exported), account.database));
    auto shown = showPdfPreviewDialog(this, std::move(pending));
    // The page is not used after this wait, so no QPointer is needed here.
    co_await std::move(shown);
}

QCoro::Task<> RecordsPage::_saveBatch()
{
    QList<CounselRecord> records;
    for (const CounselRecordPtr &entry : _sorted())
        records.append(*entry);
    // Besides the disabled button, this keeps a second export from starting while one is running.
    if (records.isEmpty() || m_exportAction.isBusy())
        co_return;
    QPointer<RecordsPage> self(this);
    const CounselPdfAccount account = CounselPdfAccount::of(_coordinator());
    // Carries the result out of the work coroutine to the code after the run. Both sides hold the
    // shared pointer, so it stays valid whichever ends first.
    auto saved = std::make_shared<std::optional<QString>>();
    // Mode and class name are read before the run starts, so choices made on the page during a
    // long export do not affect it.
    const BatchPdfMode mode = m_mode;
    const QString className = m_store.className();
    auto run = m_exportAction.run(
        this,
        [records, className, account, mode, saved]() -> QCoro::Task<> {
            // A lambda coroutine reads its captures from the lambda object, and "saved" is needed
            // after the wait, so that object has to live until the coroutine has finished.
            auto saving = DesktopPdfService::saveBatch(records, className, account.profile, account.recordNoEnabled,
                                                       account.sealEnabled, mode, account.database);
            *saved = co_await std::move(saving);
        },
        [](std::exception_ptr) -> std::optional<QString> { return QStringLiteral("PDF 생성에 실패했어요."); });
    const bool done = co_await std::move(run);
    // The message appears only if the run succeeded and left a result. A run that ends without
    // one, or a page that has been closed, ends here silently.
    if (!done || !self || !*saved)
        co_return;
    SnackRequest request;
    request.message = QStringLiteral("저장했어요.");
    request.origin = self;
    SnackBarHost::of(self)->enqueue(std::move(request));
}

QCoro::Task<> RecordsPage::_writeCounsel()
{
    // Inside a desktop shell the shell opens the text entry; otherwise the page pushes one onto
    // its own navigator. The co_return keeps both from happening.
    if (DesktopShell *shell = DesktopShell::of(this)) {
        auto opening = shell->openTextCounsel(QStringLiteral("상담 일지"), false);
        co_await std::move(opening);
        co_return;
    }
    auto pushing = _pushTextEntry(false);
    co_await std::move(pushing);
}

QCoro::Task<> RecordsPage::_pushTextEntry(bool consumeDraftContext)
{
    PageNavigator *navigator = PageNavigator::of(this);
    if (!navigator)
        co_return;
    // The close callback needs the page, but the options holding it are moved into the page's
    // constructor. The shared holder breaks this circle: it is filled once the page exists and
    // before it is pushed. As a QPointer it also becomes null when the page is deleted, so a late
    // close does nothing.
    auto holder = std::make_shared<QPointer<QWidget>>();
    TextEntryPageOptions options;
    options.backLabel = QStringLiteral("상담 일지");
    options.consumeDraftContext = consumeDraftContext;
    options.close = [navigator, holder] {
        if (*holder)
            navigator->popPage(*holder);
    };
    QWidget *page = nullptr;
    if (m_deps.textEntryPage) {
        page = m_deps.textEntryPage(std::move(options));
    } else {
        SessionCoordinator *coordinator = _coordinator();
        TextEntryPageDeps deps;
        if (coordinator)
            deps = TextEntryPageDeps::forCoordinator(*coordinator, m_store);
        // Set in either case, so the entry page writes to this page's store even when no
        // coordinator was found.
        deps.store = &m_store;
        page = new TextEntryPage(std::move(deps), std::move(options));
    }
    *holder = page;
    auto pushed = navigator->pushPage(page);
    co_await std::move(pushed);
}

void RecordsPage::_close()
{
    if (m_close)
        m_close();
}

void RecordsPage::keyPressEvent(QKeyEvent *event)
{
    // Accepting the event keeps Escape from travelling on to the parent widgets, which might react
    // to it as well.
    if (event->key() == Qt::Key_Escape) {
        _close();
        event->accept();
        return;
    }
    QWidget::keyPressEvent(event);
}

void RecordsPage::showEvent(QShowEvent *event)
{
    QWidget::showEvent(event);
    // Only the first show takes the focus; when the page is shown again later, the focus is left
    // as it is.
    if (!m_focusedOnce) {
        m_focusedOnce = true;
        setFocus(Qt::OtherFocusReason);
    }
}

} // namespace norvash
