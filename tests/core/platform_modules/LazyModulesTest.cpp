#include <gtest/gtest.h>

#include <QDir>
#include <QProcess>
#include <QUuid>

#include <cmath>
#include <numbers>

#include "platform/LazyAudioEncoding.h"
#include "platform/LazyMemePackArchiver.h"
#include "platform/LazySecretStore.h"
#include "platform/PlatformModule.h"
#include "support/ScopedEnvironmentVariable.h"
#include "support/TempDir.h"
#include "util/Log.h"

namespace {

class LazyModules : public ::testing::Test
{
protected:
    static void SetUpTestSuite() { PlatformModule::addSearchDirectory(QStringLiteral(QUILLMERE_MODULE_BUILD_DIR)); }

    TempDir temp;
};

QStringList loadedModules()
{
    QStringList loaded;
    for (const char* name : {"meeting", "calendar", "memepacks", "secrets"}) {
        if (PlatformModule::isLoaded(QString::fromLatin1(name)))
            loaded.append(QString::fromLatin1(name));
    }
    return loaded;
}

QStringList with(QStringList modules, const QString& added)
{
    if (!modules.contains(added))
        modules.append(added);
    modules.sort();
    return modules;
}

// A session bus of the test's own, named to this process (Qt and GIO both connect to it on first use). With
// `startableSecretService` it lists a Secret Service it can start, a program that fails at once.
class PrivateSessionBus
{
public:
    PrivateSessionBus(const TempDir& temp, bool startableSecretService)
    {
        QDir().mkpath(temp.file("services"));
        if (startableSecretService)
            temp.write("services/org.freedesktop.secrets.service",
                       "[D-BUS Service]\nName=org.freedesktop.secrets\nExec=/bin/false\n");
        // The policy of Debian's own session bus.
        temp.write("bus.conf", "<busconfig><type>session</type><listen>unix:tmpdir=/tmp</listen><auth>EXTERNAL</auth>"
                               "<servicedir>" +
                                   temp.file("services").toUtf8() +
                                   "</servicedir><policy context=\"default\">"
                                   "<allow send_destination=\"*\" eavesdrop=\"true\"/><allow eavesdrop=\"true\"/>"
                                   "<allow own=\"*\"/></policy></busconfig>");
        m_daemon.start(QStringLiteral("dbus-daemon"),
                       {QStringLiteral("--nofork"), QStringLiteral("--print-address"),
                        QStringLiteral("--config-file=") + temp.file("bus.conf")});
        while (m_daemon.waitForReadyRead(10000) && !m_daemon.canReadLine()) {
        }
        const QByteArray address = m_daemon.readLine().trimmed();
        m_started = !address.isEmpty();
        if (m_started)
            m_address.set(address);
    }
    ~PrivateSessionBus()
    {
        m_daemon.kill();
        m_daemon.waitForFinished();
    }
    bool isRunning() const { return m_started; }

private:
    QProcess m_daemon;
    ScopedEnvironmentVariable m_address{"DBUS_SESSION_BUS_ADDRESS"};
    bool m_started = false;
};

} // namespace

