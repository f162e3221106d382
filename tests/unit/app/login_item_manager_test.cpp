/*
 * Tests the login item manager over two kinds of registration: a desktop entry in a temporary
 * autostart folder, and a scripted one held in memory. The manager reads the status when it is
 * built, again after each setEnabled() and on refresh(), and turns it into two flags, so the tests
 * change the disk or the script and then check when the flags follow. Written entries are decoded
 * with the helpers here, string escapes first and Exec quoting second, so that the quoting is
 * checked as a round trip.
 */
#include "login_item_manager.h"

#include "autostart_desktop_entry.h"
#include "qt_test_app.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QScopeGuard>
#include <QTemporaryDir>

#include <gtest/gtest.h>

#include <ostream>

using namespace Qt::StringLiterals;

namespace {

// Returns void because a failing ASSERT_TRUE leaves the function with a plain return.
void writeFile(const QString& path, const QByteArray& bytes)
{
    QFile file(path);
    ASSERT_TRUE(file.open(QIODevice::WriteOnly | QIODevice::Truncate)) << path.toStdString();
    file.write(bytes);
}

// A file that cannot be opened gives the same empty result as an empty file, so a caller that
// needs content has to check for it.
QByteArray readFile(const QString& path)
{
    QFile file(path);
    return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray();
}

// The value of `key` in the entry's main group, with the string escapes
// undone.
QString entryValue(const QByteArray& entry, const QByteArray& key)
{
    // The first matching line wins, which is the main group's as long as that group comes first in
    // the file.
    for (const QByteArray& line : entry.split('\n')) {
        // The equals sign is part of the match, so a longer key that begins with the same letters
        // is passed over.
        if (!line.startsWith(key + '='))
            continue;
        const QString raw = QString::fromUtf8(line.mid(key.size() + 1));
        QString value;
        for (qsizetype i = 0; i < raw.size(); ++i) {
            // A backslash at the very end has nothing to escape and is kept as it is.
            if (raw[i] == u'\\' && i + 1 < raw.size()) {
                const QChar next = raw[++i];
                // A character with no special meaning stands for itself, so a doubled backslash
                // becomes one. Exec values carry two layers: four backslashes in the file become
                // two here and one in execArguments().
                value += next == u's' ? u' ' : next == u'n' ? u'\n' : next == u't' ? u'\t' : next == u'r' ? u'\r' : next;
            } else {
                value += raw[i];
            }
        }
        return value;
    }
    return {};
}

// Splits an Exec value into arguments the way a desktop launcher does:
// double-quoted arguments with \" \` \$ \\ escapes, %% for a literal %.
QStringList execArguments(const QString& exec)
{
    QStringList arguments;
    QString current;
    // Kept apart from the text in current: a pair of quotes with nothing between them still counts
    // as an argument, while a run of spaces adds none.
    bool inArgument = false;
    bool quoted = false;
    for (qsizetype i = 0; i < exec.size(); ++i) {
        const QChar c = exec[i];
        if (quoted) {
            if (c == u'\\' && i + 1 < exec.size()) {
                current += exec[++i];
            } else if (c == u'"') {
                // A closing quote ends the quoting but not the argument, so "a"b reads as the
                // single argument ab.
                quoted = false;
            } else if (c == u'%' && i + 1 < exec.size() && exec[i + 1] == u'%') {
                current += u'%';
                // Steps over the second percent sign, so 100%% gives 100% and the pair is not read
                // twice.
                ++i;
            } else {
                current += c;
            }
        } else if (c == u' ') {
            if (inArgument)
                arguments.append(current);
            current.clear();
            inArgument = false;
        } else if (c == u'"') {
            quoted = true;
            inArgument = true;
        } else if (c == u'%' && i + 1 < exec.size() && exec[i + 1] == u'%') {
            current += u'%';
            inArgument = true;
            ++i;
        } else {
            current += c;
            inArgument = true;
        }
    }
    // The last argument has no space after it to close it, so it is added here.
    if (inArgument)
        arguments.append(current);
    return arguments;
}

// Gives a test a real program file and the path of an autostart folder. The folder and its parent
// are only named, not created, so a test decides what stands there before it builds a manager.
class AutostartTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        qtTestApp();
        // A fatal failure in SetUp makes GoogleTest skip the test body, so no test runs with a
        // missing folder.
        ASSERT_TRUE(dir.isValid());
        // A program path with every character the Exec quoting must handle.
        const QString programDir = dir.filePath(u"Apps/lu \"metra\" $HOME `x` back\\slash 100%"_s);
        ASSERT_TRUE(QDir().mkpath(programDir));
        executable = programDir + u"/lumetra"_s;
        writeFile(executable, "#!/bin/sh\n");
        // QFile creates files without an execute bit, so it is added here to make the script a
        // program.
        ASSERT_TRUE(QFile::setPermissions(executable, QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner));
        autostartDir = dir.filePath(u"config/autostart"_s);
    }

    // Each call builds a separate object, and what two of them share is the state on disk.
    std::unique_ptr<AutostartDesktopEntry> entry() const
    {
        return std::make_unique<AutostartDesktopEntry>(executable, autostartDir);
    }
    QString entryPath() const { return autostartDir + u"/lumetra.desktop"_s; }

    QTemporaryDir dir;
    QString executable;
    QString autostartDir;
};

