#include <gtest/gtest.h>

#include <QDir>

#include <cmath>
#include <numbers>

#include "platform/LazyAudioEncoding.h"
#include "platform/LazyMemePackArchiver.h"
#include "platform/PlatformModule.h"
#include "support/TempDir.h"

namespace {

class LazyModules : public ::testing::Test
{
protected:
    static void SetUpTestSuite() { PlatformModule::addSearchDirectory(QStringLiteral(QUILLMERE_MODULE_BUILD_DIR)); }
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

    TempDir temp;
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

TEST(PlatformModuleTest, MissingModuleGivesNoEntry)
{
    EXPECT_EQ(PlatformModule::resolve(QStringLiteral("no-such-part"), "anything"), nullptr);
    EXPECT_FALSE(PlatformModule::isLoaded(QStringLiteral("no-such-part")));
}
