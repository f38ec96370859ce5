#include "platform/ProcessSoundPlayer.h"

#include <QCoreApplication>
#include <QDir>
#include <QFileInfo>
#include <QProcess>

#include "platform/PlatformModule.h"
#include "util/Log.h"

namespace {

// Where the modules are: next to the program in the build tree, lib/quillmere when installed.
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
    release();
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
    // Its log lines go where the program's own go.
    process->setProcessChannelMode(QProcess::ForwardedChannels);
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
}
