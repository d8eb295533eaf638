/*
 * Turns a report's fields and raw JSON parameters into the Korean lines, file name, orderings and
 * heights its review shows. Evidence labels are ranked by a key made of a number and the label's
 * text, which the comparison function and the chip list share, so both give the same order. Dates
 * go through a chain of attempts that ends with the text as it came. No function keeps state
 * between calls, so they can be used in any order.
 */
#include "desktop/materials/ComplaintPreviewText.h"

#include "core/Text.h"
#include "domain/EntityEnums.h"
#include "domain/RecordLabels.h"
#include "services/DocumentFileNames.h"

#include <QDate>
#include <QDateTime>
#include <QSet>

#include <algorithm>

namespace norvash {

namespace {

// Labels without a number sort behind those numbered below 1048576. A label that really carries
// 1048576 ties with them and is placed by its text.
constexpr qint64 kLabelWithoutNumber = qint64(1) << 20;

// Tests for ASCII digits by hand, since QChar::isDigit would also accept digits of other scripts.
// "E12-3" gives 12: the run starts at "1" and stops at "-".
qint64 complaintLabelNumber(const QString &label)
{
    qsizetype start = 0;
    while (start < label.size() && !(label[start] >= u'0' && label[start] <= u'9'))
        ++start;
    if (start == label.size())
        return kLabelWithoutNumber;
    qsizetype end = start;
    while (end < label.size() && label[end] >= u'0' && label[end] <= u'9')
        ++end;
    bool ok = false;
    // A run too long for qint64 leaves ok false and takes the same fallback as a label with no
    // digits.
    const qint64 number = QStringView(label).mid(start, end - start).toLongLong(&ok);
    return ok ? number : kLabelWithoutNumber;
}

int compareLabelKeys(qint64 numberA, const QString &a, qint64 numberB, const QString &b)
{
    if (numberA != numberB)
        return numberA < numberB ? -1 : 1;
    // "E1" and "E01" share the number 1, so the text decides; the result is zero just for equal
    // labels.
    return a.compare(b);
}

// A parameter's text as the output holds it: a string as itself, a missing
// or null value as empty, anything else as its JSON.
QString complaintParamText(const Json &params, const char *key)
{
    if (!params.is_object())
        return {};
    const auto it = params.find(key);
    if (it == params.end() || it->is_null())
        return {};
    return it->is_string() ? QString::fromStdString(it->get<std::string>()) : json::dumpString(*it);
}

QString complaintLocalTime(const QDateTime &time)
{
    return time.toLocalTime().toString(QStringLiteral("yyyy.MM.dd HH:mm"));
}

} // namespace

int _compareEvidenceLabel(const QString &a, const QString &b)
{
    return compareLabelKeys(complaintLabelNumber(a), a, complaintLabelNumber(b), b);
}

// Drops repeats before sorting: "E10", "E2", "E10" becomes "E2", "E10", where a plain text sort
// would put "E10" first.
QStringList complaintChipLabels(const QStringList &labels)
{
    struct Keyed {
        qint64 number;
        QString label;
    };
    QList<Keyed> keyed;
    QSet<QString> seen;
    for (const QString &label : labels)
        if (!seen.contains(label)) {
            seen.insert(label);
            keyed.append({complaintLabelNumber(label), label});
        }
    std::stable_sort(keyed.begin(), keyed.end(), [](const Keyed &x, const Keyed &y) {
        return compareLabelKeys(x.number, x.label, y.number, y.label) < 0;
    });
    QStringList sorted;
    sorted.reserve(keyed.size());
    for (const Keyed &each : keyed)
        sorted.append(each.label);
    return sorted;
}

// "2024-03-05" becomes "2024.03.05", while "2024-03-05T20:00:00Z" becomes "2024.03.06" on a
// machine at UTC+9. The length test of ten keeps QDate from taking the day out of a full time
// before its zone is applied.
QString _formatOutputDate(const Json &value)
{
    if (value.is_null())
        return QStringLiteral("—");
    if (!value.is_string())
        return json::dumpString(value);
    const QString textValue = QString::fromStdString(value.get<std::string>());
    const QString trimmed = text::trim(textValue);
    if (trimmed.isEmpty())
        return QStringLiteral("—");
    // A bare day is that day; a time is the day it falls on here.
    const QDate date = trimmed.size() == 10 ? QDate::fromString(trimmed, Qt::ISODate) : QDate();
    if (date.isValid())
        return date.toString(QStringLiteral("yyyy.MM.dd"));
    const QDateTime time = QDateTime::fromString(trimmed, Qt::ISODateWithMs);
    if (time.isValid())
        return time.toLocalTime().date().toString(QStringLiteral("yyyy.MM.dd"));
    // Gives back the untrimmed text, so "2024-02-30", which is no real day, is shown as it came.
    return textValue;
}

QString complaintStudentLine(const OutputStudentDto &student)
{
    return student.className.value_or(QString()) + QStringLiteral(" ")
        + (student.number ? QString::number(*student.number) : QString()) + QStringLiteral("번 ") + student.name;
}

QString complaintPeriodLine(const Json &params)
{
    // A missing key and parameters that are no object both become a JSON null here, so empty
    // parameters read "— ~ —".
    const auto at = [&params](const char *key) {
        if (!params.is_object())
            return Json(nullptr);
        const auto it = params.find(key);
        return it == params.end() ? Json(nullptr) : *it;
    };
    return _formatOutputDate(at("from")) + QStringLiteral(" ~ ") + _formatOutputDate(at("to"));
}

QStringList complaintOriginalLines(const OutputOriginalDto &original)
{
    return {recordKindLabel(RecordKindWire::parse(original.kind)) + QStringLiteral(" · ")
                + complaintLocalTime(original.occurredAt),
            QStringLiteral("위변조 확인값(본문) ") + original.bodySha256,
            QStringLiteral("위변조 확인값(오디오) ") + original.audioSha256.value_or(QStringLiteral("없음")),
            QStringLiteral("수정 ") + QString::number(original.revisionCount) + QStringLiteral("회")};
}

QString complaintSourceLine(const std::optional<OutputProvenanceDto> &provenance)
{
    return QStringLiteral("프롬프트 v") + QString::number(provenance ? provenance->promptVersion : 0)
        + QStringLiteral(" · ") + (provenance ? complaintLocalTime(provenance->generatedAt) : QString());
}

// Takes the parameters unformatted, so a stored "2024-03-01" keeps its hyphens in the name. The
// whole name is sanitized once, after joining.
QString complaintPdfFileName(const OutputDto &output)
{
    return sanitizeFileName(QStringLiteral("민원경위자료_") + output.student.name + QStringLiteral("_")
                            + complaintParamText(output.params, "from") + QStringLiteral("_")
                            + complaintParamText(output.params, "to") + QStringLiteral(".pdf"));
}

// A window 800 high gives 610; 500 gives the lower bound 380 and 1000 the upper bound 700.
int complaintColumnHeight(int windowHeight)
{
    return std::clamp(windowHeight - 190, 380, 700);
}

// A window 800 high gives 480, 500 is raised to 340 and 1000 is cut to 560.
int sentenceEditorMaxHeight(int windowHeight)
{
    return std::clamp(int(windowHeight * 0.6), 340, 560);
}

// With starting ids a, b, added c, a and selected c, a the result is a, c: b is no longer chosen
// and the second a is skipped. A selected id found in neither list is left out.
QStringList sentenceEditChosenIds(const QStringList &startIds, const QStringList &added, const QStringList &selected)
{
    const QSet<QString> chosen(selected.cbegin(), selected.cend());
    QSet<QString> taken;
    QStringList ids;
    for (const QStringList *list : {&startIds, &added})
        for (const QString &id : *list)
            if (chosen.contains(id) && !taken.contains(id)) {
                taken.insert(id);
                ids.append(id);
            }
    return ids;
}

} // namespace norvash
