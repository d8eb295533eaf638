/*
 * Carries out the clean-up's file operations on the real disk through std::filesystem. The free
 * functions use the error-code overloads and turn a failure into an Exception with the path and
 * the system's reason; real() and completed() hand them out as the struct's members. A caller that
 * replaces only some operations gets the rest from completed().
 */
#include "account/session/AccountCleanupFileSystem.h"

#include "core/Errors.h"

#include <filesystem>
#include <system_error>

namespace norvash {

namespace fs = std::filesystem;

namespace {

fs::path toPath(const QString &text)
{
    return fs::path(text.toStdU16String());
}

[[noreturn]] void fail(const char *what, const QString &path, const std::error_code &error)
{
    throw Exception(QString::fromLatin1(what) + u' ' + path + u": " + QString::fromLocal8Bit(error.message()));
}

AccountCleanupFileSystem::Kind realLookUp(const QString &path)
{
    std::error_code error;
    const fs::file_status status = fs::symlink_status(toPath(path), error);
    // Tested before the error code, since a missing path may set that too; the other way round an
    // absent file would throw instead of counting as missing.
    if (status.type() == fs::file_type::not_found)
        return AccountCleanupFileSystem::Kind::missing;
    if (error)
        fail("Cannot look up", path, error);
    return status.type() == fs::file_type::directory ? AccountCleanupFileSystem::Kind::directory
                                                     : AccountCleanupFileSystem::Kind::other;
}

void realRemoveEntry(const QString &path)
{
    std::error_code error;
    // A path that is already gone gives no error, so deleting it again does not fail here.
    fs::remove(toPath(path), error);
    if (error)
        fail("Cannot delete", path, error);
}

void realRemoveTree(const QString &path)
{
    std::error_code error;
    fs::remove_all(toPath(path), error);
    if (error)
        fail("Cannot delete the folder", path, error);
}

QList<AccountCleanupFileSystem::Entry> realListFolder(const QString &folder)
{
    std::error_code error;
    fs::directory_iterator it(toPath(folder), error);
    if (error)
        fail("Cannot list", folder, error);
    QList<AccountCleanupFileSystem::Entry> entries;
    // A failed increment makes the iterator equal to end, so the loop stops and the check below it
    // throws rather than returning a partial list.
    for (const fs::directory_iterator end{}; it != end; it.increment(error)) {
        // Kept apart from the listing's own error: an entry whose status cannot be read stays in
        // the list with isFile false.
        std::error_code statusError;
        const fs::file_status status = it->symlink_status(statusError);
        entries.append({QString::fromStdU16String(it->path().u16string()),
                        !statusError && status.type() == fs::file_type::regular});
    }
    if (error)
        fail("Cannot list", folder, error);
    return entries;
}

} // namespace

AccountCleanupFileSystem AccountCleanupFileSystem::real()
{
    return AccountCleanupFileSystem{realLookUp, realRemoveEntry, realRemoveTree, realListFolder};
}

AccountCleanupFileSystem AccountCleanupFileSystem::completed() const
{
    AccountCleanupFileSystem result = *this;
    if (!result.lookUp)
        result.lookUp = realLookUp;
    if (!result.removeEntry)
        result.removeEntry = realRemoveEntry;
    if (!result.removeTree)
        result.removeTree = realRemoveTree;
    if (!result.listFolder)
        result.listFolder = realListFolder;
    return result;
}

} // namespace norvash
