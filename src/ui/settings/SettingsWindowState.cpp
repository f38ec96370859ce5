/*
 * Carries settings between the coordinator and the pages in both directions. Inward, hydrate
 * refreshes the coordinator and load fills the shared fields once; after that the constructor's
 * connection passes each differing snapshot to follow. Outward, a control's change sets the local
 * field and emits changed, so the pages can show it at once, and write then applies the same
 * change to the stored settings in a coroutine. Until m_hydrated is set the role, persona, mascot,
 * colour and excluded-app changes stay local, as the fields do not yet reflect what is stored.
 */
#include "settings/SettingsWindowState.h"

#include <QPointer>

#include "coordinator/AppCoordinator.h"
#include "models/Mascot.h"
#include "models/MascotColorScheme.h"
#include "storage/SettingsStore.h"

SettingsWindowState::SettingsWindowState(AppCoordinator* coordinator, QObject* parent)
    : QObject(parent), m_coordinator(coordinator)
{
    connect(&m_coordinator->state(), &CoordinatorState::settingsSnapshotChanged, this,
            [this](const AppSettings& snapshot) {
                // Equal snapshots are dropped, so a refresh that changed nothing does not reset a
                // choice shown ahead of its write. The copy is kept even before hydration, when
                // nothing is followed yet.
                const bool differs = !m_lastSnapshot || !(*m_lastSnapshot == snapshot);
                m_lastSnapshot = snapshot;
                if (differs && m_hydrated)
                    follow(snapshot);
            });
}

const AppSettings& SettingsWindowState::snapshot() const
{
    return m_coordinator->state().settingsSnapshot;
}

QString SettingsWindowState::userFacingMascotID(const QString& stored)
{
    return Mascots::rawValue(Mascots::userFacing(stored));
}

QString SettingsWindowState::shownColorSchemeID(const QString& stored, const QString& mascotID)
{
    return MascotColorScheme::forID(stored, Mascots::userFacing(mascotID)).id;
}

QStringList SettingsWindowState::parseExcludedApps(const QString& text)
{
    QStringList ids;
    for (const QString& line : text.split(QLatin1Char('\n'), Qt::SkipEmptyParts)) {
        // The line "  com.a " has 8 characters; start stops at 2 and end at 7, giving the five of
        // "com.a". On a line with a lone tab start reaches end at 1, so nothing is added.
        qsizetype start = 0;
        qsizetype end = line.size();
        const auto blank = [](QChar c) { return c == QLatin1Char(' ') || c == QLatin1Char('\t'); };
        while (start < end && blank(line.at(start)))
            ++start;
        while (end > start && blank(line.at(end - 1)))
            --end;
        if (end > start)
            ids.append(line.mid(start, end - start));
    }
    return ids;
}

QCoro::Task<void> SettingsWindowState::hydrate()
{
    if (m_hydrated || m_hydrating)
        co_return;
    m_hydrating = true;
    QPointer<SettingsWindowState> self(this);
    AppCoordinator* coordinator = m_coordinator;
    auto refreshing = coordinator->refresh(coordinator->context().now());
    co_await refreshing;
    if (!self)
        co_return;
    load(snapshot());
    m_lastSnapshot = snapshot();
    m_hydrating = false;
    m_hydrated = true;
    // load has already emitted changed, but with hydrated() still false; this second signal lets
    // listeners see it true.
    Q_EMIT changed();
}

void SettingsWindowState::load(const AppSettings& settings)
{
    roles = settings.roles;
    persona = settings.companionPersona;
    mascotID = userFacingMascotID(settings.mascot);
    // Needs the mascotID set just above, since a stored scheme is only shown if that mascot offers
    // it.
    colorSchemeID = shownColorSchemeID(settings.mascotColorScheme, mascotID);
    excludedText = settings.excludedBundleIDs.join(QLatin1Char('\n'));
    canvasBaseURL = settings.canvasBaseURL;
    appDataSources = settings.appDataSources;
    m_excludedTextEdited = false;
    m_canvasBaseURLEdited = false;
    const std::optional<QString> token =
        m_coordinator->settings().canvasAPIToken(m_coordinator->context().currentEnvironment());
    hasCanvasToken = token && !token->isEmpty();
    Q_EMIT changed();
}

void SettingsWindowState::follow(const AppSettings& settings)
{
    roles = settings.roles;
    persona = settings.companionPersona;
    mascotID = userFacingMascotID(settings.mascot);
    colorSchemeID = shownColorSchemeID(settings.mascotColorScheme, mascotID);
    appDataSources = settings.appDataSources;
    if (!m_excludedTextEdited)
        excludedText = settings.excludedBundleIDs.join(QLatin1Char('\n'));
    if (!m_canvasBaseURLEdited)
        canvasBaseURL = settings.canvasBaseURL;
    Q_EMIT changed();
}

void SettingsWindowState::write(std::function<void(AppSettings&)> change, std::function<void()> after)
{
    ++m_pendingWrites;
    // The coroutine takes everything as parameters because they live in its frame; captures would
    // die with the temporary lambda while the coroutine is suspended. The pointer to this object
    // is checked after the wait, as the window may be gone by then.
    [](QPointer<SettingsWindowState> self, AppCoordinator* coordinator, std::function<void(AppSettings&)> change,
       std::function<void()> after) -> QCoro::Task<void> {
        auto writing = coordinator->updateSettings(std::move(change));
        co_await writing;
        if (!self)
            co_return;
        --self->m_pendingWrites;
        if (after)
            after();
    }(QPointer<SettingsWindowState>(this), m_coordinator, std::move(change), std::move(after));
}

