#pragma once

#include <QString>

namespace norvash {

// Removes from an AI-written counselling draft the phrases in which the AI
// admits that a field is unknown ("장소(미상)", "시간: (미상)이며" and the like).
// Lines are split at "\n", each line into parts at ","; a part whose only
// content was such phrases disappears with its comma, one that still holds
// "(미상)" after the removal is dropped, and one that mentions "(시점 미상)"
// is kept whole. Surviving parts are joined with ", ", white space before
// ".", "!" and "?" goes, and blank lines are dropped. A comma between two
// ASCII digits belongs to a number ("1,000원") and does not split. Never fails.
QString omitUnknownFieldPhrases(const QString &text);

} // namespace norvash
