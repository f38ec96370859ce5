#pragma once

#include <QString>

// The buddy's mood. The texts of notify and done belong to the pet window's label; the buddy shows only the case.
struct DarorState
{
    enum class Kind
    {
        notify,
        done,
        idle,
        working,
        surprised
    };

    Kind kind = Kind::idle;
    QString text;

    static DarorState notify(const QString& text) { return {Kind::notify, text}; }
    static DarorState done(const QString& text) { return {Kind::done, text}; }
    static DarorState idle() { return {Kind::idle, {}}; }
    static DarorState working() { return {Kind::working, {}}; }
    static DarorState surprised() { return {Kind::surprised, {}}; }

    bool is(Kind k) const { return kind == k; }

    friend bool operator==(const DarorState&, const DarorState&) = default;
};
