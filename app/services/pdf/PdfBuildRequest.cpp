/*
 * Packs a build request into a keyed map and turns such a map back into a finished PDF. toMap puts
 * the export in as Json beside the two fonts and the page size; buildPdfInIsolate checks those
 * five values, rebuilds the export from its Json and hands everything to PdfBuilder. Both ends
 * spell the keys out by hand, so a renamed key has to change in both.
 */
#include "services/pdf/PdfBuildRequest.h"

#include "core/Errors.h"
#include "data/StoredValues.h"
#include "services/pdf/PdfBuilder.h"

namespace norvash {

namespace {

// The type is tested before the value because QVariant would also convert a text such as "595" to
// a number. Zero, negative values and NaN fail the comparison.
bool positiveNumber(const QVariant &value)
{
    switch (value.typeId()) {
    case QMetaType::Double:
    case QMetaType::Float:
    case QMetaType::Int:
    case QMetaType::LongLong:
    case QMetaType::UInt:
    case QMetaType::ULongLong:
        return value.toDouble() > 0;
    default:
        return false;
    }
}

bool fontBytes(const QVariant &value)
{
    return value.typeId() == QMetaType::QByteArray && !value.toByteArray().isEmpty();
}

} // namespace

QVariantMap PdfBuildRequest::toMap() const
{
    return {
        {QStringLiteral("export"), QVariant::fromValue(exported.toJson())},
        {QStringLiteral("regular_font"), regularFont},
        {QStringLiteral("bold_font"), boldFont},
        {QStringLiteral("page_width"), pageWidth},
        {QStringLiteral("page_height"), pageHeight},
    };
}

QByteArray buildPdfInIsolate(const QVariantMap &request)
{
    try {
        const QVariant exported = request.value(QStringLiteral("export"));
        const QVariant regular = request.value(QStringLiteral("regular_font"));
        const QVariant bold = request.value(QStringLiteral("bold_font"));
        const QVariant width = request.value(QStringLiteral("page_width"));
        const QVariant height = request.value(QStringLiteral("page_height"));
        const bool exportIsMap = exported.metaType() == QMetaType::fromType<Json>() && exported.value<Json>().is_object();
        if (!exportIsMap || !fontBytes(regular) || !fontBytes(bold) || !positiveNumber(width) || !positiveNumber(height))
            throw FormatException(QStringLiteral("Invalid PDF build request."));
        const PdfExportDto dto = PdfExportDto::fromJson(exported.value<Json>());
        // Regular comes before bold here; both are plain byte arrays, so swapped arguments would
        // still compile.
        return PdfBuilder::build(dto, regular.toByteArray(), bold.toByteArray(), QSizeF(width.toDouble(), height.toDouble()));
    } catch (const FormatException &) {
        // Passed on untouched, so the refusal above and a date error from the export keep their
        // own text without the prefix added below.
        throw;
    } catch (const Exception &error) {
        throw FormatException(QStringLiteral("Invalid PDF build request: ") + error.message());
    } catch (const std::exception &error) {
        throw FormatException(QStringLiteral("Invalid PDF build request: ") + QString::fromUtf8(error.what()));
    }
}

} // namespace norvash
