/*
 * Tests how SecurityManager keeps the pairing token and judges bearer credentials, using a real
 * file in a temporary directory, a fake keychain, a manual clock and a captured system log. The
 * usual path stores a token, derives a grant from its hash and a nonce, trades the grant for a
 * pass, and then tries token and pass on the bearer checks. Counters record which changes are
 * signalled. Each make() stands for a new start of the agent, since construction is when the token
 * file is read and a keychain item may be migrated.
 */
#include "security_manager.h"

#include "connect_proof.h"
#include "system_log.h"

#include <QDir>
#include <QFile>
#include <QTemporaryDir>

#include <gtest/gtest.h>

#include <sys/stat.h>

#include <memory>

using namespace std::chrono_literals;
using namespace Qt::StringLiterals;

namespace {

const QString kService = u"com.quarvel.lumetra.pairing"_s;
const QString kAccount = u"default"_s;
const QString kToken = u"pairing-token-0123456789abcdef0123456789abcdef"_s;

// A keychain holding at most the one legacy item, recording every call.
class FakeKeychain final : public LegacyKeychain {
public:
    // Without an item a lookup answers with a default LookupResult. Tests can also set one
    // directly, to play an error status or a success without data.
    std::optional<LookupResult> item;
    int lookups = 0;
    int deletions = 0;

    // Status 0 together with data is the one combination that leads to a migration, provided the
    // data is usable text.
    void holdToken(const QByteArray& data) { item = LookupResult { 0, data }; }

    LookupResult lookupGenericPassword(const QString& service, const QString& account) override
    {
        ++lookups;
        // Non-fatal checks are needed here: gtest's ASSERT macros return without a value and would
        // not compile in a function that returns a result.
        EXPECT_EQ(service, kService);
        EXPECT_EQ(account, kAccount);
        return item.value_or(LookupResult {});
    }
    void deleteGenericPassword(const QString& service, const QString& account) override
    {
        ++deletions;
        EXPECT_EQ(service, kService);
        EXPECT_EQ(account, kAccount);
        // The item really goes away, so a test can check the outcome as well as the number of
        // calls.
        item.reset();
    }
};

// Holds everything a manager is given from outside. Managers live in the test bodies, so they are
// destroyed before the clock and the keychain they were built with.
class SecurityManagerTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        // A fatal failure in SetUp makes gtest skip the test body, so no test runs without a
        // usable directory.
        ASSERT_TRUE(dir.isValid());
        setSystemLogSink([this](const QString& line) { logLines.append(line); });
    }
    // The sink captures this fixture. It must be replaced before the fixture goes, or a later log
    // line would be appended to a destroyed list.
    void TearDown() override { setSystemLogSink({}); }

    QString tokenPath() const { return dir.filePath(u"pairing-token"_s); }

    // Builds a manager and counts its signals. The connections are made after construction, so a
    // token found or migrated by the constructor is not counted. The counters belong to the
    // fixture and add up over several managers, which is why tests set them to 0 just before the
    // step they examine.
    std::unique_ptr<SecurityManager> make(bool usesDefaultDirectory = true, const QString& dataDirectory = {})
    {
        auto manager = std::make_unique<SecurityManager>(dataDirectory.isEmpty() ? dir.path() : dataDirectory,
                                                         usesDefaultDirectory, keychain, clock);
        QObject::connect(manager.get(), &SecurityManager::hasTokenChanged, [this] { ++hasTokenSignals; });
        QObject::connect(manager.get(), &SecurityManager::pairingRejectedChanged,
                         [this] { ++rejectedSignals; });
        return manager;
    }

    // ASSERT macros require a void function, and a failure leaves only this helper, not the test
    // that called it.
    void writeTokenFile(const QByteArray& bytes)
    {
        QFile file(tokenPath());
        ASSERT_TRUE(file.open(QIODevice::WriteOnly | QIODevice::Truncate));
        ASSERT_EQ(file.write(bytes), bytes.size());
    }

    // An empty result can mean an empty file or one that could not be opened, so tests for a
    // missing file use QFile::exists instead.
    QByteArray tokenFileBytes() const
    {
        QFile file(tokenPath());
        return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray();
    }

    mode_t tokenFileMode() const
    {
        struct stat info {};
        // info starts zeroed, so a failed stat reports a mode of 0 besides the failed check.
        EXPECT_EQ(::stat(QFile::encodeName(tokenPath()).constData(), &info), 0);
        // The mask drops the file type but keeps the setuid, setgid and sticky bits, so comparing
        // with 0600 rules those out too.
        return info.st_mode & 07777;
    }

    // A pass obtained the way a browser does: nonce, grant from the token.
    QString connect(SecurityManager& manager, const QString& token = kToken)
    {
        // The grant is computed from the token argument, not from the manager, so it is accepted
        // only if the manager holds that same token. A granted connect also lifts a rejected
        // pairing; tests that need the rejection must set it after calling this.
        const QString nonce = ConnectProof::randomHex(32);
        const auto result = manager.issuePass(nonce, ConnectProof::grant(ConnectProof::tokenHash(token), nonce));
        EXPECT_TRUE(std::holds_alternative<QString>(result));
        // The failed check above does not stop the function, and std::get would throw on a
        // refusal, so a null string is returned in that case.
        return std::holds_alternative<QString>(result) ? std::get<QString>(result) : QString();
    }

    QTemporaryDir dir;
    ManualClock clock;
    FakeKeychain keychain;
    QStringList logLines;
    int hasTokenSignals = 0;
    int rejectedSignals = 0;
};

