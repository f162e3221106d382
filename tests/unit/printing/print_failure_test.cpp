/*
 * Pins down the wording and the blame of print failures with one table: each row builds a failure
 * through its factory function and names the texts and the blame it must give. One loop then runs
 * the same checks over all rows. A changed message therefore has to be changed in its row as well,
 * and a new kind of failure needs a row to be covered.
 */
#include "print_failure.h"
#include "printing_test_support.h"

#include <gtest/gtest.h>

namespace {

using Blame = PrintFailure::Blame;

TEST(PrintFailure, EachFailureHasItsBrowserTextItsWindowTextAndItsBlame)
{
    const QString zebra = QStringLiteral("Zebra");
    struct Case {
        PrintFailure failure;
        QString text;
        QString window; // empty: the same as the text
        // Blame::request covers bad input, but also an lp command that failed and a rejected print
        // operation. Blame::agent goes to an unanswered scheduler and a failed renderer,
        // Blame::retry to noRoom and notStarted.
        Blame blame;
    };
    // The lp rows show how the tool's output is joined on: "lp: No such queue\n" is trimmed and
    // follows a colon, while empty or all-blank output such as " \n\t\r\n" leaves the colon out
    // and ends the text with a full stop. Exit -1 comes with a launch error, as no tool ran to
    // give a status.
    const std::vector<Case> table{
        {PrintFailure::badCopies(), QStringLiteral("copies must be between 1 and 10."), {}, Blame::request},
        {PrintFailure::unsupportedFileType(QStringLiteral("PNG")),
         QStringLiteral("Unsupported fileType 'PNG'. Expected 'pdf' or 'zpl'."), {}, Blame::request},
        {PrintFailure::unmapped(QStringLiteral("ups_ground")),
         QStringLiteral("ups_ground has not been assigned to a printer yet."), {}, Blame::request},
        {PrintFailure::printerGone(zebra), QStringLiteral("Printer 'Zebra' is no longer installed on this Mac."),
         QStringLiteral("Printer 'Zebra' is no longer installed on this computer."), Blame::request},
        {PrintFailure::schedulerUnanswered(zebra),
         QStringLiteral("The print system (CUPS) did not answer, so printer 'Zebra' could not be checked. The "
                        "label was not printed."),
         {}, Blame::agent},
        {PrintFailure::contentMissing(),
         QStringLiteral("base64Content required (fileUrl downloads are disabled in this version)."), {},
         Blame::request},
        {PrintFailure::tooLarge(), QStringLiteral("PDF is too large to print (max 10 MB)."), {}, Blame::request},
        {PrintFailure::undecodable(), QStringLiteral("Could not decode base64 PDF content."), {}, Blame::request},
        {PrintFailure::decodedEmpty(), QStringLiteral("Decoded PDF is empty."), {}, Blame::request},
        {PrintFailure::unresolved(), QStringLiteral("No printer or mapping resolvable from request"), {},
         Blame::request},
        {PrintFailure::printerNotFound(zebra), QStringLiteral("Printer 'Zebra' is not installed on this Mac."),
         QStringLiteral("Printer 'Zebra' is not installed on this computer."), Blame::request},
        {PrintFailure::zplCommandFailed(1, QStringLiteral("lp: No such queue\n")),
         QStringLiteral("ZPL send to printer failed (lp exit 1): lp: No such queue"), {}, Blame::request},
        {PrintFailure::zplCommandFailed(2, QString()), QStringLiteral("ZPL send to printer failed (lp exit 2)."), {},
         Blame::request},
        {PrintFailure::zplCommandFailed(3, QStringLiteral(" \n\t\r\n")),
         QStringLiteral("ZPL send to printer failed (lp exit 3)."), {}, Blame::request},
        {PrintFailure::zplCommandFailed(-1, QStringLiteral("Couldn't launch /usr/bin/lp: No such file or directory")),
         QStringLiteral("ZPL send to printer failed (lp exit -1): Couldn't launch /usr/bin/lp: No such file or "
                        "directory"),
         {}, Blame::request},
        {PrintFailure::invalidPdf(), QStringLiteral("Could not parse the PDF data."), {}, Blame::request},
        {PrintFailure::emptyPdf(), QStringLiteral("PDF contained no pages."), {}, Blame::request},
        {PrintFailure::emptyZpl(), QStringLiteral("ZPL payload was empty."), {}, Blame::request},
        {PrintFailure::operationFailed(), QStringLiteral("macOS rejected the print operation."),
         QStringLiteral("The CUPS print system rejected the print operation."), Blame::request},
        {PrintFailure::rendererFailed(QStringLiteral("The PDF renderer stopped unexpectedly.")),
         QStringLiteral("The PDF renderer stopped unexpectedly."), {}, Blame::agent},
        {PrintFailure::noRoom(QStringLiteral("busy")), QStringLiteral("busy"), {}, Blame::retry},
        {PrintFailure::notStarted(QStringLiteral("Lumetra quit before the job was printed.")),
         QStringLiteral("Lumetra quit before the job was printed."), {}, Blame::retry},
        {PrintFailure::other(QStringLiteral("disk full")), QStringLiteral("disk full"), {}, Blame::request},
    };
    for (const Case& c : table) {
        // These are expectations, not assertions, so one wrong row does not keep the rest from
        // being checked.
        EXPECT_EQ(c.failure.description(), c.text);
        // A row without a window text demands that windowText() equals description(). A message
        // that names the Mac needs its own window text, or the last check fails; the streamed text
        // tells which row it was.
        EXPECT_EQ(c.failure.windowText(), c.window.isEmpty() ? c.text : c.window) << c.text.toStdString();
        EXPECT_EQ(c.failure.blame(), c.blame) << c.text.toStdString();
        // No text the window shows names the Mac.
        EXPECT_FALSE(c.failure.windowText().contains(QStringLiteral("Mac"))) << c.text.toStdString();
    }
}

} // namespace
