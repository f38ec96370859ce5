#pragma once

#include <QByteArray>
#include <QFileDevice>
#include <QString>

// The data folder holds what the user says and what the companion remembers: only the user's own account may read
// it, whatever the umask. Every folder made in it is 0700 and every file written there 0600.
namespace PrivateFiles {

inline constexpr QFileDevice::Permissions fileMode = QFileDevice::ReadOwner | QFileDevice::WriteOwner;

// Makes the folder and each missing folder above it, every one 0700; folders already there keep their mode. False
// with `error` ("could not create <folder>: <cause>") when one cannot be made or the path is not a folder.
bool makeFolder(const QString& path, QString* error = nullptr);

// Replaces the file's content as AtomicFile does, readable and writable by the owner only.
bool write(const QString& path, const QByteArray& bytes, QString* error = nullptr);

// Makes the folder as makeFolder does and creates and removes a file in it: whether a store can be written there.
// A real write, since the mode bits do not tell (root passes them, a read-only mount overrides them). False with
// `cause` set to why not.
bool checkWritable(const QString& folder, QString* cause);

// Takes the access of other accounts away from the data folder, from the folders in it that this program makes, and
// from the files of ours in those (by name: a store, its archives, backups and set-aside copies). Links and entries of
// other owners or other names are left as they are. Gives how many entries were narrowed.
int tighten(const QString& dataDirectory);

} // namespace PrivateFiles
