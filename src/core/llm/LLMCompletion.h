#pragma once

#include <QString>

// A collected answer with the last token counts its stream reported (0 when none).
struct LLMCompletion
{
    QString text;
    qint64 promptTokens = 0;
    qint64 completionTokens = 0;

    friend bool operator==(const LLMCompletion&, const LLMCompletion&) = default;
};
