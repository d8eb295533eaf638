#pragma once

#include "core/Json.h"

#include <QDateTime>
#include <QString>

#include <optional>

namespace norvash {

// The user of a sign-in or sign-up answer.
struct AuthUser {
    QString id;
    bool passwordMustChange = false;

    // Reads the answer's "user" object; "email" and "display_name" must be
    // there as texts although they are not kept.
    static AuthUser fromJson(const Json &user);
};

// The signed-in teacher's profile, cached by the session as JSON.
struct MeProfile {
    QString email;
    QString displayName;
    std::optional<QString> schoolName;
    bool passwordMustChange = false;
    bool hasMobileDevice = false;

    static MeProfile fromJson(const Json &object);
    Json toJson() const;
    // The profile after the required password change succeeded.
    MeProfile copyWith() const;

    bool operator==(const MeProfile &) const = default;
};

// The answer of an account deletion: when the service purges the data.
struct AccountDeletionResult {
    QDateTime purgeAfter;

    static AccountDeletionResult fromJson(const Json &object);
};

} // namespace norvash
