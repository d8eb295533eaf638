#pragma once

#include "core/Errors.h"

#include <QString>

namespace norvash {

// A folder or file of the program's own storage is not safely the user's: a
// link, something else than expected, another user's, or it could not be
// made or narrowed. The path is in the message and in a log line.
class PrivateFileException : public Exception {
public:
    using Exception::Exception;
};

// What the program keeps for an account (its database, managed copies, the
// attachment cache, markers) is for the computer user running it alone:
// folders 0700, files 0600, owned by the effective user. Links are never
// followed. On Windows the user's profile folders already keep other users
// out, so only the folders are made there.
namespace privatefiles {

// How an existing folder that others may enter is treated.
enum class OpenFolder {
    // Narrowed to the owner (folders the program has always owned).
    tighten,
    // Refused (a folder that other users could have prepared, such as a cache).
    refuse,
};

// Makes `path` an owner-only folder: missing folders on the way are created
// 0700; the folder itself, when it exists, must be a real folder of the
// effective user and is narrowed or refused as `existing` says.
void ensureFolder(const QString &path, OpenFolder existing = OpenFolder::tighten);

// Narrows `root` and every folder below it (links not followed) to 0700;
// throws when one belongs to another user or cannot be narrowed.
void tightenTree(const QString &root);

// Creates `path` as an empty 0600 file when nothing is there (never through a
// link), or narrows the effective user's existing file to 0600.
void ensureFile(const QString &path);

// Narrows a file the effective user just wrote to 0600.
void restrictFile(const QString &path);

// Whether `path` is a real folder (not a link) of the effective user.
bool ownsFolder(const QString &path);

} // namespace privatefiles
} // namespace norvash
