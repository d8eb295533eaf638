/*
 * Shows the assessment plan of one class, subject and semester: a document is uploaded, read by
 * the service, reviewed row by row in a table, saved and activated. The flows are coroutines that
 * change the state members and then call _rebuild, which picks the view those members ask for.
 * Loads and uploads raise m_generation, and a flow holding an older number stops touching the
 * panel. Editors write straight into m_itemList, finding their item by row id. Saving replaces
 * that list with the service's answer, and activation always saves first.
 */
#include "desktop/assessment/AssessmentPlanPanel.h"

#include "domain/FileSha256.h"
#include "api/ApiClient.h"
#include "api/AssessmentPlanUpload.h"
#include "api/CatalogConfig.h"
#include "api/FileTypePolicy.h"
#include "api/UploadSource.h"
#include "core/Async.h"
#include "core/Clock.h"
#include "core/Errors.h"
#include "desktop/recordslots/RecordSlotNeisPanel.h"
#include "desktop/recordslots/RecordSlotShared.h"
#include "domain/FileSha256.h"
#include "platform/OpenFileDialog.h"
#include "shared/recordslots/RecordSlotLabels.h"
#include "ui/CircularSpinner.h"
#include "ui/DPressable.h"
#include "ui/DesktopWidgets.h"
#include "ui/KitIcons.h"
#include "ui/KoreanWordText.h"
#include "ui/Tokens.h"
#include "ui/Typography.h"

#include <QFileInfo>
#include <QHBoxLayout>
#include <QLineEdit>
#include <QPainter>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QScrollArea>
#include <QScrollBar>
#include <QToolButton>
#include <QVBoxLayout>