struct StateCase {
    const char* name;
    std::optional<QByteArray> entry; // none: no entry file
    bool executableExists;
    AutostartStatus status;
};

// GoogleTest finds this by argument lookup and shows the case name instead of the raw bytes of the
// struct.
void PrintTo(const StateCase& c, std::ostream* os) { *os << c.name; }

// WithParamInterface adds the parameter alone. TestWithParam would bring in a second testing::Test
// base beside the fixture's.
class AutostartState : public AutostartTest, public testing::WithParamInterface<StateCase> {};

TEST_P(AutostartState, ReadFromTheEntryAndMappedToTheFlags)
{
    const StateCase& c = GetParam();
    if (c.entry) {
        // Without an entry the folder is not made either, so the noEntry case also covers a
        // missing autostart folder.
        ASSERT_TRUE(QDir().mkpath(autostartDir));
        writeFile(entryPath(), *c.entry);
    }
    if (!c.executableExists) {
        ASSERT_TRUE(QFile::remove(executable));
    }

    EXPECT_EQ(entry()->status(), c.status);
    LoginItemManager manager(entry());
    // The other statuses in the table, notRegistered and notFound, both come out as a flag that is
    // off.
    EXPECT_EQ(manager.isEnabled(), c.status == AutostartStatus::enabled);
    EXPECT_FALSE(manager.needsApproval()); // never asked for on Linux
}

// Ends in a line break so that the cases can append whole lines, which then belong to the main
// group until another header appears. Exec names a bare lumetra rather than the fixture's path,
// and the plain case still counts as enabled.
const QByteArray kEntry = "[Desktop Entry]\nType=Application\nName=Lumetra\nExec=lumetra --autostart\n";

// Either of two keys can turn an entry off, Hidden=true or the GNOME key set to false, but only
// from the main group. A missing program outranks the entry: the last case has a valid one and
// still reports notFound.
INSTANTIATE_TEST_SUITE_P(
    Cases, AutostartState,
    testing::Values(StateCase{"noEntry", std::nullopt, true, AutostartStatus::notRegistered},
                    StateCase{"plainEntry", kEntry, true, AutostartStatus::enabled},
                    StateCase{"hidden", kEntry + "Hidden=true\n", true, AutostartStatus::notRegistered},
                    StateCase{"hiddenFalse", kEntry + "Hidden=false\n", true, AutostartStatus::enabled},
                    StateCase{"gnomeDisabled", kEntry + "X-GNOME-Autostart-enabled=false\n", true,
                              AutostartStatus::notRegistered},
                    StateCase{"gnomeEnabled", kEntry + "X-GNOME-Autostart-enabled=true\n", true,
                              AutostartStatus::enabled},
                    StateCase{"hiddenInAnotherGroup", kEntry + "[Desktop Action x]\nHidden=true\n", true,
                              AutostartStatus::enabled},
                    StateCase{"executableMissing", std::nullopt, false, AutostartStatus::notFound},
                    StateCase{"executableMissingWithEntry", kEntry, false, AutostartStatus::notFound}),
    [](const testing::TestParamInfo<StateCase>& info) { return std::string(info.param.name); });