// --- storing and reading ---

TEST_F(SecurityManagerTest, StoreTokenTrimsWritesOwnerOnlyAndResetsState)
{
    // "inner space stays" has 17 characters and two spaces, so it would fail
    // PairingToken::isWellFormed. storeToken takes it all the same: it trims, but does not apply
    // the shape rule.
    const std::vector<std::pair<QString, QString>> cases = {
        { u"  "_s + kToken + u"\n"_s, kToken },
        { u"\t\r\n"_s + kToken + u"\u00a0\u2028\u3000"_s, kToken },
        { u"inner space stays"_s, u"inner space stays"_s },
        { u"t\u00f8ken \u2713"_s, u"t\u00f8ken \u2713"_s },
    };
    for (const auto& [input, stored] : cases) {
        SCOPED_TRACE(input.toStdString());
        // The previous row's file has to go before make(), which would read it and start with a
        // token.
        QFile::remove(tokenPath());
        auto manager = make();
        ASSERT_FALSE(manager->hasToken());
        manager->storeToken(kToken);
        const QString pass = connect(*manager);
        manager->setPairingRejected(true);
        hasTokenSignals = rejectedSignals = 0;

        manager->storeToken(input);
        EXPECT_EQ(tokenFileBytes(), stored.toUtf8());
        EXPECT_EQ(tokenFileMode(), mode_t(0600));
        EXPECT_EQ(manager->readToken(), stored);
        EXPECT_TRUE(manager->hasToken());
        EXPECT_FALSE(manager->pairingRejected());
        // In the first two rows the token stored is the one already held, and the pass is dropped
        // even then.
        EXPECT_FALSE(manager->validatePrintBearer(pass));
        EXPECT_EQ(hasTokenSignals, 0); // it was already true
        EXPECT_EQ(rejectedSignals, 1);
    }
    EXPECT_TRUE(logLines.isEmpty());
}

TEST_F(SecurityManagerTest, StoredFileIsOwnerOnlyWhateverTheUmaskOrOldMode)
{
    // With a umask of 0 the system removes no permission bits, so 0600 has to come from the code
    // that writes the file. The umask belongs to the whole process and is restored before the
    // checks, so that it does not leak into other tests.
    const mode_t oldUmask = ::umask(0);
    writeTokenFile("old");
    // In Qt's flags 0x7777 grants read, write and execute to owner, user, group and others. None
    // of that may carry over from the old file to the new one.
    ASSERT_TRUE(QFile::setPermissions(tokenPath(), QFileDevice::Permissions(0x7777)));
    auto manager = make();
    manager->storeToken(kToken);
    ::umask(oldUmask);
    EXPECT_EQ(tokenFileMode(), mode_t(0600));
    EXPECT_EQ(tokenFileBytes(), kToken.toUtf8());
    // No temporary file is left behind.
    EXPECT_EQ(QDir(dir.path()).entryList(QDir::Files | QDir::Hidden), QStringList { u"pairing-token"_s });
}

