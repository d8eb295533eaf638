#pragma once

#include "api/LegalDocuments.h"

#include <QList>
#include <QWidget>

#include <functional>

class QPushButton;

namespace norvash {

class DCheckbox;
class KoreanWordText;

// One tappable line of the checklist: a check box, its label and an optional
// trailing button. A tap anywhere on the line reports the opposite state.
class ConsentCheckLine final : public QWidget {
    Q_OBJECT
public:
    ConsentCheckLine(bool checked, const QString &label, std::function<void(bool)> onChanged, bool emphasised,
                     QWidget *trailing = nullptr, QWidget *parent = nullptr);

    bool isChecked() const { return m_checked; }
    void setChecked(bool checked);
    QString label() const { return m_labelText; }
    DCheckbox *checkbox() const { return m_checkbox; }

protected:
    void mousePressEvent(QMouseEvent *event) override;
    void mouseReleaseEvent(QMouseEvent *event) override;
    void paintEvent(QPaintEvent *event) override;

private:
    bool m_checked;
    QString m_labelText;
    std::function<void(bool)> m_onChanged;
    bool m_emphasised;
    DCheckbox *m_checkbox = nullptr;
};

// The row label of a document type.
QString consentRowLabel(LegalDocumentType type);

// The agreement checklist: "모두 동의", a divider and one row per listed
// document with its "보기" button. It keeps no state: the owner passes the
// checked set and receives every new one.
class LegalConsentChecklist final : public QWidget {
    Q_OBJECT
public:
    using ChangeAction = std::function<void(QList<LegalDocumentType> checked)>;
    // "보기" opens a document's address; answers whether it could.
    using OpenDocument = std::function<bool(const LegalDocument &document)>;

    // Every listed type must have a document.
    LegalConsentChecklist(const LegalDocuments &documents, QList<LegalDocumentType> types,
                          QList<LegalDocumentType> checked, ChangeAction onChanged, OpenDocument openDocument,
                          QWidget *parent = nullptr);

    void setChecked(QList<LegalDocumentType> checked);
    const QList<LegalDocumentType> &types() const { return m_types; }
    ConsentCheckLine *allLine() const { return m_all; }
    // The row of a listed type, or null.
    ConsentCheckLine *row(LegalDocumentType type) const;

protected:
    void paintEvent(QPaintEvent *event) override;

private:
    bool _allChecked() const;
    void _report(QList<LegalDocumentType> checked);

    QList<LegalDocumentType> m_types;
    QList<LegalDocumentType> m_checked;
    ChangeAction m_onChanged;
    ConsentCheckLine *m_all = nullptr;
    QList<ConsentCheckLine *> m_rows;
};

} // namespace norvash
