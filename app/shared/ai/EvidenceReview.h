#pragma once

#include "account/repositories/M2EvidenceView.h"
#include "api/CatalogConfig.h"
#include "api/RecordDetailDtos.h"
#include "core/Json.h"
#include "ui/DesktopWidgets.h"

#include <QList>
#include <QPointer>
#include <QString>
#include <QStringList>
#include <QWidget>

#include <qcoro/qcorotask.h>

#include <functional>
#include <optional>

class QPushButton;
class QVBoxLayout;

namespace norvash {

class ApiClient;
class Clock;
class DsTextField;

namespace m2sections {

// Labels of evidence field values; a value outside a table is shown as it is.
QString _valenceLabel(const QString &valence);
QString _sourceGradeLabel(const QString &grade);
QString _evidentialityLabel(const QString &evidentiality);
QString _settingFallback(const QString &setting);
QString _impactFallback(const QString &impact);
// No value gives no label.
std::optional<QString> _behaviorCategoryLabel(const std::optional<QString> &category);
// "severe" and "normal" only.
std::optional<QString> _severityLabel(const std::optional<QString> &severity);
// The catalogue's concern policy label first, then the fallback.
QString _settingLabel(const std::optional<CatalogConfig> &catalog, const QString &setting);
QString _impactLabel(const std::optional<CatalogConfig> &catalog, const QString &impact);

// The settings and impacts the edit form offers, in its order.
const QStringList &_settingKeys();
const QStringList &_impactKeys();

// How an item stands after the teacher's review. An override that is not an
// object counts as none.
enum class _EvidenceState { pending, reviewed, edited, rejected };
_EvidenceState _displayState(const M2EvidenceView &item);

// A badge of an item: its text, tone and whether a check mark leads it.
struct _ItemBadge {
    QString text;
    desktop::DBadgeVariant variant = desktop::DBadgeVariant::neutral;
    bool check = false;
    bool operator==(const _ItemBadge &) const = default;
};
_ItemBadge _valenceBadge(const M2EvidenceView &item);
_ItemBadge _statusBadge(const M2EvidenceView &item);

// The item's date: without the time of day when it is 00:00.
QString _evidenceDate(const QDateTime &time, const Clock &clock);
// The date, then " · " and the catalogue labels of the domain and the
// competency that it has.
QString _evidenceCaption(const std::optional<CatalogConfig> &catalog, const M2EvidenceView &item, const Clock &clock);
// The concern detail rows (label, value) that have a value.
QList<std::pair<QString, QString>> _concernRows(const std::optional<CatalogConfig> &catalog,
                                                const M2EvidenceView &item);
// "고치기" needs the catalogue with its domain and competency lists.
bool _canEdit(const std::optional<CatalogConfig> &catalog);

// The edit form's values, first taken from the item's displayed values.
struct _EvidenceForm {
    QString content;
    QString domain;
    QString valence;
    std::optional<QString> competency;
    std::optional<QString> sourceGrade;
    std::optional<QString> evidentiality;
    std::optional<QString> setting;
    // In insertion order: switched off and on again, a key moves to the end.
    QStringList impact;
    std::optional<QString> behaviorCategory;
    std::optional<QString> severity;
    QString antecedent;
    QString consequence;
    QString teacherResponse;

    static _EvidenceForm of(const M2EvidenceView &item);
    void toggleImpact(const QString &key);
    // "저장" needs a content that is not blank.
    bool canSave() const;
};

// The teacher override the dialog returns: the item's override (an object;
// anything else counts as none) with the form's values laid over it. The
// concern fields go in only while the valence is "concern"; blank antecedent,
// consequence and teacher response become null.
Json _result(const std::optional<Json> &teacherOverride, const _EvidenceForm &form);

// The quote an evidence item rests on, in a light grey box: three lines and
// an ellipsis while collapsed, with "더 보기" / "접기" when the text needs
// more than three lines at the box's inner width, or while expanded.
class _EvidenceQuote final : public QWidget {
    Q_OBJECT
public:
    _EvidenceQuote(QString text, bool expanded, std::function<void()> toggle, QWidget *parent = nullptr);

    // The lines the text takes at that text width, laid out as drawn.
    int lineCount(int textWidth) const;
    // Whether the toggle shows at the current width.
    bool showsToggle() const;
    QPushButton *toggleButton() const { return m_toggle; }
    const QString &text() const { return m_text; }

    bool hasHeightForWidth() const override { return true; }
    int heightForWidth(int width) const override;
    QSize sizeHint() const override;
    QSize minimumSizeHint() const override;

protected:
    void paintEvent(QPaintEvent *event) override;
    void resizeEvent(QResizeEvent *event) override;

private:
    QFont _font() const;
    int _textHeight(int textWidth) const;
    void _placeToggle();

    QString m_text;
    bool m_expanded;
    QPushButton *m_toggle = nullptr;
};

// The form of "근거 고치기": its fields over the form values, rebuilt on every
// choice; the content and the three circumstance editors are kept.
class _EvidenceEditDialog final : public QWidget {
    Q_OBJECT
public:
    _EvidenceEditDialog(CatalogConfig catalog, M2EvidenceView item, QWidget *parent = nullptr);

    const _EvidenceForm &form() const { return m_form; }
    Json result() const { return _result(m_item.teacherOverride, m_form); }
    // The button that the form enables while the content is not blank.
    void setSaveButton(QWidget *button);

    // Opens the dialog in the kit's extra-large modal without a close button;
    // completes with the override on "저장", none on "취소" or a dismissal.
    static QCoro::Task<std::optional<Json>> show(QWidget *context, CatalogConfig catalog, M2EvidenceView item);

private:
    void _rebuild();
    void _updateSave();

    CatalogConfig m_catalog;
    M2EvidenceView m_item;
    _EvidenceForm m_form;
    QVBoxLayout *m_layout = nullptr;
    DsTextField *m_content = nullptr;
    DsTextField *m_antecedent = nullptr;
    DsTextField *m_consequence = nullptr;
    DsTextField *m_teacherResponse = nullptr;
    QPointer<QWidget> m_save;
};

// "교사", "AI" or "시스템", then " · " and the trimmed device name when it has one.
QString _revisionActor(const RecordRevisionDto &revision);

// The record's earlier bodies as the service lists them, asked for each time
// the dialog is built: a spinner while waiting, a line on failure or for none,
// else one collapsible row per change.
class _RevisionDialog final : public QWidget {
    Q_OBJECT
public:
    _RevisionDialog(ApiClient &client, QString recordId, QWidget *parent = nullptr);

    bool isLoading() const { return m_loading; }

private:
    static QCoro::Task<> _load(QPointer<_RevisionDialog> self, QPointer<ApiClient> client, QString recordId);
    void _showLine(const QString &text);
    void _showRows(const QList<RecordRevisionDto> &revisions);

    QVBoxLayout *m_layout = nullptr;
    QWidget *m_content = nullptr;
    bool m_loading = true;
};

} // namespace m2sections

// The record's revision history in the kit's modal "수정 이력"; completes
// when it is closed. Offline, only a message and no request.
QCoro::Task<> showRecordRevisions(QWidget *context, ApiClient &client, bool online, QString recordId);

} // namespace norvash
