/*
 * Compares contexts field by field, so a field added to the struct affects equality only once it
 * is listed here.
 */
#include "memory/TemporaryContext.h"

bool TemporaryContext::operator==(const TemporaryContext& other) const
{
    return id == other.id && text == other.text && source == other.source && createdAt == other.createdAt &&
           expiresAt == other.expiresAt && relatedApplication == other.relatedApplication &&
           suppressesInterventions == other.suppressesInterventions && confidence == other.confidence;
}
