/*
 * Follows a growing reply and cuts the preview at a control block that has not closed yet. Each
 * append looks for openers and closings only around the new text and keeps the findings per
 * opener, so the pieces must arrive in order and reset must come before another reply.
 */
#include "chat/StreamingPreview.h"

namespace {

const QString& openerText(size_t index)
{
    static const QString openers[] = {QStringLiteral("```daror-actions"), QStringLiteral("```daror-tools"),
                                      QStringLiteral("```json")};
    return openers[index];
}

// The newline is part of the marker: backticks in the middle of a line do not close a block.
const QString kClosing = QStringLiteral("\n```");

} // namespace

void StreamingPreview::reset()
{
    m_text.clear();
    m_cutPreview.clear();
    m_openers = {};
    m_cutAt = -1;
}

bool StreamingPreview::append(const QString& piece)
{
    const qsizetype oldSize = m_text.size();
    m_text += piece;
    for (size_t i = 0; i < m_openers.size(); ++i) {
        Opener& o = m_openers[i];
        const QString& opener = openerText(i);
        // Only the new text, with enough overlap to catch a marker split across pieces, can hold a later opener.
        const qsizetype from = std::max<qsizetype>(0, oldSize - opener.size() + 1);
        qsizetype at = -1;
        // Runs on to the last occurrence, because only the latest block of each opener is tracked.
        for (qsizetype pos = m_text.indexOf(opener, from); pos >= 0; pos = m_text.indexOf(opener, pos + 1))
            at = pos;
        if (at >= 0 && at != o.lastAt) {
            o.lastAt = at;
            o.finished = m_text.indexOf(kClosing, at) >= 0;
        } else if (o.lastAt >= 0 && !o.finished) {
            // The closing has 4 characters, so up to 3 may already be there: with an old size of
            // 50 the search starts at 47, but never before the opener.
            const qsizetype scanFrom = std::max(o.lastAt, oldSize - kClosing.size() + 1);
            o.finished = m_text.indexOf(kClosing, scanFrom) >= 0;
        }
    }
    qsizetype cut = -1;
    // Order in the opener table decides, not position in the text.
    for (const Opener& o : m_openers) {
        if (o.lastAt >= 0 && !o.finished) {
            cut = o.lastAt;
            break;
        }
    }
    if (cut >= 0) {
        // The part before an open block does not change while the block grows.
        if (cut == m_cutAt)
            return false;
        m_cutAt = cut;
        m_cutPreview = QStringView(m_text).first(cut).trimmed().toString();
        return true;
    }
    m_cutAt = -1;
    m_cutPreview.clear();
    return !piece.isEmpty() || oldSize == 0;
}