TEST_F(SecurityManagerTest, StoreTokenOfNothingChangesNothing)
{
    for (const QString& blank : { QString(), u" "_s, u"\n\t\r\n"_s, u"\u3000\u00a0\u2029"_s }) {
        auto manager = make();
        manager->storeToken(blank);
        EXPECT_FALSE(QFile::exists(tokenPath()));
        EXPECT_FALSE(manager->hasToken());

        manager->storeToken(kToken);
        manager->setPairingRejected(true);
        const QString pass = connect(*manager);
        hasTokenSignals = rejectedSignals = 0;
        // A blank input must not work like clearToken: file, token and pass all survive, and no
        // signal is sent.
        manager->storeToken(blank);
        EXPECT_EQ(tokenFileBytes(), kToken.toUtf8());
        EXPECT_TRUE(manager->hasToken());
        EXPECT_FALSE(manager->pairingRejected()); // cleared by the connect above
        EXPECT_TRUE(manager->validatePrintBearer(pass));
        EXPECT_EQ(hasTokenSignals + rejectedSignals, 0);
        // Lets the next round start without a token again.
        QFile::remove(tokenPath());
    }
    EXPECT_TRUE(logLines.isEmpty());
}

TEST_F(SecurityManagerTest, StoreTokenFailureIsLoggedAndFlagsStay)
{
    // The parent folder does not exist and storeToken does not create it, so the write fails.
    auto manager = make(false, dir.filePath(u"missing/folder"_s));
    manager->setPairingRejected(true);
    hasTokenSignals = rejectedSignals = 0;
    manager->storeToken(kToken);
    ASSERT_EQ(logLines.size(), 1);
    EXPECT_TRUE(logLines[0].startsWith(u"SecurityManager.storeToken failed: "_s)) << logLines[0].toStdString();
    // The line must be longer than its prefix, which means that some cause follows it, but the
    // token must not appear in it.
    EXPECT_GT(logLines[0].size(), QStringLiteral("SecurityManager.storeToken failed: ").size());
    EXPECT_FALSE(logLines[0].contains(kToken));
    EXPECT_FALSE(manager->hasToken());
    // A failed store leaves the earlier state whole: still no token, still rejected, no signals.
    EXPECT_TRUE(manager->pairingRejected());
    EXPECT_EQ(hasTokenSignals + rejectedSignals, 0);
}

TEST_F(SecurityManagerTest, ReadRule)
{
    struct Case {
        const char* name;
        QByteArray bytes;
        std::optional<QString> token;
    };
    // Malformed UTF-8 yields no token at all, not one with replacement characters. The literals
    // with bytes in front of "abc" are split because a, b and c are hex digits and would otherwise
    // be read as part of the escape.
    const std::vector<Case> cases = {
        { "plain", "abc", u"abc"_s },
        { "trimmed", " \t abc \r\n", u"abc"_s },
        { "unicode white space trimmed", "\xe3\x80\x80" "abc" "\xc2\xa0", u"abc"_s },
        { "utf-8", "t\xc3\xb8ken", u"t\u00f8ken"_s },
        { "empty", "", std::nullopt },
        { "white space only", " \n\t\r\n ", std::nullopt },
        { "invalid byte", "abc\xff", std::nullopt },
        { "truncated sequence at end", "abc\xc3", std::nullopt },
        { "encoded surrogate", "abc\xed\xa0\x80", std::nullopt },
        { "overlong", "abc\xc0\xaf", std::nullopt },
        // The file holds the token's bytes and nothing else: a leading
        // byte-order mark is part of it, not an encoding layer.
        { "byte-order mark kept", "\xef\xbb\xbf" "abc", u"\ufeffabc"_s },
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // The file has to be there before make(), since hasToken is settled at construction and
        // does not follow later changes to the file.
        writeTokenFile(c.bytes);
        auto manager = make();
        EXPECT_EQ(manager->readToken(), c.token);
        EXPECT_EQ(manager->hasToken(), c.token.has_value());
    }
}