namespace norvash {

namespace {

// Shown when the service reports the reading of a document as failed. A request that fails shows
// its own message instead.
const QString assessmentFailedReading = QStringLiteral("평가 계획을 읽지 못했어요. 파일을 확인하고 다시 올려 주세요.");
constexpr int assessmentUploadWidth = 620;
constexpr int assessmentDeleteColumn = 64;
constexpr int assessmentLevelColumn = 260;

// The fixed columns before the levels: header, field name, width, lines.
struct AssessmentColumn {
    // Header and field are UTF-16 literals, so the table can be constexpr; _reviewTable turns them
    // into QString with fromUtf16.
    const char16_t *header;
    const char16_t *field; // empty: the flags column
    int width;
    // One line makes _field build a QLineEdit, more make a QPlainTextEdit of that height. The 0 of
    // the flags column is not read, because _reviewTable handles the empty field name first.
    int lines;
};
// The head and the body both walk this array, which keeps their cells aligned. The widths add up
// to 1210; with three levels and the delete column that is 1210 + 780 + 64 = 2054, plus nine gaps
// of 8, so 2126 in all. A new field also needs its branch in _reviewTable and in _change.
constexpr AssessmentColumn assessmentColumns[] = {
    {u"영역", u"area", 160, 1},       {u"성취기준 코드", u"code", 170, 1}, {u"확인", u"", 210, 0},
    {u"성취기준", u"standard", 300, 3}, {u"평가 요소", u"element", 220, 3}, {u"방법", u"method", 150, 1},
};

// An arrow up out of a tray.
QIcon assessmentUploadIcon(QRgb color)
{
    // 36 device pixels at ratio 2 give a logical area of 18 by 18, the space the coordinates below
    // are in. The transparent fill is needed because a new QPixmap starts with undefined content.
    QPixmap pixmap(QSize(36, 36));
    pixmap.setDevicePixelRatio(2);
    pixmap.fill(Qt::transparent);
    QPainter painter(&pixmap);
    painter.setRenderHint(QPainter::Antialiasing);
    painter.setPen(QPen(QColor::fromRgba(color), 1.6, Qt::SolidLine, Qt::RoundCap, Qt::RoundJoin));
    painter.drawLine(QPointF(9, 12), QPointF(9, 2.5));
    painter.drawPolyline(QPolygonF{QPointF(5, 6.5), QPointF(9, 2.5), QPointF(13, 6.5)});
    painter.drawPolyline(QPolygonF{QPointF(3, 12), QPointF(3, 15.5), QPointF(15, 15.5), QPointF(15, 12)});
    return QIcon(pixmap);
}

// What the picked file's extension is: the text after the last full stop,
// or the whole name without one, lower-cased.
QString assessmentExtension(const QString &fileName)
{
    // "Plan.v2.PDF" gives "pdf", "README" gives "readme", and a name that ends in a full stop
    // gives an empty extension.
    const qsizetype dot = fileName.lastIndexOf(u'.');
    return (dot < 0 ? fileName : fileName.mid(dot + 1)).toLower();
}

// Narrows the catalog's import types to those this panel offers: images of every kind, PDF and the
// two HWP types. The comparison is exact and case-sensitive, and a type the catalog does not list
// cannot get in through here.
bool assessmentKeptPolicy(const FileTypePolicy &policy)
{
    const QString &mime = policy.mime();
    return mime.startsWith(QStringLiteral("image/")) || mime == u"application/pdf" || mime == u"application/x-hwp"
           || mime == u"application/hwp+zip";
}

// One row of the review table, under a thin rule.
class AssessmentTableRow final : public QWidget {
public:
    // The property holds the row's identity from m_rowIds, while the object name given in
    // _reviewTable holds its place in the table.
    explicit AssessmentTableRow(int rowId) { setProperty("rowId", rowId); }

protected:
    void paintEvent(QPaintEvent *) override
    {
        // The rule takes the top pixel of the row, inside the 8 pixel upper margin of the row's
        // layout, so no editor covers it.
        QPainter painter(this);
        painter.fillRect(QRect(0, 0, width(), 1), QColor::fromRgba(tokens::divider));
    }
};

} // namespace

// The client and the clock are kept by address and not owned. The clock is used without a null
// check on every wait of _poll, so it has to outlive the panel.
AssessmentPlanPanel::AssessmentPlanPanel(ApiClient &api, QString classId, qint64 academicYear, QString subjectId,
                                         int semester, std::chrono::milliseconds pollInterval, Clock &clock,
                                         QWidget *parent)
    : QWidget(parent)
    , m_api(&api)
    , m_classId(std::move(classId))
    , m_academicYear(academicYear)
    , m_subjectId(std::move(subjectId))
    , m_semester(semester)
    , m_pollInterval(pollInterval)
    , m_clock(&clock)
{
    setObjectName(QStringLiteral("assessment-plan-panel"));
    m_layout = new QVBoxLayout(this);
    m_layout->setContentsMargins(0, 0, 0, 0);
    _rebuild();
    // Passes false because the _rebuild just above has drawn the view already; with true the load
    // would draw it a second time.
    launchDetached(_loadCurrent(false), QStringLiteral("assessment plan load"));
}

// A flow still waiting for an answer at this moment finds its QPointer null when it resumes, and
// returns without touching a member.
AssessmentPlanPanel::~AssessmentPlanPanel() = default;

void AssessmentPlanPanel::setInputs(QString classId, qint64 academicYear, QString subjectId, int semester)
{
    // The same inputs must leave everything alone: going on would drop the rows being edited and
    // load the plan again.
    if (classId == m_classId && academicYear == m_academicYear && subjectId == m_subjectId && semester == m_semester)
        return;
    m_classId = std::move(classId);
    m_academicYear = academicYear;
    m_subjectId = std::move(subjectId);
    m_semester = semester;
    // The state is cleared before the rebuild, so the rows of the old subject leave the screen at
    // once. Edits that were not saved go with them.
    _reset();
    _rebuild();
    // The load raises m_generation, which makes a load or poll for the old inputs stop at its next
    // check. An upload in progress still finishes under the inputs it was started with, but no
    // longer changes the view.
    launchDetached(_loadCurrent(false), QStringLiteral("assessment plan load"));
}

// Brings the panel back to "loading, nothing known". It leaves m_generation alone, so a caller has
// to start a load afterwards, both to retire older flows and to end the loading state.
void AssessmentPlanPanel::_reset()
{
    m_plan.reset();
    _setItems({});
    m_uploading = m_reading = m_saving = m_activating = m_activated = m_loadFailed = false;
    m_loadingCurrent = true;
    m_activePlanId.reset();
    m_error.reset();
    m_activationMessage.reset();
}

// Replaces the rows and gives each a fresh id, keeping m_rowIds parallel to m_itemList. Ids are
// not reused: if rows 4, 5 and 6 lose the middle one while m_nextRowId is 7, the two that remain
// become 7 and 8. The changed ids are what tells _rebuild to build a new table, so any change to
// the number or order of rows has to go through here.
void AssessmentPlanPanel::_setItems(QList<AssessmentItemDto> items)
{
    m_itemList = std::move(items);
    m_rowIds.clear();
    m_rowIds.reserve(m_itemList.size());
    for (qsizetype i = 0; i < m_itemList.size(); ++i)
        m_rowIds.append(m_nextRowId++);
}

// Empty without a plan or without a scale; the table then has no level columns and a new row no
// level entries.
QStringList AssessmentPlanPanel::_levels() const
{
    return m_plan && m_plan->scale ? m_plan->scale->levels : QStringList();
}

// Chooses the sentence by the two counts. 0 and 0 gives the plain confirmation; any unmatched
// count gives the sentence with both numbers, even for 0 carried and 2 unmatched; 5 carried and 0
// unmatched gives the last one. The second test has to come before the last return, which does not
// mention unmatched levels.
QString AssessmentPlanPanel::activationSentence(const AssessmentActivationDto &activation)
{
    if (activation.carriedCount == 0 && activation.unmatchedCount == 0)
        return QStringLiteral("확정했어요. 성취수준 탭에서 학생별로 입력해 주세요.");
    if (activation.unmatchedCount > 0)
        return QStringLiteral("확정했어요. 성취수준 %1건을 옮겼고, %2건은 새 계획에 맞는 항목이 없어 옮기지 못했어요.")
            .arg(activation.carriedCount)
            .arg(activation.unmatchedCount);
    return QStringLiteral("확정했어요. 입력해 둔 성취수준 %1건을 새 계획으로 옮겼어요.").arg(activation.carriedCount);
}

// --- flows ------------------------------------------------------------------------------

QCoro::Task<> AssessmentPlanPanel::_loadCurrent(bool showLoading)
{
    // Fetches the current plan and settles in one of four ways: review, upload when there is no
    // plan, failed, or reading, which it hands to _poll. The panel may be destroyed during an
    // await, so self is tested before any member is read again.
    QPointer<AssessmentPlanPanel> self(this);
    const int g = ++m_generation;
    // Only the retry button asks for this. The constructor and setInputs have drawn their view
    // before they call.
    if (showLoading) {
        m_loadingCurrent = true;
        m_loadFailed = false;
        m_error.reset();
        _rebuild();
    }
    try {
        if (!m_api)
            throw StateException(QStringLiteral("ApiClient is closed"));
        auto fetch = m_api->fetchCurrentAssessmentPlan(m_classId, m_semester, m_subjectId);
        CurrentAssessmentPlanDto current = co_await fetch;
        if (!self || m_generation != g)
            co_return;
        // The request names class, semester and subject but no year, so the year is compared here.
        // A mismatch is thrown and ends in the failed view like a request that failed.
        if (current.plan && current.plan->academicYear != m_academicYear)
            throw StateException(QStringLiteral("평가 계획의 학년도가 현재 반과 달라요."));
        const QString extraction = current.plan ? current.plan->extractionStatus : QString();
        // The document is still being read, perhaps since an earlier visit to the panel. The empty
        // item list goes with the reading view, and _poll runs under the same generation, so
        // whatever retires this load retires the polling too.
        if (current.plan && (extraction == u"pending" || extraction == u"running")) {
            // Copied before the plan is moved into m_plan on the next line.
            const QString planId = current.plan->id;
            m_plan = std::move(current.plan);
            _setItems({});
            m_activePlanId = current.activePlanId;
            m_activated = false;
            m_loadingCurrent = false;
            m_reading = true;
            m_loadFailed = false;
            m_error.reset();
            _rebuild();
            auto poll = _poll(planId, g);
            co_await poll;
            co_return;
        }
        // The status has to be read before the next line moves the plan out of current.
        m_activated = current.plan && current.plan->status == u"active";
        m_plan = std::move(current.plan);
        _setItems(std::move(current.items));
        m_activePlanId = current.activePlanId;
        m_loadingCurrent = m_reading = m_loadFailed = false;
        // A plan whose reading failed stays in m_plan, so the review view opens with this sentence
        // under its buttons. _poll drops the plan in the same case and returns to the upload view.
        m_error = extraction == u"failed" ? std::optional<QString>(assessmentFailedReading) : std::nullopt;
        _rebuild();
    } catch (...) {
        // The failure of a superseded load is dropped, since its message would appear over the
        // view of newer inputs.
        if (!self || m_generation != g)
            co_return;
        m_loadingCurrent = false;
        m_reading = false;
        // m_plan may still hold an older plan here; the failed view shows all the same, because
        // _rebuild tests this flag before it looks at the plan.
        m_loadFailed = true;
        m_error = recordSlotErrorMessage(std::current_exception());
        _rebuild();
    }
}

QCoro::Task<> AssessmentPlanPanel::_poll(QString planId, int generation)
{
    // Asks for the plan, waits one interval and asks again until the service says done or failed,
    // or the generation moves on. Any other status counts as still reading. The id is taken by
    // value, so it lives in the coroutine's frame across the waits, whatever happens to m_plan.
    QPointer<AssessmentPlanPanel> self(this);
    try {
        while (self && m_generation == generation) {
            if (!m_api)
                throw StateException(QStringLiteral("ApiClient is closed"));
            auto fetch = m_api->fetchAssessmentPlan(planId);
            AssessmentPlanDto plan = co_await fetch;
            if (!self || m_generation != generation)
                co_return;
            if (plan.extractionStatus == u"done") {
                if (!m_api)
                    throw StateException(QStringLiteral("ApiClient is closed"));
                // Items are fetched once the reading is done. m_reading stays true during this
                // second request, so the spinner remains until plan and rows can appear together.
                auto fetchItems = m_api->fetchAssessmentItems(planId);
                AssessmentItemsDto items = co_await fetchItems;
                if (!self || m_generation != generation)
                    co_return;
                m_activated = plan.status == u"active";
                m_plan = std::move(plan);
                _setItems(std::move(items.items));
                m_reading = false;
                m_error.reset();
                _rebuild();
                co_return;
            }
            if (plan.extractionStatus == u"failed") {
                // Without a plan _rebuild falls through to the upload view, which shows the error
                // and offers the button for another file.
                m_plan.reset();
                _setItems({});
                m_reading = false;
                m_error = assessmentFailedReading;
                _rebuild();
                co_return;
            }
            // The wait comes after the first answer, so a plan that is already done appears
            // without a delay. The loop condition then checks panel and generation before the next
            // request.
            auto wait = m_clock->sleep(m_pollInterval);
            co_await wait;
        }
    } catch (...) {
        if (!self || m_generation != generation)
            co_return;
        m_reading = false;
        // Leads to the failed view, whose button runs _loadCurrent again. If the service still
        // reports the plan as being read, that load resumes the polling.
        m_loadFailed = true;
        m_error = recordSlotErrorMessage(std::current_exception());
        _rebuild();
    }
}

QCoro::Task<std::optional<AssessmentUploadFile>> AssessmentPlanPanel::_pick()
{
    // Returns a file, or nothing when the dialog was cancelled or the panel is gone. Every other
    // obstacle is thrown, and _upload turns it into the message on screen.
    QPointer<AssessmentPlanPanel> self(this);
    if (!m_api)
        throw StateException(QStringLiteral("ApiClient is closed"));
    auto fetch = m_api->fetchCatalogConfig();
    const CatalogConfig catalog = co_await fetch;
    QList<FileTypePolicy> kept;
    for (const FileTypePolicy &policy : catalog.importAllowedTypes.value_or(QList<FileTypePolicy>()))
        if (assessmentKeptPolicy(policy))
            kept.append(policy);
    // Also reached when the catalog has no list of import types, since value_or made that an empty
    // list. The dialog is then not opened, as it would have no type to offer.
    if (kept.isEmpty())
        throw StateException(QStringLiteral("올릴 수 있는 파일 형식을 불러오지 못했어요. 잠시 뒤 다시 해 주세요."));
    OpenFileTypeGroup group;
    group.label = QStringLiteral("평가 계획");
    // Several policies may share an extension, so each is added once, in the order of the catalog.
    for (const FileTypePolicy &policy : std::as_const(kept))
        for (const QString &extension : policy.extensions())
            if (!group.extensions.contains(extension))
                group.extensions.append(extension);
    auto choose = OpenFileDialog::current().chooseFiles(false, {group});
    const QList<OpenedFile> files = co_await choose;
    if (!self || files.isEmpty())
        co_return std::nullopt;
    const QFileInfo info(files.first().path);
    // The MIME type follows from the name's extension and the kept policies, not from the file's
    // content. An extension outside them ends here, even if the dialog let the file through.
    const std::optional<QString> mime = FileTypePolicy::mimeForExtension(kept, assessmentExtension(info.fileName()));
    if (!mime)
        throw StateException(QStringLiteral("지원하지 않는 파일 형식이에요."));
    // The size recorded here is used both for the presign request and for the transfer, so the two
    // name the same number of bytes.
    co_return AssessmentUploadFile{info.fileName(), *mime, info.filePath(), info.size()};
}

QCoro::Task<> AssessmentPlanPanel::_upload()
{
    QPointer<AssessmentPlanPanel> self(this);
    // Stops a load or poll that is still under way, so that its answer cannot replace the view
    // while the file is being sent.
    const int g = ++m_generation;
    // The document is filed under the inputs of the moment it was asked for,
    // whatever the panel shows by the time a later step runs.
    const QString classId = m_classId;
    const qint64 academicYear = m_academicYear;
    const QString subjectId = m_subjectId;
    const int semester = m_semester;
    // The coroutine's own pointer to the client. Each step below tests it together with self,
    // because either can disappear during an await.
    QPointer<ApiClient> api = m_api;
    m_uploading = true;
    m_error.reset();
    _rebuild();
    // Tells whether this upload may still change the panel. The steps up to the import do not ask
    // it: with other inputs set meanwhile, the document is still filed under the old ones and only
    // the display is left alone.
    const auto current = [&self, g] { return self && self->m_generation == g; };
    try {
        auto picking = _pick();
        const std::optional<AssessmentUploadFile> file = co_await picking;
        // A cancelled dialog skips the whole block and reaches the end of the method, which puts
        // the button back.
        if (file) {
            if (!api)
                throw StateException(QStringLiteral("ApiClient is closed"));
            // Read on a worker: a large file never holds the window still.
            auto hashing = fileSha256Base64Async(file->path);
            const QString digest = co_await std::move(hashing);
            if (!self || !api)
                co_return;
            // The order is fixed by what each step needs: the presign takes the digest and answers
            // with the address, headers and file id; the transfer uses the first two; completion
            // and import refer to the file by its id.
            auto presigning = api->presignAssessmentFile(classId, file->mimeType, file->name, digest, file->size);
            const AssessmentFilePresignDto presign = co_await presigning;
            if (!self || !api)
                co_return;
            auto put = api->putPresigned(UploadSource::fromFile(file->path), file->size, file->mimeType,
                                         presign.headers, presign.url, true);
            co_await put;
            if (!self || !api)
                co_return;
            auto completing = api->completeAssessmentFile(presign.fileId);
            co_await completing;
            if (!self || !api)
                co_return;
            auto importing = api->importAssessmentPlan(classId, academicYear, semester, subjectId, presign.fileId);
            const AssessmentPlanImportDto import = co_await importing;
            // The service has accepted the import by now. If the panel has moved on, nothing more
            // happens here, and the plan shows up when its own inputs are loaded.
            if (current()) {
                m_reading = true;
                m_uploading = false;
                _rebuild();
                // The poll gets this upload's generation, so _showUpload, new inputs or another
                // load end it. It handles its own failures, hence the plain return after it.
                auto poll = _poll(import.planId, g);
                co_await poll;
                co_return;
            }
        }
    } catch (...) {
        // m_uploading is left true on purpose of the block below, which clears it and redraws with
        // the error.
        if (current()) {
            m_reading = false;
            m_error = recordSlotErrorMessage(std::current_exception());
        }
    }
    // Shared end of a cancelled dialog and a failed step. current() comes first because
    // m_uploading can only be read while the panel exists.
    if (current() && m_uploading) {
        m_uploading = false;
        _rebuild();
    }
}

QCoro::Task<> AssessmentPlanPanel::_save()
{
    // Sends the whole item list and installs the list that comes back. A failure is reported
    // twice: as m_error for the screen and as an exception for the caller, which is how _activate
    // knows it must stop.
    if (!m_plan)
        co_return;
    QPointer<AssessmentPlanPanel> self(this);
    const QString planId = m_plan->id;
    m_saving = true;
    m_error.reset();
    _rebuild();
    std::exception_ptr failure;
    try {
        if (!m_api)
            throw StateException(QStringLiteral("ApiClient is closed"));
        auto put = m_api->putAssessmentItems(planId, m_itemList);
        // The answer gets new row ids, so the following _rebuild makes a new table that shows the
        // returned texts and flags.
        AssessmentItemsDto saved = co_await put;
        if (self)
            _setItems(std::move(saved.items));
    } catch (...) {
        // Held until the saving state is cleared and redrawn. On this path the items and their ids
        // are unchanged, so _rebuild keeps the table and the typed text stays in its editors.
        failure = std::current_exception();
        if (self)
            m_error = recordSlotErrorMessage(failure);
    }
    if (self) {
        m_saving = false;
        _rebuild();
    }
    // Rethrown even when the panel is gone, so that a waiting _activate does not go on to its
    // request.
    if (failure)
        std::rethrow_exception(failure);
}

QCoro::Task<> AssessmentPlanPanel::_activate()
{
    if (!m_plan || _busy())
        co_return;
    QPointer<AssessmentPlanPanel> self(this);
    // Copied before the first await, so the plan activated below is the one that was saved, even
    // if m_plan changes in between.
    const QString planId = m_plan->id;
    // Every control stays disabled until the activation is answered, so that
    // it cannot be sent twice and nothing typed meanwhile goes unsaved.
    m_activating = true;
    try {
        auto saving = _save();
        co_await saving;
    } catch (...) {
        // The save has shown its failure; nothing is activated.
        if (self) {
            // The last _rebuild inside _save ran while m_activating was still true, so another one
            // is needed to bring the controls back.
            m_activating = false;
            _rebuild();
        }
        co_return;
    }
    if (!self)
        co_return;
    try {
        if (!m_api)
            throw StateException(QStringLiteral("ApiClient is closed"));
        auto activating = m_api->activateAssessmentPlan(planId);
        const AssessmentActivationDto activation = co_await activating;
        if (!self)
            co_return;
        // Turns the view into that of an active plan: the next rebuild locks the editors and
        // offers only a new upload.
        m_activated = true;
        m_activePlanId = planId;
        m_activationMessage = activationSentence(activation);
    } catch (...) {
        if (!self)
            co_return;
        // The rows were saved before this failed, and the plan keeps its unconfirmed view, so
        // activation can be tried again from there.
        m_error = recordSlotErrorMessage(std::current_exception());
    }
    m_activating = false;
    _rebuild();
}

void AssessmentPlanPanel::_addRow()
{
    // Works on a copy and passes it to _setItems, which renews the ids and so makes _rebuild add
    // the row to a new table. The row exists only in the panel until it is saved.
    QList<AssessmentItemDto> items = m_itemList;
    AssessmentItemDto added;
    // Gives each level of the scale an entry from the start: with levels A, B and C the map has
    // three keys with empty texts, even if the teacher fills in only one.
    for (const QString &level : _levels())
        added.levelDescriptions.insert(level, QString());
    items.append(std::move(added));
    _setItems(std::move(items));
    _rebuild();
}

void AssessmentPlanPanel::_showUpload()
{
    // Clears only what the panel shows; no request is sent, and the plan stays active at the
    // service. m_activePlanId is kept as well, so the review of the next document can show that a
    // confirmed plan exists.
    ++m_generation;
    m_plan.reset();
    _setItems({});
    m_activated = false;
    m_reading = false;
    m_error.reset();
    m_activationMessage.reset();
    _rebuild();
}

// Writes one edited text into its item. It neither renews the ids nor rebuilds, because the editor
// already shows the text and a new table would take the focus away from it.
void AssessmentPlanPanel::_change(int row, const QString &field, const QString &value)
{
    if (row < 0 || row >= m_itemList.size())
        return;
    AssessmentItemDto &item = m_itemList[row];
    QMap<QString, QString> levels = item.levelDescriptions;
    AssessmentItemDto::Changes changes;
    // The prefix has 6 characters, so "level-A" stores under the key "A". _reviewTable builds
    // these names and has to use the same prefix.
    if (field.startsWith(QStringLiteral("level-")))
        levels.insert(field.mid(6), value);
    else if (field == u"area")
        changes.area = value;
    else if (field == u"code")
        changes.standardCode = value;
    else if (field == u"standard")
        changes.standardText = value;
    else if (field == u"element")
        changes.element = value;
    else if (field == u"method")
        changes.method = value;
    // The level map is passed complete, with at most one entry replaced, while changes carries
    // just the field that was edited.
    item = item.copyWith(std::move(levels), changes);
}

// --- views ------------------------------------------------------------------------------

void AssessmentPlanPanel::_rebuild()
{
    // The table survives while its rows are the same ones: only the enabled
    // state of its editors follows the panel.
    const bool reviewShown = !m_loadingCurrent && !m_reading && !m_loadFailed && m_plan;
    // Read before the old scroll area goes; _reviewView sets the new one to this value.
    if (m_tableScroll)
        m_horizontalScroll = m_tableScroll->horizontalScrollBar()->value();
    // Equal ids mean the same rows in the same order. The levels are compared too, because another
    // scale needs other columns even for the same rows.
    const bool keepTable = reviewShown && m_table && m_tableRowIds == m_rowIds && m_tableLevels == _levels();
    // Taking the table out of the old scroll area keeps it from being deleted with m_content
    // below, so its editors keep their text and cursor. A table that is not kept is deleted later
    // rather than now, since a delete button inside it may be what started this rebuild.
    if (keepTable)
        m_table->setParent(nullptr);
    else if (m_table)
        m_table->deleteLater();
    if (m_content) {
        // Out of the panel at once (a control of it may be running its own
        // click), deleted once control is back in the event loop.
        m_content->hide();
        m_content->setParent(nullptr);
        m_content->deleteLater();
    }
    // _reviewView takes a null m_table as the request to build a new one.
    if (!keepTable)
        m_table = nullptr;

    // The order matters because the states overlap: m_plan is already set while a plan found by
    // _loadCurrent is still being read, and it may be left over from before a failed load.
    if (m_loadingCurrent)
        m_content = _loadingView();
    else if (m_reading)
        m_content = _readingView();
    else if (m_loadFailed)
        m_content = _failedView();
    else if (!m_plan)
        m_content = _uploadView();
    else
        m_content = _reviewView();
    m_layout->addWidget(m_content);
    // Shown now rather than at the layout's next pass, so the view matches the
    // state as soon as this returns.
    m_content->show();
}

QWidget *AssessmentPlanPanel::_loadingView()
{
    // Like the other views, this is made without a parent; adding it to m_layout in _rebuild gives
    // it to the panel.
    auto *box = new QWidget;
    box->setObjectName(QStringLiteral("assessment-current-loading"));
    auto *column = new QVBoxLayout(box);
    column->addStretch(1);
    column->addWidget(new CircularSpinner(24, 2.5, QColor::fromRgba(tokens::muted)), 0, Qt::AlignCenter);
    column->addStretch(1);
    return box;
}

QWidget *AssessmentPlanPanel::_readingView()
{
    auto *box = new QWidget;
    box->setObjectName(QStringLiteral("assessment-reading"));
    auto *column = new QVBoxLayout(box);
    column->setSpacing(12);
    column->addStretch(1);
    column->addWidget(new CircularSpinner(24, 2.5, QColor::fromRgba(tokens::muted)), 0, Qt::AlignHCenter);
    auto *title = koreanWordText(QStringLiteral("평가 계획 읽는 중"), TextRole::itemTitle, 600);
    title->setObjectName(QStringLiteral("assessment-reading-title"));
    title->setAlignment(Qt::AlignHCenter);
    column->addWidget(title);
    auto *hint = koreanWordText(QStringLiteral("긴 문서는 쪽별로 나누어 읽어요."), TextRole::bodyMuted, std::nullopt,
                                tokens::muted);
    hint->setObjectName(QStringLiteral("assessment-reading-hint"));
    hint->setAlignment(Qt::AlignHCenter);
    column->addWidget(hint);
    column->addStretch(1);
    return box;
}

QWidget *AssessmentPlanPanel::_failedView()
{
    auto *box = new QWidget;
    box->setObjectName(QStringLiteral("assessment-current-error"));
    auto *column = new QVBoxLayout(box);
    column->setSpacing(12);
    column->addStretch(1);
    // The panel shows this view only after a failed load or poll, both of which set m_error; the
    // fallback sentence covers a missing one.
    auto *message = koreanWordText(m_error.value_or(QStringLiteral("평가 계획을 불러오지 못했어요.")), TextRole::body);
    message->setObjectName(QStringLiteral("assessment-current-error-text"));
    message->setAlignment(Qt::AlignHCenter);
    column->addWidget(message);
    QPushButton *retry =
        recordSlotButton(QStringLiteral("다시 불러오기"), QStringLiteral("assessment-current-retry"), QStringLiteral("outlined"));
    QPointer<AssessmentPlanPanel> self(this);
    // box is the context object, so the connection ends with this view. The load it starts redraws
    // the panel and thereby replaces this very button.
    connect(retry, &QPushButton::clicked, box, [self] {
        if (self)
            launchDetached(self->_loadCurrent(true), QStringLiteral("assessment plan reload"));
    });
    column->addWidget(new DPressable(retry, 0.97), 0, Qt::AlignHCenter);
    column->addStretch(1);
    return box;
}

QWidget *AssessmentPlanPanel::_uploadView()
{
    auto *outer = new QWidget;
    // The outer widget fills the panel and its stretch takes the free height, so the box stays at
    // the top left and no wider than 620.
    auto *outerColumn = new QVBoxLayout(outer);
    outerColumn->setContentsMargins(0, 8, 0, 0);
    auto *box = new QWidget;
    box->setObjectName(QStringLiteral("assessment-upload-empty"));
    box->setMaximumWidth(assessmentUploadWidth);
    auto *column = new QVBoxLayout(box);
    column->setContentsMargins(0, 0, 0, 0);
    column->setSpacing(10);
    auto *title = koreanWordText(QStringLiteral("평가 계획"), TextRole::sectionTitle, 700);
    title->setObjectName(QStringLiteral("assessment-upload-title"));
    column->addWidget(title);
    // For semester 2 the sentence begins "2학기 평가 계획 파일".
    auto *hint = koreanWordText(QString::number(m_semester) + QStringLiteral("학기 평가 계획 파일(PDF·한글·사진)을 올려 주세요."),
                                TextRole::body, std::nullopt, tokens::strongSecondary);
    hint->setObjectName(QStringLiteral("assessment-upload-hint"));
    column->addWidget(hint);
    QPushButton *upload = recordSlotButton(m_uploading ? QStringLiteral("올리는 중") : QStringLiteral("파일 올리기"),
                                           QStringLiteral("assessment-upload"), QStringLiteral("filled"));
    upload->setIcon(assessmentUploadIcon(tokens::white));
    upload->setEnabled(!m_uploading);
    QPointer<AssessmentPlanPanel> self(this);
    connect(upload, &QPushButton::clicked, box, [self] {
        if (self && !self->m_uploading)
            launchDetached(self->_upload(), QStringLiteral("assessment plan upload"));
    });
    column->addWidget(new DPressable(upload, 0.97), 0, Qt::AlignLeft);
    // Errors from choosing or sending a file appear here, as does a failed reading seen by _poll,
    // because none of these sets m_loadFailed.
    if (m_error) {
        auto *error = koreanWordText(*m_error, TextRole::body, std::nullopt, tokens::error);
        error->setObjectName(QStringLiteral("assessment-error"));
        column->addWidget(error);
    }
    outerColumn->addWidget(box, 0, Qt::AlignLeft | Qt::AlignTop);
    outerColumn->addStretch(1);
    return outer;
}

QWidget *AssessmentPlanPanel::_reviewView()
{
    // Reads m_plan without a test; _rebuild calls it only when a plan is present.
    auto *box = new QWidget;
    box->setObjectName(QStringLiteral("assessment-review"));
    auto *column = new QVBoxLayout(box);
    column->setContentsMargins(0, 8, 0, 0);
    column->setSpacing(10);
    QPointer<AssessmentPlanPanel> self(this);

    auto *header = new QHBoxLayout;
    header->setSpacing(10);
    auto *title = koreanWordText(QStringLiteral("평가 계획 %1판 검토").arg(m_plan->revision), TextRole::sectionTitle, 700);
    title->setObjectName(QStringLiteral("assessment-review-title"));
    header->addWidget(title);
    // An active plan has its own badge. The other badge appears on a plan that is not active while
    // an active one is known, as after uploading a new file.
    if (m_activated) {
        auto *badge = new desktop::DBadge(QStringLiteral("확정됨"), desktop::DBadgeVariant::green);
        badge->setObjectName(QStringLiteral("assessment-active-badge"));
        header->addWidget(badge, 0, Qt::AlignVCenter);
    } else if (m_activePlanId) {
        auto *badge = new desktop::DBadge(QStringLiteral("확정본 있음"), desktop::DBadgeVariant::green);
        badge->setObjectName(QStringLiteral("assessment-existing-active-badge"));
        header->addWidget(badge, 0, Qt::AlignVCenter);
    }
    // Levels A, B and C read "단계 A · B · C".
    auto *levels = koreanWordText(QStringLiteral("단계 ") + _levels().join(QStringLiteral(" · ")), TextRole::body,
                                  std::nullopt, tokens::muted);
    levels->setObjectName(QStringLiteral("assessment-levels"));
    header->addWidget(levels, 0, Qt::AlignVCenter);
    header->addStretch(1);

    auto *buttons = new QHBoxLayout;
    buttons->setSpacing(8);
    // An active plan is read-only here, and the one way on is a new file. A plan that is not
    // active can be extended, saved and confirmed.
    if (m_activated) {
        QPushButton *reupload = recordSlotButton(QStringLiteral("새 파일로 다시 올리기"),
                                                 QStringLiteral("assessment-reupload"), QStringLiteral("outlined"));
        reupload->setIcon(assessmentUploadIcon(tokens::strongSecondary));
        reupload->setEnabled(!_busy());
        connect(reupload, &QPushButton::clicked, box, [self] {
            if (self && !self->_busy())
                self->_showUpload();
        });
        buttons->addWidget(new DPressable(reupload, 0.97));
    } else {
        QPushButton *add =
            recordSlotButton(QStringLiteral("행 추가"), QStringLiteral("assessment-add-row"), QStringLiteral("outlined"));
        add->setIcon(kitIcon(KitIcon::plus, 18, QColor::fromRgba(tokens::strongSecondary)));
        add->setEnabled(!_busy());
        connect(add, &QPushButton::clicked, box, [self] {
            if (self && !self->_busy())
                self->_addRow();
        });
        buttons->addWidget(new DPressable(add, 0.97));
        QPushButton *save = recordSlotButton(m_saving ? QStringLiteral("저장 중") : QStringLiteral("저장"),
                                             QStringLiteral("assessment-save-items"), QStringLiteral("outlined"));
        save->setEnabled(!_busy());
        connect(save, &QPushButton::clicked, box, [self] {
            if (!self || self->_busy())
                return;
            // The lambda captures nothing and takes the pointer as a parameter, because the lambda
            // object is gone while the coroutine is still suspended; parameters are copied into
            // the coroutine's frame, captures are not. The catch is needed because _save rethrows
            // after showing its error.
            launchDetached(
                [](QPointer<AssessmentPlanPanel> panel) -> QCoro::Task<> {
                    try {
                        auto saving = panel->_save();
                        co_await saving;
                    } catch (...) {
                        // Shown under the buttons.
                    }
                }(self),
                QStringLiteral("assessment plan save"));
        });
        buttons->addWidget(new DPressable(save, 0.97));
        QPushButton *activate =
            recordSlotButton(QStringLiteral("확정"), QStringLiteral("assessment-activate"), QStringLiteral("filled"));
        // A plan without rows can be saved but not confirmed. The click tests the same conditions
        // again.
        activate->setEnabled(!_busy() && !m_itemList.isEmpty());
        connect(activate, &QPushButton::clicked, box, [self] {
            if (self && !self->_busy() && !self->m_itemList.isEmpty())
                launchDetached(self->_activate(), QStringLiteral("assessment plan activation"));
        });
        buttons->addWidget(new DPressable(activate, 0.97));
    }
    buttons->addStretch(1);

    column->addLayout(header);
    column->addLayout(buttons);
    if (m_activationMessage) {
        auto *message = koreanWordText(*m_activationMessage, TextRole::body, std::nullopt, tokens::strongSecondary);
        message->setObjectName(QStringLiteral("assessment-activation-result"));
        column->addWidget(message);
    }
    if (m_error) {
        auto *error = koreanWordText(*m_error, TextRole::body, std::nullopt, tokens::error);
        error->setObjectName(QStringLiteral("assessment-error"));
        column->addWidget(error);
    }

    auto *scroll = new QScrollArea;
    scroll->setObjectName(QStringLiteral("assessment-table-scroll"));
    scroll->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOn);
    scroll->setVerticalScrollBarPolicy(Qt::ScrollBarAsNeeded);
    scroll->setFrameShape(QFrame::NoFrame);
    scroll->setAutoFillBackground(false);
    scroll->viewport()->setAutoFillBackground(false);
    // The table keeps the size its own layout asks for and is scrolled, instead of being squeezed
    // into the visible width.
    scroll->setWidgetResizable(false);
    // Built only when _rebuild did not keep the old table. The ids and levels recorded with it are
    // what the next _rebuild compares against.
    if (!m_table) {
        m_table = _reviewTable();
        m_tableRowIds = m_rowIds;
        m_tableLevels = _levels();
    }
    // Runs for a kept table as well, whose editors still have the enabled state of the previous
    // view.
    _applyEnabled();
    // The scroll area now owns the table, which is why _rebuild has to lift it out before it
    // deletes the view.
    scroll->setWidget(m_table);
    // The page shows through (the scroll area paints its widget's background).
    m_table->setAutoFillBackground(false);
    // A table taken over from the last view was hidden when it was lifted out.
    m_table->show();
    m_tableScroll = scroll;
    column->addWidget(scroll, 1);
    // Must follow setWidget: a scroll bar clamps its value to the current range, and the range
    // comes from the table.
    scroll->horizontalScrollBar()->setValue(m_horizontalScroll);
    return box;
}