TEST_F(AutostartTest, RegisterWritesAnEntryThatStartsThisExecutableAtLogin)
{
    LoginItemManager manager(entry());
    ASSERT_FALSE(manager.isEnabled());

    // The autostart folder does not exist yet, so success here also means that registering created
    // it.
    const auto result = manager.setEnabled(true);
    EXPECT_TRUE(result.ok);
    EXPECT_FALSE(result.error);
    EXPECT_TRUE(manager.isEnabled());
    EXPECT_FALSE(manager.needsApproval());

    const QByteArray written = readFile(entryPath());
    ASSERT_FALSE(written.isEmpty());
    EXPECT_TRUE(written.startsWith("[Desktop Entry]\n"));
    EXPECT_TRUE(written.contains("\nType=Application\n"));
    // Comparing the whole list proves that the path stays one argument despite its spaces and
    // quotes, and that nothing follows the flag.
    EXPECT_EQ(execArguments(entryValue(written, "Exec")), (QStringList{executable, u"--autostart"_s}));
    // TryExec holds a plain path with string escapes and no Exec quoting, so entryValue() alone
    // must give the path back.
    EXPECT_EQ(entryValue(written, "TryExec"), executable);
}

TEST_F(AutostartTest, RegisterOverAnEntryTheUserDisabledEnablesIt)
{
    ASSERT_TRUE(QDir().mkpath(autostartDir));
    // The entry is already there but hidden, so registering has to do more than check that the
    // file exists.
    writeFile(entryPath(), kEntry + "Hidden=true\n");
    LoginItemManager manager(entry());
    ASSERT_FALSE(manager.isEnabled());
    EXPECT_TRUE(manager.setEnabled(true).ok);
    EXPECT_TRUE(manager.isEnabled());
}

TEST_F(AutostartTest, UnregisterRemovesTheEntry)
{
    LoginItemManager manager(entry());
    ASSERT_TRUE(manager.setEnabled(true).ok);
    const auto result = manager.setEnabled(false);
    EXPECT_TRUE(result.ok);
    EXPECT_FALSE(result.error);
    EXPECT_FALSE(manager.isEnabled());
    EXPECT_FALSE(QFileInfo::exists(entryPath()));
}

// Turning the item off is repeatable: with no entry, and not even a folder, there is nothing to
// remove and the call still succeeds.
TEST_F(AutostartTest, UnregisterWhenNotRegisteredSucceeds)
{
    LoginItemManager manager(entry());
    const auto result = manager.setEnabled(false);
    EXPECT_TRUE(result.ok);
    EXPECT_FALSE(manager.isEnabled());
    EXPECT_FALSE(manager.needsApproval());
}

// Registration failures: a clear text naming the place, flags re-read.
struct RegisterFailureCase {
    const char* name;
    enum class Setup { autostartIsFile, configIsFile, executableMissing } setup;
    const char* textStart;
};

void PrintTo(const RegisterFailureCase& c, std::ostream* os) { *os << c.name; }

class AutostartRegisterFailure : public AutostartTest, public testing::WithParamInterface<RegisterFailureCase> {};

TEST_P(AutostartRegisterFailure, ReportsWhy)
{
    const RegisterFailureCase& c = GetParam();
    QString named; // the path the text must name
    switch (c.setup) {
    case RegisterFailureCase::Setup::autostartIsFile:
        // Tests run as root, which no permission bits stop: a file where the
        // folder belongs is what makes it unwritable.
        ASSERT_TRUE(QDir().mkpath(dir.filePath(u"config"_s)));
        // The parent is a real folder here, and only the last part of the path is blocked.
        writeFile(autostartDir, "not a folder");
        named = autostartDir;
        break;
    case RegisterFailureCase::Setup::configIsFile:
        // Blocks one level higher, so the autostart folder cannot be made beneath it. The text
        // must still name the autostart folder, not its parent.
        writeFile(dir.filePath(u"config"_s), "not a folder");
        named = autostartDir;
        break;
    case RegisterFailureCase::Setup::executableMissing:
        ASSERT_TRUE(QFile::remove(executable));
        named = executable;
        break;
    }

    LoginItemManager manager(entry());
    int notifications = 0;
    // Connected after the manager is built, so the count covers only what setEnabled() sends.
    QObject::connect(&manager, &LoginItemManager::isEnabledChanged, [&] { ++notifications; });
    const auto result = manager.setEnabled(true);
    EXPECT_FALSE(result.ok);
    // Fatal, because the lines below dereference the error.
    ASSERT_TRUE(result.error);
    EXPECT_TRUE(result.error->startsWith(QString::fromUtf8(c.textStart))) << result.error->toStdString();
    EXPECT_TRUE(result.error->contains(named)) << result.error->toStdString();
    EXPECT_FALSE(manager.isEnabled());
    EXPECT_FALSE(manager.needsApproval());
    EXPECT_EQ(notifications, 1) << "flags are re-read after a failed attempt";
}