TEST_F(SecurityManagerTest, MissingOrUnreadableFileIsNoToken)
{
    auto manager = make();
    EXPECT_EQ(manager->readToken(), std::nullopt);
    EXPECT_FALSE(manager->hasToken());
    // A directory under the token's name exists but cannot be read as a file, and this too must
    // count as having no token.
    ASSERT_TRUE(QDir(dir.path()).mkdir(u"pairing-token"_s));
    EXPECT_EQ(make()->readToken(), std::nullopt);
}

TEST_F(SecurityManagerTest, CredentialsAreCheckedAgainstTheHashInMemory)
{
    auto manager = make();
    manager->storeToken(kToken);
    const QString pass = connect(*manager);

    // Files changed behind the agent's back are not read per request: the
    // stored token stays the one that counts until it is stored or cleared.
    writeTokenFile("replaced-behind-the-agent");
    EXPECT_TRUE(manager->validateTokenBearer(kToken));
    EXPECT_FALSE(manager->validateTokenBearer(u"replaced-behind-the-agent"_s));
    ASSERT_TRUE(QFile::remove(tokenPath()));
    EXPECT_TRUE(manager->validateTokenBearer(kToken));
    EXPECT_TRUE(manager->validatePrintBearer(kToken));
    EXPECT_TRUE(manager->validatePrintBearer(pass));
    EXPECT_EQ(manager->tokenHash(), ConnectProof::tokenHash(kToken));

    // Storing and clearing replace the hash.
    const QString other = u"another-token-of-enough-length-0123456789"_s;
    manager->storeToken(other);
    EXPECT_TRUE(manager->validateTokenBearer(other));
    EXPECT_FALSE(manager->validateTokenBearer(kToken));
    manager->clearToken();
    EXPECT_FALSE(manager->validateTokenBearer(other));
    EXPECT_EQ(manager->tokenHash(), std::nullopt);
    // This grant is correct for the token just cleared. The answer is notPaired and not
    // grantMismatch because there is no longer a hash to compare it with.
    const auto refused = manager->issuePass(u"n"_s, ConnectProof::grant(ConnectProof::tokenHash(other), u"n"_s));
    ASSERT_TRUE(std::holds_alternative<PassRefusal>(refused));
    EXPECT_EQ(std::get<PassRefusal>(refused), PassRefusal::notPaired);

    // A new start reads the file once.
    writeTokenFile(kToken.toUtf8());
    EXPECT_TRUE(make()->validateTokenBearer(kToken));
}

TEST_F(SecurityManagerTest, ClearToken)
{
    // Without a file: flags and passes are reset all the same.
    auto manager = make();
    manager->setPairingRejected(true);
    hasTokenSignals = rejectedSignals = 0;
    manager->clearToken();
    EXPECT_FALSE(manager->hasToken());
    EXPECT_FALSE(manager->pairingRejected());
    // There was no token to begin with, so only the lifted rejection is signalled.
    EXPECT_EQ(hasTokenSignals, 0);
    EXPECT_EQ(rejectedSignals, 1);
    EXPECT_TRUE(logLines.isEmpty());

    manager->storeToken(kToken);
    const QString pass = connect(*manager);
    manager->setPairingRejected(true);
    hasTokenSignals = rejectedSignals = 0;
    manager->clearToken();
    EXPECT_FALSE(QFile::exists(tokenPath()));
    EXPECT_FALSE(manager->hasToken());
    EXPECT_FALSE(manager->pairingRejected());
    EXPECT_EQ(hasTokenSignals, 1);
    EXPECT_EQ(rejectedSignals, 1);

    // Passes are gone even if a token file reappears.
    writeTokenFile(kToken.toUtf8());
    manager->storeToken(kToken);
    // The same token is valid again, but a pass from before the clear does not come back with it.
    EXPECT_FALSE(manager->validatePrintBearer(pass));

    // Nothing to change: nobody is told.
    manager->clearToken();
    hasTokenSignals = rejectedSignals = 0;
    manager->clearToken();
    EXPECT_EQ(hasTokenSignals + rejectedSignals, 0);
}

