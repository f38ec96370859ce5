#pragma once

#include "memes/Meme.h"
#include "memes/MemeEmotion.h"

// The classifier's verdict on one exchange, handed to the buddy to show.
struct MemeReaction
{
    MemeEmotion emotion = MemeEmotion::amused;
    // 0...1.
    double confidence = 0;
    Meme meme;

    friend bool operator==(const MemeReaction&, const MemeReaction&) = default;
};
