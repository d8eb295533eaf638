#pragma once

#include "api/GuidanceDto.h"
#include "core/Json.h"

#include <QIcon>
#include <QPushButton>
#include <QString>
#include <QWidget>

#include <qcoro/qcorotask.h>

#include <functional>
#include <optional>

namespace norvash {

// What the hand-off editor answers: the edited content (the editor's own
// copy), the screening flag and "draft" or "approved".
struct _HandoffEditResult {
    Json content = Json::object();
    bool screening = false;
    QString status;
};

// The body of the "인계 요약" dialog: the period, each incident, the supports
// tried, each strength and the guardian contact dates of a hand-off summary,
// edited on a private copy of its content. Keys it does not show, at any
// level, come back untouched; events and strengths are neither added nor
// removed. Text fields keep their own text; only the check box redraws.
class _HandoffEditor final : public QWidget {
    Q_OBJECT
    Q_DISABLE_COPY_MOVE(_HandoffEditor)
public:
    // `onClose` gets the answer of "초안 저장" and "승인", or none for "취소".
    _HandoffEditor(const GuidanceHandoffDto &handoff, std::function<void(std::optional<_HandoffEditResult>)> onClose,
                   QWidget *parent = nullptr);

    const Json &content() const { return m_content; }
    // As wide as the extra-large dialog allows: the fields read better wide.
    QSize sizeHint() const override;
    bool screening() const { return m_screening; }

    // The extra-large dialog "인계 요약" around the editor; a click beside it
    // does not close it. None when the teacher cancels.
    static QCoro::Task<std::optional<_HandoffEditResult>> show(QWidget *context, GuidanceHandoffDto handoff);

private:
    QWidget *_field(const QString &label, const QString &value, const QString &name,
                    std::function<void(const QString &)> onChanged, int lines = 1);
    void _finish(const QString &status);

    Json m_content;
    bool m_screening = false;
    // Stands in for a period that is not a map, so typing never replaces it.
    Json m_periodSpare;
    std::function<void(std::optional<_HandoffEditResult>)> m_onClose;
};

// "PDF 내보내기" (key "handoff-export"): enabled, and running `onExport`, only
// for an approved summary the service lets be exported.
class HandoffExportButton final : public QPushButton {
    Q_OBJECT
public:
    HandoffExportButton(std::optional<GuidanceHandoffDto> handoff, std::function<void()> onExport,
                        QWidget *parent = nullptr);
};

// A kit button of the kind ("filled", "outlined", "text") named `name` for tests.
QPushButton *guidanceKitButton(const QString &label, const QString &name, const char *kind);

// The page and PDF pictures of the guidance buttons.
QIcon guidanceDocumentIcon(const QColor &color, bool pdf = false);

} // namespace norvash