TEST_F(SecurityManagerTest, ObserversAreToldOnlyOfRealChanges)
{
    auto manager = make();
    manager->storeToken(kToken);
    manager->storeToken(kToken + u"2"_s);
    // Replacing one token with another leaves hasToken true throughout, so two stores give a
    // single signal.
    EXPECT_EQ(hasTokenSignals, 1);
    manager->setPairingRejected(false);
    EXPECT_EQ(rejectedSignals, 0);
    manager->setPairingRejected(true);
    manager->setPairingRejected(true);
    EXPECT_EQ(rejectedSignals, 1);
    manager->setPairingRejected(false);
    EXPECT_EQ(rejectedSignals, 2);
}

// --- legacy keychain ---

TEST_F(SecurityManagerTest, MigratesTheKeychainTokenIntoTheFile)
{
    // The padding shows that migration trims like storeToken: only the bare token reaches the
    // file.
    keychain.holdToken((u"  "_s + kToken + u"\n"_s).toUtf8());
    auto manager = make();
    EXPECT_EQ(tokenFileBytes(), kToken.toUtf8());
    EXPECT_EQ(tokenFileMode(), mode_t(0600));
    EXPECT_TRUE(manager->hasToken());
    EXPECT_EQ(keychain.lookups, 1);
    EXPECT_EQ(keychain.deletions, 1);
    EXPECT_FALSE(keychain.item);

    // Done once: the next start finds the file.
    make();
    EXPECT_EQ(keychain.lookups, 1);
}

TEST_F(SecurityManagerTest, TokenFileWinsOverTheKeychain)
{
    writeTokenFile(kToken.toUtf8());
    // Differs from kToken, so that readToken reveals which of the two sources was used.
    keychain.holdToken("keychain-token-0123456789abcdef0123456789");
    auto manager = make();
    EXPECT_EQ(keychain.lookups, 0);
    EXPECT_EQ(keychain.deletions, 0);
    EXPECT_EQ(manager->readToken(), kToken);
    EXPECT_TRUE(keychain.item);
    manager->clearToken();
    // Clearing must remove the keychain item as well. With the file gone, the next start would
    // otherwise migrate the old token back in.
    EXPECT_EQ(keychain.deletions, 1);
    EXPECT_FALSE(keychain.item);
}

TEST_F(SecurityManagerTest, AnyTokenFileWinsEvenAnEmptyOne)
{
    // This content trims to nothing and gives no token, yet the mere presence of the file keeps
    // the keychain from being asked.
    writeTokenFile(" \n");
    keychain.holdToken(kToken.toUtf8());
    auto manager = make();
    EXPECT_EQ(keychain.lookups, 0);
    EXPECT_FALSE(manager->hasToken());
}

TEST_F(SecurityManagerTest, RedirectedDirectoryNeverTouchesTheKeychain)
{
    keychain.holdToken(kToken.toUtf8());
    // Passing false says that the directory is not the default one. Neither the start nor a later
    // store or clear may then reach the keychain, although an item is waiting there.
    auto manager = make(false);
    EXPECT_FALSE(manager->hasToken());
    EXPECT_FALSE(QFile::exists(tokenPath()));
    manager->storeToken(kToken);
    manager->clearToken();
    EXPECT_EQ(keychain.lookups, 0);
    EXPECT_EQ(keychain.deletions, 0);
}

