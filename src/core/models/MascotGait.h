#pragma once

#include <QList>

// The leg frame of a walk cycle.
enum class MascotGait
{
    idle,
    walkA,
    walkB,
    walkC
};

inline QList<MascotGait> allMascotGaits()
{
    return {MascotGait::idle, MascotGait::walkA, MascotGait::walkB, MascotGait::walkC};
}
