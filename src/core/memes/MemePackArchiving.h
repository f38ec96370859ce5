#pragma once

#include <QString>

#include <stdexcept>

// Why an archive could not be written or unpacked; what() says which entry or file and why.
class MemePackArchiveError : public std::runtime_error
{
public:
    explicit MemePackArchiveError(const QString& message) : std::runtime_error(message.toStdString()) {}
    QString message() const { return QString::fromStdString(what()); }
};

// Makes and unpacks the zip archives meme packs travel in. A pack comes from anyone, so unpacking must
// confine every entry to the target folder. Both calls block and may run on a worker thread.
class MemePackArchiving
{
public:
    virtual ~MemePackArchiving() = default;

    // Writes every regular file below `folder`, named relative to it, into a new zip at `zipPath`
    // (replacing it). Throws MemePackArchiveError.
    virtual void compress(const QString& folder, const QString& zipPath) const = 0;
    // Unpacks `zipPath` into the existing folder `folder`. Throws MemePackArchiveError; an archive with an
    // entry that is unsafe to unpack is refused before anything is written.
    virtual void extract(const QString& zipPath, const QString& folder) const = 0;
};