TEST_F(SecurityManagerTest, KeychainItemsThatAreNotMigrated)
{
    struct Case {
        const char* name;
        LegacyKeychain::LookupResult item;
    };
    // Each row is looked up once and then left in the keychain. The row with an error status
    // carries a perfectly usable token, so it proves that the status alone prevents migration.
    const std::vector<Case> cases = {
        { "not found", { LegacyKeychain::itemNotFound, std::nullopt } },
        { "error status with data", { -25293, kToken.toUtf8() } },
        { "success without data", { 0, std::nullopt } },
        { "not UTF-8", { 0, QByteArray("tok\xff\xfe") } },
        { "white space only", { 0, QByteArray(" \n") } },
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // Assigning to the fixture's object sets its counters back to 0 for each row. The manager
        // of the previous row has already been destroyed at this point.
        keychain = FakeKeychain();
        keychain.item = c.item;
        auto manager = make();
        EXPECT_EQ(keychain.lookups, 1);
        EXPECT_EQ(keychain.deletions, 0);
        EXPECT_FALSE(QFile::exists(tokenPath()));
        EXPECT_FALSE(manager->hasToken());
    }
}

TEST_F(SecurityManagerTest, FailedMigrationKeepsTheItemForTheNextStart)
{
    keychain.holdToken(kToken.toUtf8());
    const QString missing = dir.filePath(u"not-yet"_s);
    // Passing true allows the lookup, while the absent folder makes writing the file fail. The
    // item may be deleted only after a successful write, or the sole copy of the token would be
    // lost.
    auto failed = make(true, missing);
    EXPECT_FALSE(failed->hasToken());
    EXPECT_EQ(keychain.deletions, 0);
    EXPECT_EQ(logLines.size(), 1);

    ASSERT_TRUE(QDir().mkpath(missing));
    // Constructed once the folder exists, this manager finds the untouched item and completes the
    // migration.
    auto retried = make(true, missing);
    EXPECT_TRUE(retried->hasToken());
    EXPECT_EQ(keychain.deletions, 1);
}

TEST(NoLegacyKeychainTest, FindsAndDeletesNothing)
{
    NoLegacyKeychain keychain;
    const auto result = keychain.lookupGenericPassword(kService, kAccount);
    // A non-zero status without data is what migration treats as nothing to migrate.
    EXPECT_NE(result.status, 0);
    EXPECT_FALSE(result.data);
    keychain.deleteGenericPassword(kService, kAccount);
}

// --- passes and bearer checks ---

TEST_F(SecurityManagerTest, IssuePassChecksTheGrant)
{
    auto manager = make();
    const QString nonce = ConnectProof::randomHex(32);
    const QString grant = ConnectProof::grant(ConnectProof::tokenHash(kToken), nonce);

    // Even a grant computed from the right token is refused as notPaired while no token is stored.
    auto result = manager->issuePass(nonce, grant);
    ASSERT_TRUE(std::holds_alternative<PassRefusal>(result));
    EXPECT_EQ(std::get<PassRefusal>(result), PassRefusal::notPaired);

    manager->storeToken(kToken);
    // Near misses on purpose: null, wrong case, one digit short, one digit too many, another
    // nonce, another token. The comparison has to be exact in every respect.
    for (const QString& wrong : { QString(), grant.toUpper(), grant.left(63), grant + u"0"_s,
                                  ConnectProof::grant(ConnectProof::tokenHash(kToken), nonce + u"x"_s),
                                  ConnectProof::grant(ConnectProof::tokenHash(u"other"_s), nonce) }) {
        result = manager->issuePass(nonce, wrong);
        ASSERT_TRUE(std::holds_alternative<PassRefusal>(result)) << wrong.toStdString();
        EXPECT_EQ(std::get<PassRefusal>(result), PassRefusal::grantMismatch);
    }

    // The same nonce still succeeds after the refusals above, so a refused attempt does not use it
    // up in the manager.
    result = manager->issuePass(nonce, grant);
    ASSERT_TRUE(std::holds_alternative<QString>(result));
    const QString pass = std::get<QString>(result);
    EXPECT_EQ(pass.size(), 64);
    EXPECT_NE(pass, kToken);
}

