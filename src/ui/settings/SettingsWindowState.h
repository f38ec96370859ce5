#pragma once

#include <QList>
#include <QObject>
#include <QString>
#include <QStringList>
#include <QUuid>

#include <functional>
#include <optional>
#include <set>

#include <QCoroTask>

#include "coordinator/SelfIdentityChange.h"
#include "models/AppDataSource.h"
#include "models/AppSettings.h"
#include "models/AssistantRole.h"
#include "models/CompanionPersona.h"

class AppCoordinator;

// The view state the settings pages share, kept for the life of the settings window. It is filled from the settings
// snapshot when the window first appears and follows every later snapshot, so a change made elsewhere (a setting
// confirmed in chat) shows here and is never written back over; only a text the user is still editing keeps the
// user's text until it is saved. Every control writes just the fields it changes, inside the settings store's
// update, and then refreshes the coordinator.
class SettingsWindowState : public QObject
{
    Q_OBJECT

public:
    explicit SettingsWindowState(AppCoordinator* coordinator, QObject* parent = nullptr);

    AppCoordinator* coordinator() const { return m_coordinator; }

    // Filled by `load`, then kept in step with the snapshot.
    std::set<AssistantRole> roles{AssistantRole::accountabilityPartner};
    CompanionPersona persona = CompanionPersona::classic;
    QString colorSchemeID = QStringLiteral("original");
    QString mascotID = QStringLiteral("mouse");
    QList<AppDataSource> appDataSources;
    // Edited texts: kept as typed until saved.
    QString excludedText;
    QString canvasBaseURL;
    // The window's own state, never read from the settings.
    QString canvasToken;
    bool canvasSyncing = false;
    QString canvasMessage;
    bool hasCanvasToken = false;
    bool cloudSyncBusy = false;
    QString cloudSyncMessage;

    bool hydrated() const { return m_hydrated; }
    // Once per window: refreshes the coordinator, loads the state and marks it hydrated. A second call while the
    // first runs, or after it, does nothing.
    QCoro::Task<void> hydrate();
    // Fills the state from the snapshot.
    void load(const AppSettings& snapshot);

    // The mascot id a stored value shows as: "axolotl" stays, anything else is the mouse.
    static QString userFacingMascotID(const QString& stored);
    // The scheme id shown for a stored scheme: the stored one when the mascot offers it, else its first scheme.
    static QString shownColorSchemeID(const QString& stored, const QString& mascotID);
    // Lines of bundle ids: blank lines dropped, spaces and tabs trimmed, order and duplicates kept.
    static QStringList parseExcludedApps(const QString& text);

    // The controls' changes.
    void setRole(AssistantRole role, bool on);
    void choosePersona(CompanionPersona persona);
    void chooseMascot(const QString& mascotID);
    void chooseColorScheme(const QString& schemeID);
    void editExcludedText(const QString& text);
    bool excludedTextEdited() const { return m_excludedTextEdited; }
    void saveExcludedApps();
    void editCanvasBaseURL(const QString& text);
    bool canvasBaseURLEdited() const { return m_canvasBaseURLEdited; }
    // The address is being saved: from the next snapshot on the field follows the stored address again.
    void markCanvasBaseURLSaved() { m_canvasBaseURLEdited = false; }
    // App data sources, one at a time, found by id.
    void setAppDataSource(const AppDataSource& source);
    void appendAppDataSource(const AppDataSource& source);
    void removeAppDataSource(const QUuid& id);

    // The one settings write: the change applied to the store's live settings and saved, then the refresh; `after`
    // runs once the refresh is done, while the window still exists. Returns at once.
    void write(std::function<void(AppSettings&)> change, std::function<void()> after = {});
    // Running writes (tests wait for none).
    int pendingWrites() const { return m_pendingWrites; }

Q_SIGNALS:
    void changed();

private:
    void follow(const AppSettings& snapshot);
    const AppSettings& snapshot() const;
    void noteSelfChange(SelfIdentityChange change, const QString& oldName, const QString& newName);

    AppCoordinator* m_coordinator;
    std::optional<AppSettings> m_lastSnapshot;
    bool m_hydrated = false;
    bool m_hydrating = false;
    bool m_excludedTextEdited = false;
    bool m_canvasBaseURLEdited = false;
    int m_pendingWrites = 0;
};