QWidget *AssessmentPlanPanel::_reviewTable()
{
    const QStringList levels = _levels();
    auto *table = new QWidget;
    table->setObjectName(QStringLiteral("assessment-table"));
    auto *column = new QVBoxLayout(table);
    column->setContentsMargins(0, 0, 0, 8);
    column->setSpacing(0);
    // Makes the table follow its layout's size hint, which the scroll area relies on because it
    // does not resize its widget.
    column->setSizeConstraint(QLayout::SetFixedSize);

    auto *head = new QWidget;
    head->setObjectName(QStringLiteral("assessment-table-head"));
    auto *headRow = new QHBoxLayout(head);
    headRow->setContentsMargins(0, 4, 0, 8);
    headRow->setSpacing(8);
    const auto headerCell = [headRow](const QString &text, int width) {
        auto *label = koreanWordText(text, TextRole::controlLabel, 600, tokens::muted);
        label->setFixedWidth(width);
        headRow->addWidget(label);
    };
    for (const AssessmentColumn &columnSpec : assessmentColumns)
        headerCell(QString::fromUtf16(columnSpec.header), columnSpec.width);
    for (const QString &level : levels)
        headerCell(level + QStringLiteral(" 설명"), assessmentLevelColumn);
    // An empty header above the delete buttons, so that the head has as many cells as the rows.
    headerCell(QString(), assessmentDeleteColumn);
    column->addWidget(head);

    QPointer<AssessmentPlanPanel> self(this);
    for (int i = 0; i < m_itemList.size(); ++i) {
        const AssessmentItemDto &item = m_itemList[i];
        auto *row = new AssessmentTableRow(m_rowIds.value(i));
        row->setObjectName(QStringLiteral("assessment-row-%1").arg(i));
        auto *line = new QHBoxLayout(row);
        line->setContentsMargins(0, 8, 0, 8);
        line->setSpacing(8);
        for (const AssessmentColumn &columnSpec : assessmentColumns) {
            const QString field = QString::fromUtf16(columnSpec.field);
            // The empty field name marks the flags column, which gets labels instead of an editor.
            if (field.isEmpty()) {
                auto *flags = new QWidget;
                flags->setFixedWidth(columnSpec.width);
                auto *flagColumn = new QVBoxLayout(flags);
                flagColumn->setContentsMargins(0, 4, 0, 0);
                flagColumn->setSpacing(4);
                // Flags arrive with the items, and typing does not change them. A warning
                // therefore stays after the code has been corrected, until a save brings back the
                // service's new list. A row can show both warnings.
                if (item.flags.contains(QStringLiteral("invalid_standard_code"))) {
                    auto *flag = koreanWordText(QStringLiteral("코드 형식을 확인해 주세요"), TextRole::caption, 600,
                                                tokens::warning);
                    flag->setObjectName(QStringLiteral("assessment-invalid-code-%1").arg(i));
                    flagColumn->addWidget(flag);
                }
                if (item.flags.contains(QStringLiteral("not_in_source"))) {
                    auto *flag = koreanWordText(QStringLiteral("원본에서 못 찾았어요 · 확인해 주세요"), TextRole::caption,
                                                600, tokens::warning);
                    flag->setObjectName(QStringLiteral("assessment-not-in-source-%1").arg(i));
                    flagColumn->addWidget(flag);
                }
                flagColumn->addStretch(1);
                line->addWidget(flags);
                continue;
            }
            // The method column is what remains when no other name matches, so a further column
            // without a branch here would show the method's text.
            const QString value = field == u"area"       ? item.area
                                  : field == u"code"     ? item.standardCode
                                  : field == u"standard" ? item.standardText
                                  : field == u"element"  ? item.element
                                                         : item.method;
            line->addWidget(_field(i, field, value, columnSpec.width, columnSpec.lines), 0, Qt::AlignTop);
        }
        // A level without a description in the item gets an empty editor, and typing in it adds
        // the entry through _change.
        for (const QString &level : levels)
            line->addWidget(_field(i, QStringLiteral("level-") + level, item.levelDescriptions.value(level),
                                   assessmentLevelColumn, 3),
                            0, Qt::AlignTop);
        auto *remove = new QToolButton;
        remove->setObjectName(QStringLiteral("assessment-delete-row-%1").arg(i));
        remove->setToolTip(QStringLiteral("행 삭제"));
        remove->setAutoRaise(true);
        remove->setCursor(Qt::PointingHandCursor);
        remove->setIcon(kitIcon(KitIcon::trash, 18, QColor::fromRgba(tokens::muted)));
        remove->setIconSize(QSize(18, 18));
        remove->setFixedSize(36, 36);
        const int rowId = m_rowIds.value(i);
        connect(remove, &QToolButton::clicked, row, [self, rowId] {
            if (!self || self->_busy() || self->m_activated)
                return;
            // By identity: the row's place may differ from the one it was built at.
            const qsizetype index = self->m_rowIds.indexOf(rowId);
            if (index < 0)
                return;
            // Removing goes through a copy and _setItems, so ids and items stay parallel. The
            // rebuild drops the table this button sits in, but its deletion waits for the event
            // loop, after the click has returned.
            QList<AssessmentItemDto> items = self->m_itemList;
            items.removeAt(index);
            self->_setItems(std::move(items));
            self->_rebuild();
        });
        // The box has the fixed width of the header cell; the 36 wide button is centred in its 64,
        // leaving 14 on each side.
        auto *removeBox = new QWidget;
        removeBox->setFixedWidth(assessmentDeleteColumn);
        auto *removeLine = new QHBoxLayout(removeBox);
        removeLine->setContentsMargins(0, 0, 0, 0);
        removeLine->addWidget(remove, 0, Qt::AlignHCenter | Qt::AlignTop);
        line->addWidget(removeBox, 0, Qt::AlignTop);
        column->addWidget(row);
    }
    return table;
}

