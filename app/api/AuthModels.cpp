/*
 * Parses the account answers and turns the profile into JSON and back for the session's cache.
 * MeProfile's toJson writes the same keys its fromJson reads.
 */
#include "api/AuthModels.h"

#include "api/WireRead.h"

namespace norvash {

AuthUser AuthUser::fromJson(const Json &user)
{
    const Json &object = wire::object(user, "user");
    AuthUser result;
    result.id = wire::required<QString>(object, "id");
    wire::required<QString>(object, "email");
    wire::required<QString>(object, "display_name");
    // A flag that is not sent reads as false, so the password change has to be asked for
    // explicitly.
    result.passwordMustChange = wire::flag(object, "password_must_change");
    return result;
}

MeProfile MeProfile::fromJson(const Json &value)
{
    const Json &object = wire::object(value, "profile");
    MeProfile profile;
    profile.email = wire::required<QString>(object, "email");
    profile.displayName = wire::required<QString>(object, "display_name");
    profile.schoolName = wire::optional<QString>(object, "school_name");
    profile.passwordMustChange = wire::flag(object, "password_must_change");
    profile.hasMobileDevice = wire::flag(object, "has_mobile_device");
    return profile;
}

Json MeProfile::toJson() const
{
    // A missing school is written as null, which the optional read in fromJson turns back into
    // none.
    return Json{{"email", json::from(email)},
                {"display_name", json::from(displayName)},
                {"school_name", schoolName ? json::from(*schoolName) : Json(nullptr)},
                {"password_must_change", passwordMustChange},
                {"has_mobile_device", hasMobileDevice}};
}

// Takes no arguments: it clears passwordMustChange and copies everything else.
MeProfile MeProfile::copyWith() const
{
    MeProfile copy = *this;
    copy.passwordMustChange = false;
    return copy;
}

AccountDeletionResult AccountDeletionResult::fromJson(const Json &value)
{
    const Json &object = wire::object(value, "account deletion");
    // Required for a valid answer although only the purge time is returned.
    wire::requiredDateTime(object, "deleted_at");
    return AccountDeletionResult{wire::requiredDateTime(object, "purge_after")};
}

} // namespace norvash
