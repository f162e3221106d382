// The private CUPS scheduler harness itself: its three printers deliver what
// the printing tests rely on, and stopping it leaves nothing running.
#include "private_cups.h"
#include "qt_test_app.h"

#include <QFile>
#include <QProcess>
#include <QProcessEnvironment>
#include <QRegularExpression>
#include <QTemporaryDir>

#include <cairo-pdf.h>
#include <cups/cups.h>
#include <cairo.h>
#include <gtest/gtest.h>

#include <cerrno>
#include <csignal>

namespace {
using namespace Qt::StringLiterals;

// A one-page PDF of the given size in points with a black frame.
QString writePdf(const QString& path, double widthPt, double heightPt)
{
    // One point is 1/72 inch, so the 288 x 432 used for labels is a 4 x 6 inch page. The temporary
    // byte array lives until the end of this statement, long enough for the call.
    cairo_surface_t* surface = cairo_pdf_surface_create(path.toUtf8().constData(), widthPt, heightPt);
    cairo_t* cr = cairo_create(surface);
    cairo_set_source_rgb(cr, 0, 0, 0);
    cairo_set_line_width(cr, 4);
    // The frame sits 10 points in from each edge; half of the 4-point line falls outside it, so 8
    // points of margin stay white.
    cairo_rectangle(cr, 10, 10, widthPt - 20, heightPt - 20);
    cairo_stroke(cr);
    cairo_show_page(cr);
    // The context holds a reference to the surface. Releasing both finishes the PDF, so the file
    // is complete before its path is returned.
    cairo_destroy(cr);
    cairo_surface_destroy(surface);
    return path;
}

// Tells whether a process has stopped running. A zombie counts as gone, because a parent that has
// not reaped its child yet would otherwise make a finished daemon look alive.
bool processGone(qint64 pid)
{
    // Signal 0 delivers nothing and just tests the pid. ESRCH means that no such process exists;
    // another error such as EPERM means that it does exist, so it is not gone.
    if (::kill(pid_t(pid), 0) != 0)
        return errno == ESRCH;
    // A zombie still answers kill(); it no longer runs.
    QFile stat(u"/proc/%1/stat"_s.arg(pid));
    // The process can end between kill() and this open, and its /proc entry then disappears with
    // it.
    if (!stat.open(QIODevice::ReadOnly))
        return true;
    const QByteArray text = stat.readAll();
    // The command name stands in parentheses and may contain spaces or parentheses itself, so the
    // last ')' is the reliable mark. In "42 (a) b) Z 1" the state letter is two characters after
    // it.
    const qsizetype close = text.lastIndexOf(')');
    return close > 0 && text.mid(close + 2, 1) == "Z";
}

// Googletest builds a new fixture for each test, so a test that deletes a printer or leaves jobs
// behind does so on a scheduler it started itself.
class PrivateCupsTest : public ::testing::Test {
protected:
    void SetUp() override { ASSERT_TRUE(cups.start()) << cups.error().toStdString(); }

    // Costs nothing in a passing test: an assertion evaluates its streamed message only when it
    // fails.
    std::string diagnostics() const
    {
        QString text = u"jobs:"_s;
        for (const PrivateCups::Job& job : cups.jobs())
            text += u" %1-%2 %3"_s.arg(job.printer).arg(job.id).arg(job.state);
        return (text + u"\nerror_log:\n"_s + cups.errorLog()).toStdString();
    }

    // Submits one job and follows it to the end. All listed jobs are checked, not just the new
    // one, so an earlier job that ended badly also fails here. A failed ASSERT leaves this helper,
    // not the calling test.
    void print(const QStringList& arguments, const QByteArray& input = {})
    {
        // Given no file name, lp prints its standard input; the raw queue test uses that to send
        // bytes that never were a file.
        const PrivateCups::ToolResult result = cups.run(u"lp"_s, arguments, input);
        // Exit code 0 from lp means that the job was accepted, not printed. Hence the wait for an
        // idle scheduler and the look at the job states.
        ASSERT_EQ(result.exitCode, 0) << result.err.toStdString();
        ASSERT_TRUE(cups.waitUntilIdle()) << diagnostics();
        for (const PrivateCups::Job& job : cups.jobs())
            EXPECT_EQ(job.state, u"completed"_s) << diagnostics();
    }

