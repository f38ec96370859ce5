#pragma once

#include <QString>

#include <stdexcept>

// Why a pack could not be made or read; what() is the readable description.
class MemeLibraryError : public std::runtime_error
{
public:
    enum class Kind
    {
        archiveFailed,
        invalidPack
    };

    // step: the name of the failed step; only "archive" is used.
    static MemeLibraryError archiveFailed(const QString& step);
    static MemeLibraryError invalidPack();

    Kind kind() const { return m_kind; }
    const QString& step() const { return m_step; }
    QString description() const { return QString::fromStdString(what()); }

    friend bool operator==(const MemeLibraryError& a, const MemeLibraryError& b)
    {
        return a.m_kind == b.m_kind && a.m_step == b.m_step;
    }

private:
    MemeLibraryError(Kind kind, QString step, const QString& description);

    Kind m_kind;
    QString m_step;
};

// A file-system failure while a pack is imported (the temporary folder cannot be made, the unpacked folder
// cannot be listed); what() is the system's text.
class MemeFileError : public std::runtime_error
{
public:
    explicit MemeFileError(const QString& message) : std::runtime_error(message.toStdString()) {}
    QString description() const { return QString::fromStdString(what()); }
};