using Setup = RegisterFailureCase::Setup;

// The two folder cases share an opening that ends in a colon, with the detail after it. A missing
// program has a text of its own.
INSTANTIATE_TEST_SUITE_P(
    Cases, AutostartRegisterFailure,
    testing::Values(RegisterFailureCase{"autostartFolderIsAFile", Setup::autostartIsFile,
                                        "Couldn't turn on Open at Login: "},
                    RegisterFailureCase{"configFolderIsAFile", Setup::configIsFile, "Couldn't turn on Open at Login: "},
                    RegisterFailureCase{"executableMissing", Setup::executableMissing,
                                        "Couldn't find Lumetra's program file"}),
    [](const testing::TestParamInfo<RegisterFailureCase>& info) { return std::string(info.param.name); });

TEST_F(AutostartTest, UnregisterFailureReportsWhy)
{
    // A folder in the entry's place cannot be removed as a file.
    ASSERT_TRUE(QDir().mkpath(entryPath()));
    LoginItemManager manager(entry());
    const auto result = manager.setEnabled(false);
    EXPECT_FALSE(result.ok);
    ASSERT_TRUE(result.error);
    EXPECT_TRUE(result.error->startsWith(u"Couldn't turn off Open at Login: "_s)) << result.error->toStdString();
    // A folder at the entry's path does not count as an entry, so the flag is off although
    // something exists there.
    EXPECT_FALSE(manager.isEnabled());
}

TEST_F(AutostartTest, DefaultManagerUsesTheXdgConfigHome)
{
    const QByteArray previous = qgetenv("XDG_CONFIG_HOME");
    // The guard also runs when an ASSERT returns early, so later tests in this process do not
    // inherit the temporary folder. It captures by reference, so the saved value has to be
    // declared before it.
    const auto restore = qScopeGuard([&] { qputenv("XDG_CONFIG_HOME", previous); });
    qputenv("XDG_CONFIG_HOME", QFile::encodeName(dir.filePath(u"xdg"_s)));

    LoginItemManager manager;
    EXPECT_FALSE(manager.isEnabled());
    ASSERT_TRUE(manager.setEnabled(true).ok);
    EXPECT_TRUE(manager.isEnabled());
    const QByteArray written = readFile(dir.filePath(u"xdg/autostart/lumetra.desktop"_s));
    // Built without arguments, the manager registers the running program, which here is the test
    // binary itself.
    EXPECT_EQ(execArguments(entryValue(written, "Exec")),
              (QStringList{QCoreApplication::applicationFilePath(), u"--autostart"_s}));
    ASSERT_TRUE(manager.setEnabled(false).ok);
    EXPECT_FALSE(QFileInfo::exists(dir.filePath(u"xdg/autostart/lumetra.desktop"_s)));
}

TEST_F(AutostartTest, DefaultFolderFallsBackToTheHomeConfigFolder)
{
    const QByteArray previousConfig = qgetenv("XDG_CONFIG_HOME");
    const QByteArray previousHome = qgetenv("HOME");
    const auto restore = qScopeGuard([&] {
        qputenv("XDG_CONFIG_HOME", previousConfig);
        qputenv("HOME", previousHome);
    });
    // Both variables have to change: an XDG value would take precedence, and HOME must point into
    // the temporary folder to make the result predictable.
    qunsetenv("XDG_CONFIG_HOME");
    qputenv("HOME", QFile::encodeName(dir.path()));
    EXPECT_EQ(AutostartDesktopEntry::defaultDirectory(), dir.path() + u"/.config/autostart"_s);
}

// A registration facility that can ask for approval and fail without a
// description, as other systems' facilities do.
class ScriptedRegistration final : public AutostartRegistration {
public:
    AutostartStatus current = AutostartStatus::notRegistered;
    // Becomes the current status on the next attempt, in either direction and with or without an
    // error.
    AutostartStatus afterAttempt = AutostartStatus::notRegistered;
    std::optional<QString> error;
    int statusReads = 0;

    AutostartStatus status() const override
    {
        // status() is const in the interface, so the counter is reached through a cast. That is
        // well defined because the object itself is not created const.
        ++const_cast<ScriptedRegistration*>(this)->statusReads;
        return current;
    }
    std::optional<QString> registerItem() override { return attempt(); }
    std::optional<QString> unregisterItem() override { return attempt(); }

private:
    // The state moves even when an error is returned. This lets a case make the call's report and
    // the system's state disagree.
    std::optional<QString> attempt()
    {
        current = afterAttempt;
        return error;
    }
};

