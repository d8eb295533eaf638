/*
 * Shapes the rows of one slot into what the teacher sees, copies and saves. Small helpers answer
 * questions about a row or a list: its order, warning labels, byte cell, limit and confirmed
 * count. The copy text and the sheet are built on them, so both follow the same number order and
 * both give out a text only when its row is confirmed. The coroutine at the end takes rows in the
 * sheet's form, encodes and saves them, and reports a failure.
 */
#include "desktop/recordslots/RecordSlotNeisRows.h"

#include "account/repositories/ExportFiles.h"
#include "api/MutationErrors.h"
#include "core/Text.h"
#include "domain/xlsx/XlsxCodec.h"
#include "services/DocumentFileNames.h"
#include "shared/recordslots/RecordSlotLabels.h"
#include "ui/SnackBar.h"

#include <QWidget>

#include <algorithm>

namespace norvash {

namespace {

// Where a row without a number goes: after every numbered row.
constexpr qint64 neisUnnumbered = qint64(1) << 30;

const QString neisDash = QStringLiteral("—");

// Empty for a missing number, so that a copied line holds no dash in its first field.
QString neisNumberText(const std::optional<qint64> &value)
{
    return value ? QString::number(*value) : QString();
}

} // namespace

// Sorts a copy. The sort is stable, so rows equal in number and name keep the order they came in;
// numbers 2, none, 1 come out as 1, 2, none.
QList<RecordSlotNeisRowDto> _numberOrdered(const QList<RecordSlotNeisRowDto> &rows)
{
    QList<RecordSlotNeisRowDto> ordered = rows;
    std::stable_sort(ordered.begin(), ordered.end(), [](const RecordSlotNeisRowDto &a, const RecordSlotNeisRowDto &b) {
        const qint64 left = a.number.value_or(neisUnnumbered);
        const qint64 right = b.number.value_or(neisUnnumbered);
        if (left != right)
            return left < right;
        return QString::compare(a.name, b.name, Qt::CaseSensitive) < 0;
    });
    return ordered;
}

QString recordSlotWarningLabel(const QString &code)
{
    static const QList<std::pair<QString, QString>> labels{
        {QStringLiteral("not_confirmed"), QStringLiteral("미확정")},
        {QStringLiteral("over_limit"), QStringLiteral("한도 초과")},
        {QStringLiteral("evidence_gone"), QStringLiteral("근거 사라짐")},
        {QStringLiteral("dup_in_class"), QStringLiteral("같은 반 다른 학생과 문장이 비슷해요")},
        {QStringLiteral("missing_merged_part"), QStringLiteral("빠진 영역이 있어요")},
        {QStringLiteral("career_hope_missing"), QStringLiteral("진로 희망분야를 넣어 주세요")},
        {QStringLiteral("style_ending"), QStringLiteral("문체")},
        {QStringLiteral("style_symbol"), QStringLiteral("문체")},
    };
    for (const auto &[known, label] : labels)
        if (code == known)
            return label;
    // Only the prefix counts; what follows the colon does not reach the label.
    if (code.startsWith(u"forbidden:"))
        return QStringLiteral("금지 표현");
    return QStringLiteral("확인 필요");
}

QStringList recordSlotNeisWarningLabels(const RecordSlotNeisRowDto &row, bool includeNotConfirmed)
{
    QStringList labels;
    for (const QString &code : row.warnings) {
        if (!includeNotConfirmed && code == u"not_confirmed")
            continue;
        const QString label = recordSlotWarningLabel(code);
        // Duplicates are dropped by label, not by code: style_ending and style_symbol together
        // give a single "문체".
        if (!labels.contains(label))
            labels.append(label);
    }
    return labels;
}

bool recordSlotNeisHasLimit(const QList<RecordSlotNeisRowDto> &rows)
{
    // One row with a limit is enough; an empty list has none. The answer decides the sheet's limit
    // column and the table's byte heading.
    return std::any_of(rows.begin(), rows.end(), [](const RecordSlotNeisRowDto &row) { return row.limitBytes.has_value(); });
}

qsizetype recordSlotNeisConfirmedCount(const QList<RecordSlotNeisRowDto> &rows)
{
    return std::count_if(rows.begin(), rows.end(),
                         [](const RecordSlotNeisRowDto &row) { return row.state == u"confirmed"; });
}

QString recordSlotNeisSummary(const QList<RecordSlotNeisRowDto> &rows)
{
    return QStringLiteral("확정 %1 / 전체 %2").arg(recordSlotNeisConfirmedCount(rows)).arg(rows.size());
}

QString recordSlotNeisBytesCell(const RecordSlotNeisRowDto &row)
{
    const QString count = row.bytes ? QString::number(*row.bytes) : neisDash;
    // Without a limit an unknown count is a bare dash with no unit; with one, the dash only takes
    // the count's place.
    if (!row.limitBytes)
        return row.bytes ? count + QStringLiteral(" Byte") : neisDash;
    return count + QStringLiteral(" / ") + QString::number(*row.limitBytes) + QStringLiteral(" Byte");
}

bool recordSlotNeisOverLimit(const RecordSlotNeisRowDto &row)
{
    // Reaching the limit is not passing it: 500 of 500 is not over, 501 is.
    return row.bytes && row.limitBytes && *row.bytes > *row.limitBytes;
}

int recordSlotNeisTextColumnWidth(int panelWidth)
{
    // 480 is what the other four columns take (56 + 100 + 184 + 140), so the text gets the rest. A
    // panel of 1000 gives 520; one of 700 would leave 220 and gets 320, which makes the table
    // wider than the panel; one of 1400 gets 760.
    return std::clamp(panelWidth - 480, 320, 760);
}

QString recordSlotNeisCopyText(const QList<RecordSlotNeisRowDto> &rows)
{
    QStringList lines;
    for (const RecordSlotNeisRowDto &row : _numberOrdered(rows)) {
        if (row.state != u"confirmed")
            continue;
        // A missing number or text leaves its field empty but keeps both tabs, so the name stays
        // in second place.
        lines.append(neisNumberText(row.number) + QLatin1Char('\t') + row.name + QLatin1Char('\t')
                     + row.text.value_or(QString()));
    }
    return lines.join(QLatin1Char('\n'));
}

QList<QList<XlsxValue>> recordSlotNeisExportRows(const QList<RecordSlotNeisRowDto> &rows)
{
    // Decided once for the whole sheet, so that the heading and the rows below it have the same
    // columns.
    const bool limits = recordSlotNeisHasLimit(rows);
    // A missing value becomes a default XlsxValue and not a 0, which would read as a real number.
    const auto orNone = [](const std::optional<qint64> &value) -> XlsxValue {
        return value ? XlsxValue(*value) : XlsxValue();
    };
    QList<XlsxValue> heading{QStringLiteral("번호"), QStringLiteral("이름"), QStringLiteral("내용"), QStringLiteral("Byte")};
    if (limits)
        heading.append(QStringLiteral("한도"));
    heading += QList<XlsxValue>{QStringLiteral("상태"), QStringLiteral("확인")};
    QList<QList<XlsxValue>> sheet{heading};
    for (const RecordSlotNeisRowDto &row : _numberOrdered(rows)) {
        const bool confirmed = row.state == u"confirmed";
        // An unconfirmed row stays in the sheet with its text left out, though its byte count is
        // still given.
        QList<XlsxValue> cells{orNone(row.number), row.name, confirmed ? row.text.value_or(QString()) : QString(),
                               orNone(row.bytes)};
        if (limits)
            cells.append(orNone(row.limitBytes));
        cells.append(recordSlotStateLabel(row.state));
        // Unlike the table's badges, the sheet names "미확정" among the warnings too.
        cells.append(recordSlotNeisWarningLabels(row, true).join(QStringLiteral(", ")));
        sheet.append(cells);
    }
    return sheet;
}

QString recordSlotNeisExportFileName(const std::optional<RecordSlotDefinitionDto> &definition)
{
    QString name = definition ? text::trim(definition->displayName) : QString();
    if (name.isEmpty())
        name = QStringLiteral("학생부");
    return sanitizeFileName(QStringLiteral("나이스입력_") + name + QStringLiteral(".xlsx"));
}

// The arguments are taken by value because they must live on across the await. The guarded pointer
// turns null if the widget is deleted meanwhile, and then a failure is only logged.
QCoro::Task<> saveNeisWorkbook(QPointer<QWidget> owner, QList<QList<XlsxValue>> rows, QString suggestedName)
{
    // Holds an exception from the encoding or from the saving, so that both are reported the same
    // way after the try block.
    std::exception_ptr failure;
    try {
        QByteArray bytes = XlsxCodec::encodeRows(rows);
        auto saving = saveWithUserSelectedPath(std::move(bytes), recordSlotNeisXlsxMime, suggestedName);
        co_await std::move(saving);
    } catch (...) {
        failure = std::current_exception();
    }
    if (!failure)
        co_return;
    logHandledError(QStringLiteral("NEIS workbook export"), failure, QString());
    if (owner)
        showErrorSnack(owner, QStringLiteral("엑셀 파일을 저장하지 못했어요. 다른 곳을 골라 다시 해 주세요."));
}

} // namespace norvash
