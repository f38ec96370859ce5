#pragma once

#include <QSet>
#include <QString>
#include <QTimer>

#include <memory>

class QProcess;

// The buddy's sound effects, played by the helper program "quillmere-sounds" (libcanberra on the sound server), so
// that the buddy itself never maps the sound server's libraries and codecs. The helper starts with the first sound,
// plays each name written to its input, and ends once its input is closed a few seconds after the last sound and
// what it plays has finished. Where the helper cannot be found or started the sounds stay silent, with one log line,
// as the player does without a sound server. The helpers' own lines (no sound server, say) are logged here, each once
// until a helper ends having had nothing to say; a helper still running when the player goes is ended with it.
class ProcessSoundPlayer
{
public:
    static QString programName() { return QStringLiteral("quillmere-sounds"); }

    // cacheDirectory as for CanberraSoundPlayer; program empty: looked for where the modules are.
    explicit ProcessSoundPlayer(QString cacheDirectory = {}, QString program = {});
    ~ProcessSoundPlayer();
    ProcessSoundPlayer(const ProcessSoundPlayer&) = delete;
    ProcessSoundPlayer& operator=(const ProcessSoundPlayer&) = delete;

    // Hands the sound to the helper and returns at once.
    void play(const QString& name);

    // How long the helper waits for another sound before its input is closed.
    static constexpr int lingerMs = 5000;

    // Whether the helper that play() hands sounds to is running.
    bool helperRunning() const;

private:
    // The lines the helpers said, shared with the helpers that outlive a release.
    struct Reports
    {
        QSet<QString> logged;
    };

    bool start();
    void release();

    const QString m_cacheDirectory;
    QString m_program;
    std::unique_ptr<QProcess> m_process;
    std::shared_ptr<Reports> m_reports = std::make_shared<Reports>();
    QTimer m_linger;
    bool m_reportedMissing = false;
    bool m_reportedStartFailure = false;
};
