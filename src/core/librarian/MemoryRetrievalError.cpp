/*
 * Builds the three retrieval failures through named factories over one private constructor, so
 * that an error's kind, detail and readable text are set together and fit each other.
 */
#include "librarian/MemoryRetrievalError.h"

#include "util/Uuids.h"

MemoryRetrievalError::MemoryRetrievalError(Kind kind, QString detail, const QString& description)
    : std::runtime_error(description.toStdString()), m_kind(kind), m_detail(std::move(detail))
{
}

MemoryRetrievalError MemoryRetrievalError::sectionNotFound(const QString& path)
{
    return MemoryRetrievalError(Kind::sectionNotFound, path, QStringLiteral("No reference section at path: ") + path);
}

MemoryRetrievalError MemoryRetrievalError::periodNotFound(const QUuid& id)
{
    // One text serves as detail and in the message, so operator== and the model both see the id in
    // the same form.
    const QString text = Uuids::toText(id);
    return MemoryRetrievalError(Kind::periodNotFound, text, QStringLiteral("No period summary with id: ") + text);
}

MemoryRetrievalError MemoryRetrievalError::noActiveSession()
{
    return MemoryRetrievalError(Kind::noActiveSession, QString(), QStringLiteral("No active daily session"));
}