// Each proxy loads its module on its first call and then works as the module's class does. The two share no module,
// so one's first use must not load the other's.
TEST_F(LazyModules, FirstCallLoadsTheModuleBehindTheInterface)
{
    LazyMemePackArchiver archiver;
    LazyAudioEncoding encoding;
    EXPECT_FALSE(PlatformModule::isLoaded(QStringLiteral("memepacks")));
    EXPECT_FALSE(PlatformModule::isLoaded(QStringLiteral("meeting")));

    temp.write("pack/a.txt", "alpha");
    archiver.compress(temp.file("pack"), temp.file("pack.zip"));
    EXPECT_TRUE(PlatformModule::isLoaded(QStringLiteral("memepacks")));
    EXPECT_FALSE(PlatformModule::isLoaded(QStringLiteral("meeting")));
    QDir().mkpath(temp.file("out"));
    archiver.extract(temp.file("pack.zip"), temp.file("out"));
    EXPECT_EQ(temp.read("out/a.txt"), "alpha");
    // The module's own errors reach the caller as the interface's error type.
    temp.write("bad.zip", "not a zip");
    EXPECT_THROW(archiver.extract(temp.file("bad.zip"), temp.file("out")), MemePackArchiveError);

    std::vector<float> tone(16000);
    for (size_t i = 0; i < tone.size(); ++i)
        tone[i] = float(0.4 * std::sin(2 * std::numbers::pi * 440 * double(i) / 16000));
    QByteArray m4a;
    ASSERT_EQ(encoding.encodeM4A(tone.data(), qsizetype(tone.size()), 16000, &m4a), 0);
    EXPECT_TRUE(PlatformModule::isLoaded(QStringLiteral("meeting")));
    EXPECT_EQ(m4a.mid(4, 4), "ftyp");
}

// The secret store is loaded on its first use too, with its own module alone, once a Secret Service may answer.
TEST_F(LazyModules, TheSecretStoreLoadsOnlyItsOwnModuleOnFirstUse)
{
    const PrivateSessionBus bus(temp, true);
    ASSERT_TRUE(bus.isRunning()) << "dbus-daemon did not start";
    LazySecretStore secrets;
    EXPECT_FALSE(PlatformModule::isLoaded(QStringLiteral("secrets")));

    // The service the bus starts fails at once: the read gives nothing.
    const QStringList before = loadedModules();
    const QString account = QStringLiteral("quillmere-test-") + QUuid::createUuid().toString(QUuid::WithoutBraces);
    EXPECT_EQ(secrets.read(QStringLiteral("app.tobbinbuddy"), account), std::nullopt);
    EXPECT_EQ(loadedModules(), with(before, QStringLiteral("secrets")));
}

// Where no Secret Service runs or can start, a read gives nothing without loading libsecret; a write still tries.
TEST_F(LazyModules, TheSecretStoreReadsWithoutItsModuleWhereNoSecretServiceCanAnswer)
{
    const PrivateSessionBus bus(temp, false);
    ASSERT_TRUE(bus.isRunning()) << "dbus-daemon did not start";
    LazySecretStore secrets;
    EXPECT_EQ(secrets.read(QStringLiteral("app.tobbinbuddy"), QStringLiteral("account")), std::nullopt);
    EXPECT_FALSE(PlatformModule::isLoaded(QStringLiteral("secrets")));

    secrets.remove(QStringLiteral("app.tobbinbuddy"), QStringLiteral("account"));
    EXPECT_TRUE(PlatformModule::isLoaded(QStringLiteral("secrets")));
    EXPECT_EQ(secrets.read(QStringLiteral("app.tobbinbuddy"), QStringLiteral("account")), std::nullopt);
}

// Without its module the secret store reads nothing and keeps nothing, as without a Secret Service; the missing
// module is logged once however often it is used.
TEST_F(LazyModules, MissingSecretsModuleFailsAsTheServiceWouldWithOneLogLine)
{
    LogCapture log;
    LazySecretStore secrets(QStringLiteral("no-such-secrets"));
    secrets.write(QStringLiteral("app.tobbinbuddy"), QStringLiteral("account"), "secret");
    EXPECT_EQ(secrets.read(QStringLiteral("app.tobbinbuddy"), QStringLiteral("account")), std::nullopt);
    secrets.remove(QStringLiteral("app.tobbinbuddy"), QStringLiteral("account"));
    EXPECT_EQ(log.lines().join('\n').toStdString(),
              "daror: module quillmere_no-such-secrets.so could not be loaded: not found");
}

TEST(PlatformModuleTest, MissingModuleGivesNoEntry)
{
    EXPECT_EQ(PlatformModule::resolve(QStringLiteral("no-such-part"), "anything"), nullptr);
    EXPECT_FALSE(PlatformModule::isLoaded(QStringLiteral("no-such-part")));
}
