#pragma once

#include <QString>

#include <set>

#include "memes/MemeAnimation.h"
#include "memes/MemeEmotion.h"

// A validated manifest entry with its decoded image; only the library's validation makes one.
struct Meme
{
    // The entry's "file" exactly as written; unique within a loaded library.
    QString id;
    QString name;
    // Never empty.
    std::set<MemeEmotion> emotions;
    // Always greater than 0.
    double weight = 1;
    MemeAnimation animation;

    // Name and animation take no part.
    friend bool operator==(const Meme& a, const Meme& b)
    {
        return a.id == b.id && a.emotions == b.emotions && a.weight == b.weight;
    }
};
