/*
 * Builds both kinds of pack error through one private constructor, which gives the readable text
 * to runtime_error and keeps kind and step for comparison.
 */
#include "memes/MemeLibraryError.h"

MemeLibraryError::MemeLibraryError(Kind kind, QString step, const QString& description)
    : std::runtime_error(description.toStdString()), m_kind(kind), m_step(std::move(step))
{
}

MemeLibraryError MemeLibraryError::archiveFailed(const QString& step)
{
    // Step "archive" reads "the system archive step failed".
    return MemeLibraryError(Kind::archiveFailed, step, QStringLiteral("the system %1 step failed").arg(step));
}

MemeLibraryError MemeLibraryError::invalidPack()
{
    return MemeLibraryError(Kind::invalidPack, QString(), QStringLiteral("not a meme pack (no images found)"));
}
