#pragma once

#include <QList>
#include <QString>

#include <functional>

namespace norvash {

// The file operations of the deleted-account clean-up, as a seam: tests make
// single operations fail (Windows refuses to delete a database file that is
// still open, which Linux allows). Every member may throw; an empty member
// means the real file system.
struct AccountCleanupFileSystem {
    enum class Kind { missing, directory, other };
    struct Entry {
        QString path;
        // A plain file (not a link, not a folder).
        bool isFile = false;
    };

    // What is at the path, links not followed.
    std::function<Kind(const QString &path)> lookUp;
    // Deletes one file or link.
    std::function<void(const QString &path)> removeEntry;
    // Deletes a folder with everything in it; links inside are deleted, never followed.
    std::function<void(const QString &path)> removeTree;
    // The entries directly in a folder.
    std::function<QList<Entry>(const QString &folder)> listFolder;

    // The real file system, failures thrown as FileReadException with the
    // system's reason.
    static AccountCleanupFileSystem real();
    // This one with its empty members taken from real().
    AccountCleanupFileSystem completed() const;
};

} // namespace norvash
