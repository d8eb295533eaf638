#pragma once

#include "account/store/DemoStoreViews.h"

#include <QString>
#include <QWidget>

#include <qcoro/qcorotask.h>

#include <functional>
#include <optional>

class QPushButton;
class QVBoxLayout;

namespace norvash {

class KoreanWordText;
class RecordQueries;
class RepositorySet;
class TranscriptText;

// "김민준 · 3/5 · 교우관계, 진로": the student's name, the day and the topics
// that are neither blank nor "—" (in their order, as written).
QString counselRecordDetailTitle(const CounselRecord &entry);
// "직접 작성" for a typed entry, else its source; " · PDF 있음" when confirmed.
QString counselRecordDetailSubtitle(const CounselRecord &entry);

// The outlined style of the dialog's actions: at least 48 high, the body
// text in medium weight.
QPushButton *_detailActionOutlined(QWidget *context, const QString &label);

// The entry's texts: the AI draft with the original behind "원문 보기", or the
// original alone; a recognised original can switch to the raw transcript.
// Both flags start false with every body and change only by their buttons.
class _CounselRecordBody final : public QWidget {
    Q_OBJECT
public:
    explicit _CounselRecordBody(CounselRecord entry, QWidget *parent = nullptr);

    bool expanded() const { return m_expanded; }
    bool showRaw() const { return m_showRaw; }

private:
    void build();
    QWidget *_original(const QString &original);

    CounselRecord m_entry;
    bool m_expanded = false;
    bool m_showRaw = false;

    QPushButton *m_expandButton = nullptr;
    QWidget *m_originalBox = nullptr;
    TranscriptText *m_originalText = nullptr;
    QPushButton *m_rawButton = nullptr;
    std::optional<QString> m_original;
    std::optional<QString> m_raw;
};

// The counselling entry dialog: the entry's texts, the AI extraction of its
// record when `coreRecordId`, `queries` and `repositories` are all given and
// an account is signed in, and "고치기", "수정 이력" and "PDF 보기". Completes
// when the dialog has closed. `showMessage` shows a transient message.
QCoro::Task<> showRecordDetail(QWidget *context, CounselRecord entry, std::function<void(QString)> showMessage,
                               std::optional<QString> coreRecordId = std::nullopt, RecordQueries *queries = nullptr,
                               RepositorySet *repositories = nullptr);

} // namespace norvash
