#pragma once

#include <QString>

#include <array>

// The streaming preview of a reply that is still arriving: the accumulated text with an unfinished
// control block cut off, exactly as ActionParser::stripPartialFence gives it, but kept up to date token by
// token so a whole reply costs time linear in its length.
class StreamingPreview
{
public:
    void reset();
    // Appends a piece of the reply; returns whether the preview changed.
    bool append(const QString& piece);

    const QString& text() const { return m_text; }
    // Built on demand: the preview of a reply without an open block is the text itself, and handing out a
    // shared copy at every token would make the next append copy the whole reply.
    QString preview() const { return m_cutAt >= 0 ? m_cutPreview : m_text; }

private:
    struct Opener
    {
        qsizetype lastAt = -1;
        bool finished = false;
    };

    QString m_text;
    QString m_cutPreview;
    std::array<Opener, 3> m_openers{};
    qsizetype m_cutAt = -1;
};
