/*
 * Shares one heap flag between owner and watchers, so it can still be read after the owner is
 * gone.
 */
#include "util/Lifetime.h"

Lifetime::Lifetime() : m_alive(std::make_shared<bool>(true)) {}

Lifetime::~Lifetime()
{
    end();
}

void Lifetime::end()
{
    *m_alive = false;
}

LifetimeFlag::LifetimeFlag(Lifetime::Watch owner, bool& flag) : m_owner(std::move(owner)), m_flag(flag)
{
    m_flag = true;
}

LifetimeFlag::~LifetimeFlag()
{
    if (m_owner)
        m_flag = false;
}