QWidget *AssessmentPlanPanel::_field(int row, const QString &field, const QString &value, int width, int lines)
{
    QPointer<AssessmentPlanPanel> self(this);
    const int rowId = m_rowIds.value(row);
    // Edits find their item by the row's identity, never by a place fixed
    // when the editor was made.
    const auto change = [self, rowId, field](const QString &text) {
        if (!self)
            return;
        const qsizetype index = self->m_rowIds.indexOf(rowId);
        if (index >= 0)
            self->_change(int(index), field, text);
    };
    // Row 0 has "assessment-area-0", and the description of level A in row 2 is
    // "assessment-level-A-2". The number is the place in the table, not the id.
    const QString name = QStringLiteral("assessment-%1-%2").arg(field).arg(row);
    if (lines <= 1) {
        auto *edit = new QLineEdit(value);
        edit->setObjectName(name);
        edit->setFixedWidth(width);
        // Shows the beginning of a text that is longer than the cell, where setting the text would
        // leave the cursor at its end.
        edit->setCursorPosition(0);
        // textEdited reports only what the user types, so texts set by code are not written back
        // to the item.
        connect(edit, &QLineEdit::textEdited, edit, change);
        return edit;
    }
    auto *edit = new QPlainTextEdit;
    edit->setObjectName(name);
    // Has to stay before the connection below: textChanged also fires for text set by code and
    // would send the initial value through _change.
    edit->setPlainText(value);
    // Tab moves on to the next cell instead of putting a tab character into the text.
    edit->setTabChangesFocus(true);
    edit->setFixedWidth(width);
    // Exactly `lines` lines inside the theme's padding and border; longer
    // text scrolls inside the cell.
    edit->setVerticalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    // A horizontal scroll bar would take its height from the lines counted below.
    edit->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    // The font is set before it is measured, since the height below comes from its line spacing.
    // It is looked up from the panel because the editor has no parent yet.
    edit->setFont(appText(this).body().toFont());
    const QFontMetrics metrics(edit->font());
    // With a line spacing of 20 and a document margin of 4, three lines need 60 + 8 = 68, to which
    // the padding, the frame on both sides and the last 2 are added.
    edit->setFixedHeight(lines * metrics.lineSpacing() + int(2 * edit->document()->documentMargin())
                         + 2 * tokens::inputPadding + 2 * edit->frameWidth() + 2);
    connect(edit, &QPlainTextEdit::textChanged, edit, [edit, change] { change(edit->toPlainText()); });
    return edit;
}

// Sets the editors and delete buttons of a kept or new table to the panel's state. They are found
// by type at any depth, so a control of another type in the table needs its own loop here.
void AssessmentPlanPanel::_applyEnabled()
{
    if (!m_table)
        return;
    const bool editable = !m_activated && !_busy();
    for (QLineEdit *edit : m_table->findChildren<QLineEdit *>())
        edit->setEnabled(editable);
    for (QPlainTextEdit *edit : m_table->findChildren<QPlainTextEdit *>())
        edit->setEnabled(editable);
    for (QToolButton *remove : m_table->findChildren<QToolButton *>())
        remove->setEnabled(editable);
}

// Gives the caller a panel without a parent, or nullptr without a client, which the caller has to
// handle. Without a clock of its own the polling waits on the system clock.
QWidget *assessmentPlanView(NeisAssessmentPlanArgs args)
{
    if (!args.client)
        return nullptr;
    return new AssessmentPlanPanel(*args.client, std::move(args.classId), args.academicYear, std::move(args.subjectId),
                                   args.semester, args.pollInterval, args.clock ? *args.clock : Clock::system());
}

} // namespace norvash