// The first three values after the name drive the script and the call, and the rest are what the
// manager must show. error is what the registration returns, reported is what the caller gets, and
// they differ when the description is empty.
struct ResultCase {
    const char* name;
    AutostartStatus afterAttempt;
    std::optional<QString> error;
    bool on;
    bool ok;
    std::optional<QString> reported;
    bool isEnabled;
    bool needsApproval;
};

void PrintTo(const ResultCase& c, std::ostream* os) { *os << c.name; }

class LoginItemResult : public testing::TestWithParam<ResultCase> {};

TEST_P(LoginItemResult, FlagsFollowTheSystemWhateverTheCallReported)
{
    const ResultCase& c = GetParam();
    auto registration = std::make_unique<ScriptedRegistration>();
    registration->afterAttempt = c.afterAttempt;
    registration->error = c.error;
    // Taken before ownership moves into the manager, and usable only while the manager keeps the
    // registration alive.
    ScriptedRegistration& scripted = *registration;
    LoginItemManager manager(std::move(registration));
    EXPECT_EQ(scripted.statusReads, 1) << "the status is read at creation";

    const auto result = manager.setEnabled(c.on);
    EXPECT_EQ(result.ok, c.ok);
    EXPECT_EQ(result.error, c.reported);
    EXPECT_EQ(manager.isEnabled(), c.isEnabled);
    EXPECT_EQ(manager.needsApproval(), c.needsApproval);
    // One read at creation and one after the attempt. The flags come from that second read and not
    // from the value passed to setEnabled().
    EXPECT_EQ(scripted.statusReads, 2);
}

// Replaces an empty error description, so that a failed call still gives the user something to
// read.
const QString kFallback = u"Couldn't update the Login Item. Open your desktop's autostart settings to manage it "
                          u"manually."_s;

// ok depends on the error alone. A request held for approval without an error is ok although the
// item is not enabled yet, and the same status with an error is not.
INSTANTIATE_TEST_SUITE_P(
    Cases, LoginItemResult,
    testing::Values(
        ResultCase{"enabled", AutostartStatus::enabled, std::nullopt, true, true, std::nullopt, true, false},
        ResultCase{"heldForApproval", AutostartStatus::requiresApproval, std::nullopt, true, true, std::nullopt,
                   false, true},
        ResultCase{"heldForApprovalWithError", AutostartStatus::requiresApproval, u"Operation not permitted"_s, true,
                   false, u"Operation not permitted"_s, false, true},
        ResultCase{"emptyDescription", AutostartStatus::notRegistered, u""_s, true, false, kFallback, false, false},
        ResultCase{"unregisterError", AutostartStatus::notRegistered, u"Not registered"_s, false, false,
                   u"Not registered"_s, false, false},
        ResultCase{"notFound", AutostartStatus::notFound, u""_s, true, false, kFallback, false, false}),
    [](const testing::TestParamInfo<ResultCase>& info) { return std::string(info.param.name); });

TEST(LoginItemRefresh, AssignsAndNotifiesBothFlagsEveryTime)
{
    auto registration = std::make_unique<ScriptedRegistration>();
    ScriptedRegistration& scripted = *registration;
    // Set before the manager is built, because its first read happens in the constructor.
    scripted.current = AutostartStatus::requiresApproval;
    LoginItemManager manager(std::move(registration));
    EXPECT_FALSE(manager.isEnabled());
    EXPECT_TRUE(manager.needsApproval());

    int enabledNotes = 0;
    int approvalNotes = 0;
    QObject::connect(&manager, &LoginItemManager::isEnabledChanged, [&] { ++enabledNotes; });
    QObject::connect(&manager, &LoginItemManager::needsApprovalChanged, [&] { ++approvalNotes; });
    manager.refresh(); // unchanged, still notified
    EXPECT_EQ(enabledNotes, 1);
    EXPECT_EQ(approvalNotes, 1);

    // Approved in the system's settings while the agent runs.
    scripted.current = AutostartStatus::enabled;
    // Changing the script sends no signal, so the manager learns of the approval only through this
    // call.
    manager.refresh();
    EXPECT_TRUE(manager.isEnabled());
    EXPECT_FALSE(manager.needsApproval());
    EXPECT_EQ(enabledNotes, 2);
    EXPECT_EQ(approvalNotes, 2);
}

} // namespace
