/*
 * Prints an approved hand-off summary by turning its JSON content into lines of text and laying
 * them out as the body of a single PDF record. Small helpers read the JSON: a missing member reads
 * as null, and null as an empty text or list, while a list section of another kind throws. The
 * export checks approval, loads the fonts and builds the text before it opens the print dialog, so
 * a failure in those steps stops it early.
 */
#include "services/GuidanceHandoffPdf.h"

#include "core/Clock.h"
#include "services/DocumentClock.h"
#include "core/Errors.h"
#include "core/Text.h"
#include "services/DocumentFileNames.h"
#include "services/PdfPrinting.h"
#include "services/pdf/PdfBuilder.h"
#include "services/pdf/PdfFontCache.h"

namespace norvash {

namespace {

// Separate from the log service's cache, so clearing one leaves the other filled.
PdfFontCache &handoffFontCache()
{
    static PdfFontCache cache;
    return cache;
}

// A member of an object, or null when the object lacks it.
const Json &member(const Json &object, const char *key)
{
    // Static because a reference to it is returned; a local would be gone by then.
    static const Json absent;
    if (!object.is_object())
        return absent;
    const auto found = object.find(key);
    return found == object.end() ? absent : *found;
}

// How a scalar reads in the summary: texts as they are, numbers and truth
// values as written in JSON, null as nothing.
QString textForm(const Json &value)
{
    if (value.is_null())
        return {};
    if (value.is_string())
        return json::toQString(value.get<std::string>());
    return json::dumpString(value);
}

// The elements of a list section; none when it is absent.
const Json &listOf(const Json &value)
{
    static const Json empty = Json::array();
    if (value.is_null())
        return empty;
    if (!value.is_array())
        throw TypeException(QStringLiteral("A hand-off section that should be a list is a ") +
                            QString::fromUtf8(value.type_name()) + QStringLiteral("."));
    return value;
}

QString eventLine(const Json &event)
{
    QStringList parts;
    // These four lead the line in this order. Only null or missing ones are left out, so an empty
    // text still takes its place between separators.
    for (const char *key : {"evidence_no", "date", "setting", "behavior"}) {
        const Json &value = member(event, key);
        if (!value.is_null())
            parts.append(textForm(value));
    }
    const std::pair<const char *, QString> notes[] = {
        {"antecedent", QStringLiteral("직전 상황: ")},
        {"consequence", QStringLiteral("뒤 결과: ")},
        {"teacher_response", QStringLiteral("교사 대응: ")},
    };
    // Notes are trimmed and dropped when blank, so no caption stands without text.
    for (const auto &[key, caption] : notes) {
        const QString note = text::trim(textForm(member(event, key)));
        if (!note.isEmpty())
            parts.append(caption + note);
    }
    const Json &impacts = member(event, "impacts");
    // Unlike the list sections, impacts of another kind are passed over without an error.
    if (impacts.is_array() && !impacts.empty()) {
        QStringList named;
        for (const Json &impact : impacts)
            named.append(textForm(impact));
        parts.append(QStringLiteral("영향: ") + named.join(QStringLiteral(", ")));
    }
    // Evidence number 2, setting 교실 and one impact 수업 give "2 · 교실 · 영향: 수업".
    return parts.join(QStringLiteral(" · "));
}

} // namespace

QCoro::Task<> GuidanceHandoffPdf::exportPdf(GuidanceHandoffDto handoff, QString studentName)
{
    if (!handoff.isExportable())
        throw StateException(QStringLiteral("승인된 인계 요약만 내보낼 수 있어요."));
    auto fill = handoffFontCache().fill();
    co_await fill;

    PdfRecordDto record;
    record.date = handoff.approvedAt ? handoff.approvedAt->toLocalTime() : documentClock().now().toLocalTime();
    record.body = bodyText(handoff.content);
    record.formatName = QStringLiteral("인계 요약");
    record.source = QStringLiteral("교사 승인");
    record.studentName = studentName;

    PdfExportDto exported;
    exported.title = QStringLiteral("인 계 요 약");
    exported.records = {std::move(record)};

    const QString name = QStringLiteral("인계요약_") + sanitizeFileName(studentName) + QStringLiteral(".pdf");
    // The fonts go into the layout by value: a cache cleared while the dialog
    // is open must not change what prints.
    PrintLayout layout = [exported = std::move(exported), regular = handoffFontCache().regular(),
                        bold = handoffFontCache().bold()](PdfPageFormat) -> QCoro::Task<QByteArray> {
        co_return PdfBuilder::build(exported, regular, bold);
    };
    auto print = documents::printPdfDocument(name, std::move(layout));
    co_await print;
}

QString GuidanceHandoffPdf::bodyText(const Json &content)
{
    QStringList lines;

    // Anything but an object becomes an empty one, and the period line is left out. A period that
    // has other members but no dates still prints 미입력 on both sides.
    const Json period = _map(member(content, "period"));
    if (!period.empty()) {
        // Both ends refer into the local period copy, so it must stay alive until the line is
        // built.
        const Json &from = member(period, "from_date");
        const Json &to = member(period, "to_date");
        lines.append(QStringLiteral("기간: ") + (from.is_null() ? QStringLiteral("미입력") : textForm(from)) +
                     QStringLiteral(" ~ ") + (to.is_null() ? QStringLiteral("미입력") : textForm(to)));
    }

    const QList<Json> events = _maps(member(content, "events"));
    if (!events.isEmpty()) {
        // The line break at the front of the caption gives the empty line once the lines are
        // joined.
        lines.append(QStringLiteral("\n확인한 일"));
        for (const Json &event : events)
            lines.append(eventLine(event));
    }

    _appendList(lines, QStringLiteral("해 본 지원"), member(content, "supports_tried"));

    const QList<Json> strengths = _maps(member(content, "strengths"));
    if (!strengths.isEmpty()) {
        lines.append(QStringLiteral("\n같은 기간 강점"));
        // Trimming the joined pair removes the space left over when the date or the content is
        // missing.
        for (const Json &strength : strengths)
            lines.append(QStringLiteral("• ") +
                         text::trim(textForm(member(strength, "date")) + QLatin1Char(' ') +
                                    textForm(member(strength, "content"))));
    }

    _appendList(lines, QStringLiteral("보호자 연락 날짜"), member(content, "guardian_contact_dates"));
    return lines.join(QLatin1Char('\n'));
}

void GuidanceHandoffPdf::_appendList(QStringList &lines, const QString &caption, const Json &value)
{
    QStringList items;
    for (const Json &element : listOf(value)) {
        QString item = text::trim(textForm(element));
        if (!item.isEmpty())
            items.append(std::move(item));
    }
    // Blank items are already dropped, so a list of nothing but blanks adds no caption either.
    if (items.isEmpty())
        return;
    lines.append(QStringLiteral("\n") + caption);
    for (const QString &item : std::as_const(items))
        lines.append(QStringLiteral("• ") + item);
}

QList<Json> GuidanceHandoffPdf::_maps(const Json &value)
{
    QList<Json> maps;
    for (const Json &element : listOf(value)) {
        // Elements of other kinds are skipped, whereas a section that is not a list throws.
        if (element.is_object())
            maps.append(element);
    }
    return maps;
}

Json GuidanceHandoffPdf::_map(const Json &value)
{
    return value.is_object() ? value : Json::object();
}

void GuidanceHandoffPdf::clearFontCacheForTests()
{
    handoffFontCache().clear();
}

} // namespace norvash
