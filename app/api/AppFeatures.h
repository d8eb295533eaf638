#pragma once

#include "core/Json.h"

#include <QString>

#include <array>

namespace norvash {

// The server's feature switches. Only the eight known names exist; a switch
// is on only when the catalogue sent the boolean true for it.
class AppFeatures {
public:
    static constexpr std::array<const char *, 8> knownNames{
        "record_no", "seal", "split", "export_mask", "encrypted_upload", "counsel_flow", "term_check", "weekly_nudge"};

    // Accepts any value; anything but an object leaves every switch off.
    static AppFeatures fromJson(const Json &value);
    // All eight names in their fixed order, each true or false.
    Json toJson() const;

    // False for names outside the known set.
    bool isOn(const QString &name) const;

    friend bool operator==(const AppFeatures &, const AppFeatures &) = default;

private:
    std::array<bool, knownNames.size()> m_on{};
};

} // namespace norvash
