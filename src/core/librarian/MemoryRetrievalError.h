#pragma once

#include <QString>
#include <QUuid>

#include <stdexcept>

// The failures of memory retrieval; what() is the readable description the model reads.
class MemoryRetrievalError : public std::runtime_error
{
public:
    enum class Kind
    {
        sectionNotFound,
        periodNotFound,
        noActiveSession
    };

    static MemoryRetrievalError sectionNotFound(const QString& path);
    static MemoryRetrievalError periodNotFound(const QUuid& id);
    static MemoryRetrievalError noActiveSession();

    Kind kind() const { return m_kind; }
    // The path or the upper-case id text; empty for noActiveSession.
    const QString& detail() const { return m_detail; }
    QString description() const { return QString::fromStdString(what()); }

    friend bool operator==(const MemoryRetrievalError& a, const MemoryRetrievalError& b)
    {
        return a.m_kind == b.m_kind && a.m_detail == b.m_detail;
    }

private:
    MemoryRetrievalError(Kind kind, QString detail, const QString& description);

    Kind m_kind;
    QString m_detail;
};
