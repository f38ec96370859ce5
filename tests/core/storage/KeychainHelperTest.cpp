/*
 * Checks the keychain wrapper against an in-memory secret store, and the desktop secret store on
 * its own. The fixture gives each test a fresh store and a helper built on it, so a test can write
 * through the helper and then look at the raw bytes and item count underneath, or plant bytes and
 * read them back through the helper. The switch that disables the helper is static and therefore
 * shared by the tests in the process, so it has to be turned back on after each one.
 */
#include <gtest/gtest.h>

#include <memory>

#include <QUuid>

#include "platform/LibsecretSecretStore.h"
#include "storage/InMemorySecretStore.h"
#include "storage/KeychainHelper.h"

namespace {

class KeychainHelperTest : public ::testing::Test
{
protected:
    // Runs even when a fatal assertion ends a test early, so a helper left disabled can't spill
    // into the next test.
    void TearDown() override { KeychainHelper::setDisabled(false); }

    // Must stay above the helper: members are initialised in declaration order, and the helper's
    // initialiser reads this pointer.
    std::shared_ptr<InMemorySecretStore> store = std::make_shared<InMemorySecretStore>();
    KeychainHelper keychain{store};
};

TEST_F(KeychainHelperTest, WriteCreatesThenReplacesOneItemPerAccount)
{
    const QString account = KeychainHelper::canvasAPITokenAccount();
    EXPECT_EQ(keychain.read(account), std::nullopt);

    keychain.write(account, QStringLiteral("first"));
    keychain.write(account, QStringLiteral("zweitë ✓"));
    keychain.write(KeychainHelper::cloudAccessKeyAccount(), QStringLiteral("cloud"));

    EXPECT_EQ(keychain.read(account), QStringLiteral("zweitë ✓"));
    EXPECT_EQ(keychain.read(KeychainHelper::cloudAccessKeyAccount()), QStringLiteral("cloud"));
    EXPECT_EQ(store->itemCount(), 2);
    // Stored under the service with the plain UTF-8 bytes.
    EXPECT_EQ(store->read(QStringLiteral("app.tobbinbuddy"), account), QStringLiteral("zweitë ✓").toUtf8());

    keychain.remove(account);
    keychain.remove(account); // absent: nothing happens
    EXPECT_EQ(keychain.read(account), std::nullopt);
    EXPECT_EQ(keychain.read(KeychainHelper::cloudAccessKeyAccount()), QStringLiteral("cloud"));
}

TEST_F(KeychainHelperTest, BytesThatAreNotUtf8ReadAsNothing)
{
    const QString account = KeychainHelper::cloudAccessKeyAccount();
    // The first value ends in a byte that UTF-8 never uses, the second in a lead byte without its
    // continuation, and the third is an encoded surrogate, which UTF-8 forbids.
    for (const QByteArray& bad : {QByteArray("abc\xff"), QByteArray("abc\xc3"), QByteArray("\xed\xa0\x80")}) {
        store->write(KeychainHelper::serviceName(), account, bad);
        EXPECT_EQ(keychain.read(account), std::nullopt) << bad.toHex().constData();
    }
}

TEST_F(KeychainHelperTest, DisabledSwitchLeavesTheStoreUntouched)
{
    const QString account = KeychainHelper::canvasAPITokenAccount();
    keychain.write(account, QStringLiteral("kept"));
    KeychainHelper::setDisabled(true);

    EXPECT_EQ(keychain.read(account), std::nullopt);
    keychain.write(account, QStringLiteral("changed"));
    keychain.remove(account);
    // A new account shows that a disabled write doesn't create items either; the count of 1 at the
    // end would otherwise be 2.
    keychain.write(QStringLiteral("other"), QStringLiteral("x"));

    KeychainHelper::setDisabled(false);
    EXPECT_EQ(keychain.read(account), QStringLiteral("kept"));
    EXPECT_EQ(store->itemCount(), 1);
}

// Where no Secret Service answers (as in CI), the desktop store must give nothing quickly and never
// fall back to anything else. Only an account nobody uses is looked up, so a real keyring stays untouched.
TEST(LibsecretSecretStoreTest, AbsentItemReadsAsNothing)
{
    LibsecretSecretStore platform;
    const QString account = QStringLiteral("quillmere-test-") + QUuid::createUuid().toString(QUuid::WithoutBraces);
    EXPECT_EQ(platform.read(KeychainHelper::serviceName(), account), std::nullopt);
    platform.remove(KeychainHelper::serviceName(), account);
    EXPECT_EQ(platform.read(KeychainHelper::serviceName(), account), std::nullopt);
}

} // namespace
