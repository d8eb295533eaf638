/*
 * Builds the settings page that shows how many records and original files are stored and how far
 * uploads have come. The constructor puts a spinner and a failure view into a stack and starts a
 * load; the loader's statistics are then turned into a freshly built scroll area that becomes the
 * stack's current page. Loads carry a generation number, so a result overtaken by a newer load is
 * dropped. The free functions turn counts, sizes and kinds into texts and icons without touching
 * the page.
 */
#include "desktop/settings/DesktopStorageStatusPage.h"

#include "account/session/SessionCoordinator.h"
#include "core/Async.h"
#include "core/Errors.h"
#include "data/RecordQueries.h"
#include "desktop/root/ProgressSpinner.h"
#include "ui/DesktopPageFrame.h"
#include "ui/DesktopWidgets.h"
#include "ui/KoreanWordText.h"
#include "ui/Tokens.h"

#include <QHBoxLayout>
#include <QLoggingCategory>
#include <QPainter>
#include <QPointer>
#include <QPushButton>
#include <QScrollArea>
#include <QStackedWidget>
#include <QVBoxLayout>

#include <cmath>

namespace norvash {

Q_LOGGING_CATEGORY(lcStorageStatus, "norvash.settings.storage")

namespace {

// A value with the given decimals, rounded half up. Byte counts over 1024 and
// 1024² are exact binary fractions, so scaling by ten is exact too.
QString fixed(double value, int decimals)
{
    // Zero decimals or one: a request for more is treated as one.
    const double scale = decimals == 0 ? 1.0 : 10.0;
    // 1.25 with one decimal becomes 12.5, then 13 after adding a half and rounding down, and is
    // written as "1.3" from 13 / 10 and 13 % 10. The split assumes a value that is not negative.
    const auto scaled = static_cast<qint64>(std::floor(value * scale + 0.5));
    if (decimals == 0)
        return QString::number(scaled);
    return QString::number(scaled / 10) + QLatin1Char('.') + QString::number(scaled % 10);
}

QString unitText(double value, const char *unit)
{
    return fixed(value, value < 10 ? 1 : 0) + QLatin1Char(' ') + QLatin1String(unit);
}

// The order in which _content lists the kinds. A kind missing from this array gets no row there.
const RecordKind kKindOrder[] = {RecordKind::counselStudent, RecordKind::counselParent, RecordKind::counselUnknown,
                                 RecordKind::parentCall,     RecordKind::parentChat,    RecordKind::observation,
                                 RecordKind::voiceMemo,      RecordKind::document};

// The switch has no default, so a compiler that checks enum switches can point out a new kind. The
// return after it covers a value outside the enum.
QString storageRecordKindLabel(RecordKind kind)
{
    switch (kind) {
    case RecordKind::observation: return QStringLiteral("관찰");
    case RecordKind::voiceMemo: return QStringLiteral("말 메모");
    case RecordKind::counselStudent: return QStringLiteral("학생 상담");
    case RecordKind::counselParent: return QStringLiteral("학부모 상담");
    case RecordKind::counselUnknown: return QStringLiteral("상담(종류 미정)");
    case RecordKind::parentCall: return QStringLiteral("통화");
    case RecordKind::parentChat: return QStringLiteral("대화");
    case RecordKind::document: return QStringLiteral("서류");
    }
    return QString();
}

SettingsGlyphKind storageRecordKindIcon(RecordKind kind)
{
    switch (kind) {
    case RecordKind::observation: return SettingsGlyphKind::notePen;
    case RecordKind::voiceMemo: return SettingsGlyphKind::microphone;
    // The three counselling kinds share one icon and are told apart by their labels.
    case RecordKind::counselStudent:
    case RecordKind::counselParent:
    case RecordKind::counselUnknown: return SettingsGlyphKind::speakingPerson;
    case RecordKind::parentCall: return SettingsGlyphKind::telephone;
    case RecordKind::parentChat: return SettingsGlyphKind::chatBubble;
    case RecordKind::document: return SettingsGlyphKind::document;
    }
    return SettingsGlyphKind::document;
}

KoreanWordText *storageText(const QString &value, TextRole role, QWidget *parent)
{
    auto *label = new KoreanWordText(value, role, parent);
    return label;
}

// The white, bordered box around the upload status.
class UploadBox final : public QWidget {
public:
    explicit UploadBox(QWidget *parent = nullptr)
        : QWidget(parent)
    {
    }

protected:
    void paintEvent(QPaintEvent *) override
    {
        // A plain QWidget subclass draws no frame of its own, so the box is painted by hand.
        QPainter painter(this);
        painter.setRenderHint(QPainter::Antialiasing);
        painter.setPen(QPen(tokens::color(tokens::border), 1));
        painter.setBrush(tokens::color(tokens::white));
        // The half-pixel inset centres the 1-pixel line on the outermost pixels. Without it, half
        // of the line would fall outside the widget and be cut off.
        painter.drawRoundedRect(QRectF(rect()).adjusted(0.5, 0.5, -0.5, -0.5), 12, 12);
    }
};

} // namespace

// Steps up by 1024 and stops at MB: 1023 gives "1023 B", 1536 gives "1.5 KB" and 1048576 gives
// "1.0 MB", while 2 GiB reads "2048 MB".
QString _formatBytes(qint64 bytes)
{
    if (bytes < 1024)
        return QString::number(bytes) + QStringLiteral(" B");
    const double kilo = double(bytes) / 1024.0;
    // The limit is tested before rounding, so one byte below a mebibyte is still shown in KB, as
    // "1024 KB".
    if (kilo < 1024)
        return unitText(kilo, "KB");
    return unitText(kilo / 1024.0, "MB");
}

// Picks one headline from the counts, with failures first: one failed file and three on the way
// give the failure text with 1, and the three are not mentioned. Work on the server is reported
// separately below.
StorageUploadStatus storageUploadStatus(const StorageStats &stats)
{
    StorageUploadStatus status;
    const qint64 failed = stats.assetsFailed;
    // Attached files and recordings are added together, since the headline gives a single number.
    const qint64 onTheWay = stats.assetsUploading + stats.recordingsUploading;
    if (failed >= 1) {
        status.tone = StorageUploadStatus::Tone::failed;
        status.headline = QStringLiteral("올리지 못한 파일이 %1개 있어요").arg(failed);
        status.detail = QStringLiteral("원본은 이 컴퓨터에 남아 있어요. 기록을 열어 다시 시도해 주세요.");
    } else if (onTheWay >= 1) {
        status.tone = StorageUploadStatus::Tone::uploading;
        status.headline = QStringLiteral("이 컴퓨터에서 올리는 중 %1개").arg(onTheWay);
        status.detail = QStringLiteral("인터넷이 연결되면 알아서 올라가요. 앱을 나가도 돼요.");
    } else {
        status.tone = StorageUploadStatus::Tone::uploaded;
        status.headline = QStringLiteral("모두 서버에 올라갔어요");
        status.detail = QStringLiteral("다른 기기에서도 같은 기록을 볼 수 있어요.");
    }
    // These lines do not depend on the tone, so they can also appear under the headline that
    // everything has been uploaded.
    if (stats.recordingsProcessing > 0)
        status.extraLines.append(QStringLiteral("서버에서 글로 바꾸거나 정리하는 중 %1개").arg(stats.recordingsProcessing));
    if (stats.recordingsAwaitingChoice > 0)
        status.extraLines.append(
            QStringLiteral("주제와 정리 형식을 골라야 하는 상담 %1개").arg(stats.recordingsAwaitingChoice));
    return status;
}

// The match is exact, including case: "pdf" gives "PDF", while "PDF" or an unknown kind gives "기타
// 파일".
QString _originalLabel(const QString &kind)
{
    if (kind == QStringLiteral("image"))
        return QStringLiteral("사진");
    if (kind == QStringLiteral("pdf"))
        return QStringLiteral("PDF");
    if (kind == QStringLiteral("hwp"))
        return QStringLiteral("한글 파일");
    if (kind == QStringLiteral("text"))
        return QStringLiteral("대화 txt");
    return QStringLiteral("기타 파일");
}

// Tests the same keys as _originalLabel, so a kind added to one belongs in the other as well.
// Unknown kinds get the paper clip.
SettingsGlyphKind _originalIcon(const QString &kind)
{
    if (kind == QStringLiteral("image"))
        return SettingsGlyphKind::picture;
    if (kind == QStringLiteral("pdf"))
        return SettingsGlyphKind::pdfDocument;
    if (kind == QStringLiteral("hwp"))
        return SettingsGlyphKind::document;
    if (kind == QStringLiteral("text"))
        return SettingsGlyphKind::textSnippet;
    return SettingsGlyphKind::paperClip;
}

// --- _StorageRow ---------------------------------------------------------------------

_StorageRow::_StorageRow(std::optional<SettingsGlyphKind> icon, const QString &label, const QString &value,
                         QWidget *parent)
    : QWidget(parent)
{
    setObjectName(QStringLiteral("desktop-storage-row"));
    setMinimumHeight(56);
    auto *layout = new QHBoxLayout(this);
    layout->setContentsMargins(16, 10, 16, 10);
    layout->setSpacing(0);
    // The rows that say a list is empty have no icon, and their label then starts at the left
    // margin.
    if (icon) {
        layout->addWidget(new SettingsGlyph(*icon, 22, tokens::color(tokens::muted), this));
        layout->addSpacing(12);
    }
    auto *labelText = storageText(label, TextRole::body, this);
    labelText->setObjectName(QStringLiteral("desktop-storage-row-label"));
    layout->addWidget(labelText, 1, Qt::AlignVCenter);
    // An empty value adds no label, which leaves the full width to the text.
    if (!value.isEmpty()) {
        auto *valueText = storageText(value, TextRole::body, this);
        valueText->setObjectName(QStringLiteral("desktop-storage-row-value"));
        valueText->setWeightOverride(600);
        layout->addWidget(valueText, 0, Qt::AlignVCenter);
    }
}

// --- DesktopStorageStatusPage ---------------------------------------------------------

DesktopStorageStatusPage::DesktopStorageStatusPage(Loader loader, std::function<void()> onBack, QWidget *parent)
    : QWidget(parent)
    , m_loader(std::move(loader))
{
    setObjectName(QStringLiteral("desktop-storage-status-page"));
    m_stack = new QStackedWidget;

    m_spinner = ProgressSpinner::centredPage(QStringLiteral("desktop-storage-loading"));
    // The first widget added to a stack becomes its current one, so the spinner shows without
    // being selected.
    m_stack->addWidget(m_spinner);

    m_failure = new QWidget;
    m_failure->setObjectName(QStringLiteral("desktop-storage-failed"));
    auto *failureLayout = new QVBoxLayout(m_failure);
    failureLayout->addStretch(1);
    auto *message = storageText(QStringLiteral("보관 현황을 불러오지 못했어요."), TextRole::body, m_failure);
    message->setAlignment(Qt::AlignHCenter);
    failureLayout->addWidget(message, 0, Qt::AlignHCenter);
    failureLayout->addSpacing(12);
    auto *retry = new QPushButton(QStringLiteral("다시 시도"), m_failure);
    retry->setObjectName(QStringLiteral("desktop-storage-retry"));
    retry->setProperty("dKind", QStringLiteral("outlined"));
    retry->setMinimumHeight(tokens::buttonMinHeight);
    // With the page as context, the connection ends when the page is destroyed.
    connect(retry, &QPushButton::clicked, this, [this] { _retry(); });
    failureLayout->addWidget(retry, 0, Qt::AlignHCenter);
    failureLayout->addStretch(1);
    m_stack->addWidget(m_failure);

    DesktopPageFrameOptions options;
    options.backLabel = QStringLiteral("설정");
    options.onBack = std::move(onBack);
    // The frame must not scroll, because _showContent brings its own scroll area.
    options.scrollable = false;
    m_frame = new DesktopPageFrame(QStringLiteral("보관·업로드 현황"), m_stack, std::move(options), this);
    auto *layout = new QVBoxLayout(this);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->addWidget(m_frame);
    // Last on purpose: a load may finish without waiting and switch the stack at once, so the
    // views have to exist by now.
    _load();
}

// Hands over to the main constructor with a loader that reads from the session.
DesktopStorageStatusPage::DesktopStorageStatusPage(SessionCoordinator &coordinator, std::function<void()> onBack,
                                                   QWidget *parent)
    : DesktopStorageStatusPage(loaderFor(coordinator), std::move(onBack), parent)
{
}

DesktopStorageStatusPage::Loader DesktopStorageStatusPage::loaderFor(SessionCoordinator &coordinator)
{
    // The loader is kept for the life of the page and may be called again by a retry, so it must
    // notice when the coordinator has gone.
    QPointer<SessionCoordinator> session(&coordinator);
    return [session]() -> QCoro::Task<StorageStats> {
        // Checked at the start of a load and not once for good: a retry can succeed after the
        // session has become ready. The exception leads to the failure view.
        if (!session || !session->scope() || !session->repositories())
            throw StateException(QStringLiteral("저장소를 준비하고 있어요."));
        // The query object stays in this coroutine's frame, so it lives until the awaited read is
        // done.
        const RecordQueries queries(session->scope()->sharedDatabase());
        auto read = queries.storageStats();
        co_return co_await std::move(read);
    };
}

void DesktopStorageStatusPage::_load()
{
    // The number goes up before the load starts, which makes an earlier load that is still running
    // out of date.
    const int generation = ++m_generation;
    launchDetached(_runLoad(generation), QStringLiteral("storage status load"));
}

void DesktopStorageStatusPage::_retry()
{
    _load();
}

QCoro::Task<> DesktopStorageStatusPage::_runLoad(int generation)
{
    // The page may be destroyed during the wait. From there on, members are reached through self
    // and after it has been tested.
    QPointer<DesktopStorageStatusPage> self(this);
    std::optional<StorageStats> stats;
    try {
        // Thrown inside the try block, so a missing loader takes the same way to the failure view
        // as a failed read.
        if (!m_loader)
            throw StateException(QStringLiteral("저장소를 준비하고 있어요."));
        auto read = m_loader();
        stats = co_await std::move(read);
    } catch (const std::exception &error) {
        // The cause goes to the log, while the page shows a fixed message. The statistics stay
        // empty, and that is how the code below recognises the failure.
        qCWarning(lcStorageStatus) << "Storage status failed to load:" << error.what();
    }
    // If load 1 ends after load 2 has begun, it finds 1 against 2 and leaves the page alone. The
    // test comes before the failure branch, so an outdated error is dropped too.
    if (!self || generation != self->m_generation)
        co_return;
    if (!stats) {
        self->m_state = State::failed;
        self->m_stack->setCurrentWidget(self->m_failure);
        co_return;
    }
    self->_showContent(*stats);
}

// Builds the view anew for the given figures instead of updating labels in place.
void DesktopStorageStatusPage::_showContent(const StorageStats &stats)
{
    if (m_loaded) {
        // removeWidget takes the old view out of the stack but does not delete it, so that follows
        // separately.
        m_stack->removeWidget(m_loaded);
        m_loaded->deleteLater();
    }
    auto *scroll = new QScrollArea;
    scroll->setObjectName(QStringLiteral("desktop-storage-content"));
    scroll->setFrameShape(QFrame::NoFrame);
    scroll->setWidgetResizable(true);
    scroll->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    auto *holder = new QWidget;
    holder->setAutoFillBackground(false);
    auto *holderLayout = new QHBoxLayout(holder);
    holderLayout->setContentsMargins(0, 0, 0, 0);
    QWidget *content = _content(stats);
    // Keeps the rows from stretching across a very wide window, which would pull labels and values
    // far apart.
    content->setMaximumWidth(900);
    holderLayout->addWidget(content, 1, Qt::AlignTop);
    holderLayout->addStretch(0);
    scroll->setWidget(holder);
    // setWidget switches on the holder's background fill, so transparency is set after it.
    // Otherwise the holder would cover the page's background.
    scroll->setStyleSheet(QStringLiteral("QScrollArea, QScrollArea > QWidget > QWidget { background: transparent; }"));
    scroll->viewport()->setAutoFillBackground(false);
    // Remembered so that the next successful load can remove this view.
    m_loaded = scroll;
    m_stack->addWidget(m_loaded);
    m_stack->setCurrentWidget(m_loaded);
    m_state = State::loaded;
}

// Returns a widget without a parent; the holder's layout in _showContent takes it over.
QWidget *DesktopStorageStatusPage::_content(const StorageStats &stats)
{
    auto *content = new QWidget;
    auto *column = new QVBoxLayout(content);
    column->setContentsMargins(28, 24, 28, 24);
    column->setSpacing(0);
    column->addWidget(_uploadStatus(stats));

    column->addSpacing(24);
    column->addWidget(_sectionTitle(QStringLiteral("기록"), QString::number(stats.recordCount()) + QStringLiteral("건")));
    QList<QWidget *> recordRows;
    for (RecordKind kind : kKindOrder) {
        const auto found = stats.recordsByKind.find(kind);
        // A kind that is absent or has a count of zero gets no row.
        if (found == stats.recordsByKind.end() || found->second <= 0)
            continue;
        recordRows.append(new _StorageRow(storageRecordKindIcon(kind), storageRecordKindLabel(kind),
                                          QString::number(found->second) + QStringLiteral("건")));
    }
    // A card is given at least one row, so an empty list shows a sentence and not an empty box.
    if (recordRows.isEmpty())
        recordRows.append(new _StorageRow(std::nullopt, QStringLiteral("아직 남긴 기록이 없어요."), QString()));
    QWidget *records = _card(recordRows);
    records->setObjectName(QStringLiteral("desktop-storage-records"));
    column->addWidget(records);
    // A share of the records above and not an addition to them, so it stands below the card and is
    // left out at zero.
    if (stats.voiceRecords > 0) {
        column->addSpacing(8);
        auto *voice = storageText(QStringLiteral("그중 녹음으로 남긴 기록 %1건").arg(stats.voiceRecords), TextRole::bodyMuted,
                           content);
        voice->setObjectName(QStringLiteral("desktop-storage-voice"));
        column->addWidget(voice);
    }

    column->addSpacing(24);
    const qint64 originals = stats.originalCount();
    // Three files of 1572864 bytes in total read "3개 · 1.5 MB". Without files the size is left
    // out.
    const QString originalsValue = originals > 0
                                       ? QString::number(originals) + QStringLiteral("개 · ") +
                                             _formatBytes(stats.originalBytes)
                                       : QStringLiteral("0개");
    column->addWidget(_sectionTitle(QStringLiteral("원본 파일"), originalsValue));
    QList<QWidget *> fileRows;
    // QMap keeps its keys in code-unit order.
    for (auto it = stats.originalsByKind.cbegin(); it != stats.originalsByKind.cend(); ++it)
        fileRows.append(
            new _StorageRow(_originalIcon(it.key()), _originalLabel(it.key()), QString::number(it.value()) + QStringLiteral("개")));
    // The same placeholder rule as for the records.
    if (fileRows.isEmpty())
        fileRows.append(new _StorageRow(std::nullopt, QStringLiteral("첨부된 원본 파일이 없어요."), QString()));
    QWidget *files = _card(fileRows);
    files->setObjectName(QStringLiteral("desktop-storage-originals"));
    column->addWidget(files);
    // Takes up spare height, so the sections stay together at the top.
    column->addStretch(1);
    return content;
}

QWidget *DesktopStorageStatusPage::_uploadStatus(const StorageStats &stats)
{
    const StorageUploadStatus status = storageUploadStatus(stats);
    auto *box = new UploadBox;
    box->setObjectName(QStringLiteral("desktop-storage-upload-status"));
    auto *layout = new QHBoxLayout(box);
    layout->setContentsMargins(18, 18, 18, 18);
    layout->setSpacing(12);
    // Glyph and colour start with the values for the uploaded tone, which is why its case below
    // changes nothing.
    SettingsGlyphKind glyph = SettingsGlyphKind::uploaded;
    QRgb color = 0xFF00BF40;
    switch (status.tone) {
    case StorageUploadStatus::Tone::failed:
        glyph = SettingsGlyphKind::uploadFailed;
        color = tokens::error;
        break;
    case StorageUploadStatus::Tone::uploading:
        glyph = SettingsGlyphKind::uploading;
        color = 0xFFFF9200;
        break;
    case StorageUploadStatus::Tone::uploaded:
        break;
    }
    auto *icon = new SettingsGlyph(glyph, 30, tokens::color(color), box);
    icon->setObjectName(QStringLiteral("desktop-storage-upload-icon"));
    // Aligned to the top, so the icon stays beside the headline when more lines follow.
    layout->addWidget(icon, 0, Qt::AlignTop);
    auto *lines = new QVBoxLayout;
    lines->setSpacing(4);
    auto *headline = storageText(status.headline, TextRole::itemTitle, box);
    headline->setObjectName(QStringLiteral("desktop-storage-upload-headline"));
    lines->addWidget(headline);
    auto *detail = storageText(status.detail, TextRole::bodyMuted, box);
    detail->setObjectName(QStringLiteral("desktop-storage-upload-detail"));
    lines->addWidget(detail);
    for (const QString &line : status.extraLines) {
        auto *extra = storageText(line, TextRole::body, box);
        extra->setObjectName(QStringLiteral("desktop-storage-upload-extra"));
        lines->addWidget(extra);
    }
    layout->addLayout(lines, 1);
    return box;
}

QWidget *DesktopStorageStatusPage::_sectionTitle(const QString &title, const QString &value)
{
    auto *row = new QWidget;
    auto *layout = new QHBoxLayout(row);
    // The side margins of 16 equal those of _StorageRow, so the title and its value line up with
    // the rows beneath.
    layout->setContentsMargins(16, 0, 16, 8);
    auto *titleText = storageText(title, TextRole::sectionTitle, row);
    layout->addWidget(titleText, 1, Qt::AlignBottom);
    auto *valueText = storageText(value, TextRole::bodyMuted, row);
    valueText->setObjectName(QStringLiteral("desktop-storage-section-value"));
    layout->addWidget(valueText, 0, Qt::AlignBottom);
    return row;
}

// Adding the rows to the layout makes them children of the inner widget, so the caller no longer
// has to delete them.
QWidget *DesktopStorageStatusPage::_card(const QList<QWidget *> &rows)
{
    auto *inner = new QWidget;
    auto *layout = new QVBoxLayout(inner);
    layout->setContentsMargins(0, 4, 0, 4);
    layout->setSpacing(0);
    for (QWidget *row : rows)
        layout->addWidget(row);
    // The card adds no margins of its own, because the rows bring their own padding.
    return new desktop::DCard(inner, QMargins(0, 0, 0, 0));
}

} // namespace norvash
