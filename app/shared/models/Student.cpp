/*
 * Joins a student's name with the known parts, class label and number; a number of zero or less is
 * left out.
 */
#include "shared/models/Student.h"

#include <QStringList>

namespace norvash::mobile {

QString Student::label() const
{
    QStringList parts;
    if (!classLabel.isEmpty())
        parts.append(classLabel);
    if (number > 0)
        parts.append(QString::number(number) + u'번');
    if (parts.isEmpty())
        return name;
    return name + QStringLiteral(" · ") + parts.join(u' ');
}

} // namespace norvash::mobile