    PrivateCups cups;
    QTemporaryDir files;
};

TEST_F(PrivateCupsTest, RawQueueKeepsEveryJobByteForByteInOrder)
{
    // Holds all values from 0 to 255, so a text conversion, a cut at a NUL or a changed line
    // ending on the way would show.
    QByteArray everyByte;
    for (int i = 0; i < 256; ++i)
        everyByte.append(char(i));
    // The middle job is 256 * 64 = 16384 bytes. The first ends in a newline and the last does not,
    // so a newline added or stripped would be noticed.
    const QByteArray jobs[] = {"^XA^FO50,50^FDfirst^FS^XZ\n", everyByte.repeated(64), "^XA^XZ"};
    for (const QByteArray& job : jobs)
        print({u"-d"_s, u"ZPL_Raw"_s, u"-o"_s, u"raw"_s}, job);

    // Storing the jobs is waited for separately from the scheduler becoming idle.
    ASSERT_TRUE(cups.waitForRawJobs(3));
    const QStringList stored = cups.rawJobs();
    ASSERT_EQ(stored.size(), 3);
    for (int i = 0; i < 3; ++i) {
        // Pairs file i with job i, which works because print() finishes one job before it sends
        // the next and rawJobs() must list them in that order.
        QFile file(stored[i]);
        ASSERT_TRUE(file.open(QIODevice::ReadOnly));
        EXPECT_EQ(file.readAll(), jobs[i]) << stored[i].toStdString();
    }
}

TEST_F(PrivateCupsTest, LabelPrinterTurnsA4x6PdfIntoZplOf812By1218Dots)
{
    const QString pdf = writePdf(files.filePath(u"label.pdf"_s), 288, 432);
    print({u"-d"_s, u"Label_4x6"_s, pdf});

    const std::optional<QByteArray> zpl = cups.waitForOutput(u"Label_4x6.zpl"_s);
    ASSERT_TRUE(zpl) << diagnostics();
    // At 203 dots per inch, 4 inches are 812 dots and 6 inches are 1218.
    EXPECT_TRUE(zpl->contains("^PW812")) << zpl->left(200).toStdString();
    // ~DG<name>,<total bytes>,<bytes per row>: rows are the label height.
    const auto match = QRegularExpression(u"~DG[^,]*,(\\d+),(\\d+),"_s).match(QString::fromLatin1(zpl->left(200)));
    ASSERT_TRUE(match.hasMatch()) << zpl->left(200).toStdString();
    const int bytesPerRow = match.captured(2).toInt();
    // Also guards the division below.
    ASSERT_GT(bytesPerRow, 0);
    // The header gives total bytes and not rows: 124236 / 102 = 1218.
    EXPECT_EQ(match.captured(1).toInt() / bytesPerRow, 1218);
    // One dot is one bit and rows are padded to whole bytes: 812 dots need 101.5 bytes, so (812 +
    // 7) / 8 gives 102.
    EXPECT_EQ(bytesPerRow, (812 + 7) / 8);
}

TEST_F(PrivateCupsTest, OfficePrinterWritesPdfsOfTheChosenPaper)
{
    // The page is A4 in both cases. A Letter result can therefore come only from the media option,
    // not from the size of the document.
    const QString pdf = writePdf(files.filePath(u"page.pdf"_s), 595, 842);
    const struct {
        QString media;
        QString pageSize;
    } cases[] = {
        {u"A4"_s, u"595 x 842 pts"_s},
        {u"Letter"_s, u"612 x 792 pts"_s},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.media.toStdString());
        // Every job overwrites the output: start from none.
        QFile::remove(cups.outDir() + u"/Office.pdf"_s);
        print({u"-d"_s, u"Office"_s, u"-o"_s, u"media="_s + c.media, pdf});
        ASSERT_TRUE(cups.waitForOutput(u"Office.pdf"_s)) << diagnostics();
        // The output is a real PDF, so its page size is read back with an independent tool instead
        // of by searching the bytes.
        const PrivateCups::ToolResult info = cups.run(u"pdfinfo"_s, {cups.outDir() + u"/Office.pdf"_s});
        ASSERT_EQ(info.exitCode, 0) << info.err.toStdString();
        EXPECT_TRUE(info.out.contains(c.pageSize.toUtf8())) << info.out.toStdString();
    }
}

// What libcups of this process sees through the CUPS_SERVER the harness set.
TEST_F(PrivateCupsTest, LibcupsSeesThePrintersAndTheirPapers)
{
    // The sizes are a lower bound and the names a subset, so a printer may offer more than is
    // listed here.
    const struct {
        const char* printer;
        int minimumSizes;
        QStringList mustHave;
        QString defaultMedia;
    } cases[] = {
        {"Label_4x6", 64, {u"na_index-4x6_4x6in_borderless"_s, u"custom_2x1in_2x1in_borderless"_s},
         u"na_index-4x6_4x6in"_s},
        {"Office", 2, {u"iso_a4_210x297mm"_s, u"na_letter_8.5x11in"_s}, u"iso_a4_210x297mm"_s},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.printer);
        // The caller owns both this destination and the info copied below, and frees them once the
        // names are taken out.
        cups_dest_t* dest = cupsGetNamedDest(CUPS_HTTP_DEFAULT, c.printer, nullptr);
        ASSERT_NE(dest, nullptr) << cupsLastErrorString();
        cups_dinfo_t* info = cupsCopyDestInfo(CUPS_HTTP_DEFAULT, dest);
        ASSERT_NE(info, nullptr) << cupsLastErrorString();
        QStringList names;
        // The same flags value, 0, has to go to the count and to the lookup by index, so that both
        // refer to the same list.
        const int count = cupsGetDestMediaCount(CUPS_HTTP_DEFAULT, dest, info, 0);
        for (int i = 0; i < count; ++i) {
            cups_size_t size{};
            if (cupsGetDestMediaByIndex(CUPS_HTTP_DEFAULT, dest, info, i, 0, &size))
                names << QString::fromUtf8(size.media);
        }
        // The printer's own default; cupsGetDestMediaDefault would ignore it
        // (it falls back to Letter, or the first size).
        ipp_attribute_t* fallback = cupsFindDestDefault(CUPS_HTTP_DEFAULT, dest, info, "media");
        // The attribute belongs to info. The text is copied into a QString here, before info is
        // freed.
        const QString defaultMedia = QString::fromUtf8(fallback ? ippGetString(fallback, 0, nullptr) : "");
        cupsFreeDestInfo(info);
        cupsFreeDests(1, dest);

        EXPECT_GE(count, c.minimumSizes) << names.join(u' ').toStdString();
        for (const QString& name : c.mustHave)
            EXPECT_TRUE(names.contains(name)) << name.toStdString() << " not in " << names.join(u' ').toStdString();
        EXPECT_EQ(defaultMedia.toStdString(), c.defaultMedia.toStdString());
    }
}