TEST_F(SecurityManagerTest, TokenIsAcceptedByBothChecksWithoutAnyPass)
{
    auto manager = make();
    manager->storeToken(kToken);
    EXPECT_TRUE(manager->validatePrintBearer(kToken));
    EXPECT_TRUE(manager->validateTokenBearer(kToken));
    // Bearers are compared as they arrive: the token followed by a space is refused here, although
    // storeToken would have trimmed that space.
    for (const std::optional<QString>& wrong :
         { std::optional<QString>(), std::optional<QString>(QString()), std::optional<QString>(kToken.toUpper()),
           std::optional<QString>(kToken.left(kToken.size() - 1)), std::optional<QString>(kToken + u" "_s) }) {
        EXPECT_FALSE(manager->validatePrintBearer(wrong));
        EXPECT_FALSE(manager->validateTokenBearer(wrong));
    }
}

TEST_F(SecurityManagerTest, PassIsForPrintingOnly)
{
    auto manager = make();
    manager->storeToken(kToken);
    const QString pass = connect(*manager);
    EXPECT_TRUE(manager->validatePrintBearer(pass));
    // The token opens both checks but a pass only the print check, so holding a pass does not give
    // the rights of the token.
    EXPECT_FALSE(manager->validateTokenBearer(pass));
}

TEST_F(SecurityManagerTest, PassExpiresOnTheMonotonicClock)
{
    auto manager = make();
    manager->storeToken(kToken);
    const QString pass = connect(*manager);
    // The manager takes the time from the clock it was built with, so moving the fixture's clock
    // is enough. As in BrowserPasses, the pass ends at exactly 3600 s.
    clock.advance(3600s - 1ns);
    EXPECT_TRUE(manager->validatePrintBearer(pass));
    clock.advance(1ns);
    EXPECT_FALSE(manager->validatePrintBearer(pass));
}

TEST_F(SecurityManagerTest, RejectedPairingBlocksEveryCredentialUntilAGrantedConnect)
{
    auto manager = make();
    manager->storeToken(kToken);
    const QString pass = connect(*manager);
    // The rejection deletes nothing. It overrides the checks while token and pass are still held,
    // and so the token works again below without being stored anew.
    manager->setPairingRejected(true);
    EXPECT_FALSE(manager->validatePrintBearer(kToken));
    EXPECT_FALSE(manager->validateTokenBearer(kToken));
    EXPECT_FALSE(manager->validatePrintBearer(pass));

    // A refused connect leaves the rejection in place.
    EXPECT_TRUE(std::holds_alternative<PassRefusal>(manager->issuePass(u"n"_s, u"bad"_s)));
    // Were the rejection lifted before the grant is checked, any bad connect would reopen access
    // for the stored token.
    EXPECT_TRUE(manager->pairingRejected());

    rejectedSignals = 0;
    const QString fresh = connect(*manager);
    EXPECT_FALSE(manager->pairingRejected());
    EXPECT_EQ(rejectedSignals, 1);
    EXPECT_TRUE(manager->validatePrintBearer(fresh));
    EXPECT_TRUE(manager->validateTokenBearer(kToken));
}

TEST_F(SecurityManagerTest, PassesAreEmptiedOnRequest)
{
    auto manager = make();
    manager->storeToken(kToken);
    const QString pass = connect(*manager);
    manager->clearPasses();
    EXPECT_FALSE(manager->validatePrintBearer(pass));
    // Only passes are dropped; the token itself keeps working and can be used to obtain new ones.
    EXPECT_TRUE(manager->validatePrintBearer(kToken));
}

TEST_F(SecurityManagerTest, ATokenFileWrittenAfterStartIsNotSeenUntilTheNextStart)
{
    auto manager = make();
    writeTokenFile(kToken.toUtf8());
    EXPECT_FALSE(manager->hasToken());
    EXPECT_FALSE(manager->validatePrintBearer(kToken));
    // The grant matches the token in the file, but the manager holds no hash because the file was
    // absent when it was built. The new manager below reads it and accepts the token.
    const auto refused = manager->issuePass(u"n"_s, ConnectProof::grant(ConnectProof::tokenHash(kToken), u"n"_s));
    EXPECT_TRUE(std::holds_alternative<PassRefusal>(refused));
    EXPECT_TRUE(make()->validatePrintBearer(kToken));
}

} // namespace