void SettingsWindowState::noteSelfChange(SelfIdentityChange change, const QString& oldName, const QString& newName)
{
    m_coordinator->noteSelfChange(change, oldName, newName);
}

void SettingsWindowState::setRole(AssistantRole role, bool on)
{
    if (on)
        roles.insert(role);
    else
        roles.erase(role);
    Q_EMIT changed();
    if (!m_hydrated)
        return;
    // Changes this one role in the stored set instead of storing the local set, so roles changed
    // elsewhere meanwhile survive.
    write([role, on](AppSettings& settings) {
        if (on)
            settings.roles.insert(role);
        else
            settings.roles.erase(role);
    });
}

void SettingsWindowState::choosePersona(CompanionPersona chosen)
{
    const CompanionPersona old = persona;
    persona = chosen;
    Q_EMIT changed();
    if (!m_hydrated || chosen == snapshot().companionPersona)
        return;
    write([chosen](AppSettings& settings) { settings.companionPersona = chosen; },
          [this, old, chosen] {
              // old is what the window showed, not what was stored: picking the shown persona
              // again while the snapshot lags writes but notes nothing.
              if (old != chosen)
                  noteSelfChange(SelfIdentityChange::persona, CompanionPersonas::displayName(old),
                                 CompanionPersonas::displayName(chosen));
          });
}

void SettingsWindowState::chooseMascot(const QString& chosenID)
{
    const QString old = mascotID;
    mascotID = chosenID;
    // Compared in the shown form: if the stored id merely displays as the chosen mascot, nothing
    // is written and the colour scheme stays.
    if (!m_hydrated || chosenID == userFacingMascotID(snapshot().mascot)) {
        Q_EMIT changed();
        return;
    }
    const Mascot chosen = Mascots::userFacing(chosenID);
    colorSchemeID = MascotColorScheme::schemes(chosen).constFirst().id;
    Q_EMIT changed();
    // The mascot and its first scheme in one write, so no snapshot ever pairs the new mascot with the old colours.
    const QString scheme = colorSchemeID;
    write(
        [chosenID, scheme](AppSettings& settings) {
            settings.mascot = chosenID;
            settings.mascotColorScheme = scheme;
        },
        [this, old, chosen] {
            const QString oldForm = userFacingMascotID(old);
            const QString newForm = Mascots::rawValue(chosen);
            if (oldForm != newForm)
                noteSelfChange(SelfIdentityChange::form, oldForm, newForm);
        });
}

void SettingsWindowState::chooseColorScheme(const QString& schemeID)
{
    colorSchemeID = schemeID;
    Q_EMIT changed();
    // Compared with the raw stored id, so picking the scheme shown in place of one the mascot
    // lacks still stores it.
    if (!m_hydrated || schemeID == snapshot().mascotColorScheme)
        return;
    write([schemeID](AppSettings& settings) { settings.mascotColorScheme = schemeID; });
}

void SettingsWindowState::editExcludedText(const QString& text)
{
    // Setting the same text is no edit: marking it would stop the text following later snapshots.
    // A real edit emits no signal either, as the caller already has the text.
    if (text == excludedText)
        return;
    excludedText = text;
    m_excludedTextEdited = true;
}

void SettingsWindowState::saveExcludedApps()
{
    // Before the state is loaded the text is not the stored list, and saving it would replace that list.
    if (!m_hydrated)
        return;
    const QStringList ids = parseExcludedApps(excludedText);
    // The text is saved: from the next snapshot on it follows the stored list again.
    m_excludedTextEdited = false;
    write([ids](AppSettings& settings) { settings.excludedBundleIDs = ids; });
}

void SettingsWindowState::editCanvasBaseURL(const QString& text)
{
    if (text == canvasBaseURL)
        return;
    canvasBaseURL = text;
    // While this is set follow leaves the address alone; only markCanvasBaseURLSaved or load
    // clears it.
    m_canvasBaseURLEdited = true;
}

void SettingsWindowState::setAppDataSource(const AppDataSource& source)
{
    for (AppDataSource& shown : appDataSources) {
        if (shown.id == source.id)
            shown = source;
    }
    Q_EMIT changed();
    // An id missing from the stored list changes nothing there, so a source removed elsewhere is
    // not brought back.
    write([source](AppSettings& settings) {
        for (AppDataSource& stored : settings.appDataSources) {
            if (stored.id == source.id)
                stored = source;
        }
    });
}

void SettingsWindowState::appendAppDataSource(const AppDataSource& source)
{
    appDataSources.append(source);
    Q_EMIT changed();
    write([source](AppSettings& settings) { settings.appDataSources.append(source); });
}

void SettingsWindowState::removeAppDataSource(const QUuid& id)
{
    appDataSources.removeIf([&id](const AppDataSource& source) { return source.id == id; });
    Q_EMIT changed();
    // id is captured by value because the write can outlast this call; the inner lambda runs
    // within it and may take a reference.
    write([id](AppSettings& settings) {
        settings.appDataSources.removeIf([&id](const AppDataSource& source) { return source.id == id; });
    });
}
