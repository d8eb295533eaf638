/*
 * Each helper copies the style it is called on, changes one field and returns the copy, so calls
 * chain and the base style stays unchanged.
 */
#include "services/pdf/PdfBlocks.h"

namespace norvash {

PdfTextStyle PdfTextStyle::withSize(qreal points) const
{
    PdfTextStyle style = *this;
    style.size = points;
    return style;
}

PdfTextStyle PdfTextStyle::withColor(const QColor &value) const
{
    PdfTextStyle style = *this;
    style.color = value;
    return style;
}

PdfTextStyle PdfTextStyle::asBold() const
{
    PdfTextStyle style = *this;
    style.bold = true;
    return style;
}

} // namespace norvash