TEST_F(PrivateCupsTest, DeletedPrinterIsGone)
{
    ASSERT_TRUE(cups.deletePrinter(u"Office"_s));
    EXPECT_NE(cups.run(u"lpstat"_s, {u"-p"_s, u"Office"_s}).exitCode, 0);
    // The other printer still answers, which shows that the failure above comes from the missing
    // queue and not from a dead scheduler.
    EXPECT_EQ(cups.run(u"lpstat"_s, {u"-p"_s, u"Label_4x6"_s}).exitCode, 0);
    // Deleting a queue that no longer exists reports failure.
    EXPECT_FALSE(cups.deletePrinter(u"Office"_s));
}

TEST(PrivateCupsLifecycle, StopEndsBothDaemonsAndRestoresTheEnvironment)
{
    // Read before start() changes it. An unset variable reads as an empty array, so the comparison
    // after stop() works whether or not it was set.
    const QByteArray before = qgetenv("CUPS_SERVER");
    PrivateCups cups;
    ASSERT_TRUE(cups.start()) << cups.error().toStdString();
    EXPECT_EQ(qgetenv("CUPS_SERVER"), cups.cupsServer().toUtf8());
    EXPECT_EQ(cups.run(u"lpstat"_s, {u"-r"_s}).out.trimmed(), "scheduler is running");
    // Both pids are taken while the daemons run, because they are needed after stop().
    const qint64 cupsd = cups.cupsdPid();
    const qint64 listener = cups.rawListenerPid();
    // A pid of 0 would make kill() address the test's own process group, so the checks below need
    // positive numbers.
    ASSERT_GT(cupsd, 0);
    ASSERT_GT(listener, 0);
    EXPECT_FALSE(processGone(cupsd));
    EXPECT_FALSE(processGone(listener));

    cups.stop();
    // There is no polling here: stop() must return only after both daemons have ended.
    EXPECT_TRUE(processGone(cupsd));
    EXPECT_TRUE(processGone(listener));
    EXPECT_EQ(qgetenv("CUPS_SERVER"), before);
    cups.stop(); // repeatable
}

TEST(PrivateCupsLifecycle, SchedulerStopsItselfWhenItsOwnerIsGone)
{
    // A plain sleep plays the owner, so that its death can be caused without ending the test
    // itself.
    QProcess owner;
    owner.start(u"sleep"_s, {u"300"_s});
    ASSERT_TRUE(owner.waitForStarted());
    QTemporaryDir state;
    QProcess harness;
    QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
    env.insert(u"PRIVATE_CUPS_RAW_LISTENER"_s, QStringLiteral(PRIVATE_CUPS_RAW_LISTENER));
    // The script is told which process to watch. The test starts it directly and never calls its
    // stop, so the scheduler has to end on its own.
    env.insert(u"PRIVATE_CUPS_OWNER_PID"_s, QString::number(owner.processId()));
    harness.setProcessEnvironment(env);
    harness.start(QStringLiteral(PRIVATE_CUPS_SCRIPT), {u"start"_s, state.path()});
    // The script must return after starting the scheduler, which runs on and leaves its pid in the
    // state folder.
    ASSERT_TRUE(harness.waitForFinished(60000));
    ASSERT_EQ(harness.exitCode(), 0) << harness.readAllStandardError().toStdString();
    QFile pidFile(state.path() + u"/cupsd.pid"_s);
    ASSERT_TRUE(pidFile.open(QIODevice::ReadOnly));
    const qint64 cupsd = pidFile.readAll().trimmed().toLongLong();
    // Also catches an unreadable pid: text that is no number parses as 0, kill(0, 0) succeeds,
    // /proc/0/stat does not exist, and processGone() answers true.
    ASSERT_FALSE(processGone(cupsd));

    owner.kill();
    // Reaps the killed child. Until then its pid would still exist as a zombie and answer kill().
    owner.waitForFinished();
    // The scheduler has to notice the loss by itself, so this polls for up to 15 seconds.
    EXPECT_TRUE(waitUntil([&] { return processGone(cupsd); }, 15000));
}

} // namespace
