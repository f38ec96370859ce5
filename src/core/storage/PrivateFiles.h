#pragma once

#include <QByteArray>
#include <QFileDevice>
#include <QString>
#include <QStringList>

#include <sys/types.h>

// The data folder holds what the user says and what the companion remembers: only the user's own account may read
// it, whatever the umask. Every folder made in it is 0700 and every file written there 0600.
namespace PrivateFiles {

inline constexpr QFileDevice::Permissions fileMode = QFileDevice::ReadOwner | QFileDevice::WriteOwner;

// Makes the folder and each missing folder above it, every one 0700; folders already there keep their mode. False
// with `error` ("could not create <folder>: <cause>") when one cannot be made or the path is not a folder. `made`
// gets the folders made, outermost first.
bool makeFolder(const QString& path, QString* error = nullptr, QStringList* made = nullptr);

// Takes away, innermost first, the folders makeFolder gave in `made` that are still empty.
void removeMadeFolders(const QStringList& made);

// Replaces the file's content as AtomicFile does, readable and writable by the owner only.
bool write(const QString& path, const QByteArray& bytes, QString* error = nullptr);

// Makes the folder as makeFolder does and writes and removes a file in it: whether a store can be written there.
// A real write, since the mode bits do not tell (root passes them, a read-only mount overrides them, a full disk
// still takes an empty file). False with `cause` set to why not, and the folders it made taken away again; otherwise
// `made` gets them as makeFolder gives them.
bool checkWritable(const QString& folder, QString* cause, QStringList* made = nullptr);

// Takes other accounts' access away from a regular file of ours that was made under the umask (a link is not
// followed). False when it cannot.
bool narrowFile(const QString& path);

// Takes the access of other accounts away from the data folder, from the folders in it that this program makes, and
// from the files of ours in those (by name: a store, its archives, backups and set-aside copies). Links and entries of
// other owners or other names are left as they are. Gives how many entries were narrowed.
int tighten(const QString& dataDirectory);

// The account's name, or "uid <n>" when it has none.
QString accountName(uid_t uid);

// Why this account cannot read the entry at `path` (or, for a folder, list and write in it), as "it belongs to root,
// mode 0600" or "it is this account's, mode 0200"; empty when it can, or when it cannot for a reason that is no
// permission (then a read says why). Root passes the mode bits; a mark (chattr) or a read-only mount do not count here.
QString whyNotAllowed(const QString& path);

// The first store ("*.json", not a temporary, backup or set-aside copy) in the data folder or in a folder this program
// makes there, or the first such folder, that this account cannot read, or cannot write in for a folder; empty when
// there is none, otherwise with whyNotAllowed() in `cause`. A store another account rewrote there (a start under sudo)
// is such an entry: it cannot be read, yet it is not corrupt.
QString findNotAllowed(const QString& dataDirectory, QString* cause);

} // namespace PrivateFiles
