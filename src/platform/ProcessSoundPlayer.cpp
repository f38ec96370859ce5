#include "platform/ProcessSoundPlayer.h"

#include <QCoreApplication>
#include <QDir>
#include <QFileInfo>
#include <QProcess>

#include "platform/PlatformModule.h"
#include "util/Log.h"

namespace {

// Where the modules are: next to the program in the build tree, lib/quillmere when installed.
// Ends a helper at once and reaps it, so no process outlives the program or is destroyed while it runs.
void endNow(QProcess* process)
{
    if (process->state() == QProcess::NotRunning)
        return;
    process->kill();
    process->waitForFinished(2000);
}

QString locateProgram()
{
    for (const QString& directory : PlatformModule::searchDirectories()) {
        const QFileInfo candidate(QDir(directory).filePath(ProcessSoundPlayer::programName()));
        if (candidate.isFile() && candidate.isExecutable())
            return candidate.absoluteFilePath();
    }
    return {};
}

} // namespace

ProcessSoundPlayer::ProcessSoundPlayer(QString cacheDirectory, QString program)
    : m_cacheDirectory(std::move(cacheDirectory)), m_program(std::move(program))
{
    m_linger.setSingleShot(true);
    m_linger.setInterval(lingerMs);
    QObject::connect(&m_linger, &QTimer::timeout, [this] { release(); });
}

ProcessSoundPlayer::~ProcessSoundPlayer()
{
    m_linger.stop();
    if (m_process)
        endNow(m_process.get());
}

bool ProcessSoundPlayer::helperRunning() const
{
    return m_process && m_process->state() != QProcess::NotRunning;
}

bool ProcessSoundPlayer::start()
{
    if (m_program.isEmpty())
        m_program = locateProgram();
    if (m_program.isEmpty()) {
        if (!std::exchange(m_reportedMissing, true))
            Log::daror(QStringLiteral("the sound player %1 could not be found: the buddy's sounds are off")
                           .arg(programName()));
        return false;
    }
    auto process = std::make_unique<QProcess>();
    // Its lines come on its output and are logged here; anything else it prints goes where the program's own go.
    process->setProcessChannelMode(QProcess::ForwardedErrorChannel);
    QProcess* raw = process.get();
    auto said = std::make_shared<bool>(false);
    QObject::connect(raw, &QProcess::readyReadStandardOutput, raw, [raw, said, reports = m_reports] {
        while (raw->canReadLine()) {
            const QString line = QString::fromUtf8(raw->readLine()).trimmed();
            if (line.isEmpty())
                continue;
            *said = true;
            if (!reports->logged.contains(line)) {
                reports->logged.insert(line);
                Log::daror(line);
            }
        }
    });
    // A helper that had nothing to say found the sound server: a later loss is news again.
    QObject::connect(raw, &QProcess::finished, raw,
                     [said, reports = m_reports](int exitCode, QProcess::ExitStatus status) {
                         if (!*said && exitCode == 0 && status == QProcess::NormalExit)
                             reports->logged.clear();
                     });
    process->start(m_program, m_cacheDirectory.isEmpty() ? QStringList() : QStringList{m_cacheDirectory});
    if (!process->waitForStarted(5000)) {
        if (!std::exchange(m_reportedStartFailure, true))
            Log::daror(QStringLiteral("the sound player %1 did not start (%2): the buddy's sounds are off")
                           .arg(m_program, process->errorString()));
        return false;
    }
    m_process = std::move(process);
    return true;
}

void ProcessSoundPlayer::play(const QString& name)
{
    if (m_process && m_process->state() != QProcess::Running)
        m_process.reset();
    if (!m_process && !start())
        return;
    m_process->write(name.toUtf8() + '\n');
    m_linger.start();
}

void ProcessSoundPlayer::release()
{
    m_linger.stop();
    if (!m_process)
        return;
    // The helper ends by itself once what it plays has finished; until then the application owns it, and ending the
    // application ends it.
    QProcess* ending = m_process.release();
    ending->closeWriteChannel();
    if (ending->state() == QProcess::NotRunning) {
        delete ending;
        return;
    }
    ending->setParent(QCoreApplication::instance());
    QObject::connect(ending, &QProcess::finished, ending, &QObject::deleteLater);
    // Quitting ends it rather than leaving the application to destroy it while it runs.
    QObject::connect(QCoreApplication::instance(), &QCoreApplication::aboutToQuit, ending,
                     [ending] { endNow(ending); });
}
