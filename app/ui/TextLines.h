#pragma once

#include <QStringList>

class QFont;
class QString;

namespace norvash {

// The text as it wraps at the width in the font, at most `maxLines` lines,
// the last one cut with an ellipsis when more would follow (for item
// delegates that paint a cell's text).
QStringList elidedTextLines(const QString &text, const QFont &font, int width, int maxLines);

} // namespace norvash
