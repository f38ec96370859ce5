#pragma once

// Which part of the companion's identity a settings change touched.
enum class SelfIdentityChange
{
    form,
    colorScheme,
    persona
};
