/*
 * Pins the exact texts shown for print failures, both those built by PrintError and those that
 * describe gives for either kind of failure.
 */
#include "print_error.h"
#include "printing_test_support.h"

#include <gtest/gtest.h>

namespace {

// The output of lp is trimmed before it is appended after a colon. If nothing is left, as with "
// \n\t\r\n", the sentence ends with a full stop after the exit code instead. Exit -1 goes with a
// tool that could not be launched.
TEST(PrintError, Texts)
{
    const std::vector<std::pair<PrintError, QString>> table{
        {PrintError::printerNotFound(QStringLiteral("Zebra")), QStringLiteral("Printer 'Zebra' is not installed on this Mac.")},
        {PrintError::zplCommandFailed(1, QStringLiteral("lp: No such queue\n")),
         QStringLiteral("ZPL send to printer failed (lp exit 1): lp: No such queue")},
        {PrintError::zplCommandFailed(2, QString()), QStringLiteral("ZPL send to printer failed (lp exit 2).")},
        {PrintError::zplCommandFailed(3, QStringLiteral(" \n\t\r\n")), QStringLiteral("ZPL send to printer failed (lp exit 3).")},
        {PrintError::zplCommandFailed(-1, QStringLiteral("Couldn't launch /usr/bin/lp: No such file or directory")),
         QStringLiteral("ZPL send to printer failed (lp exit -1): Couldn't launch /usr/bin/lp: No such file or directory")},
        {PrintError::invalidPdf(), QStringLiteral("Could not parse the PDF data.")},
        {PrintError::emptyPdf(), QStringLiteral("PDF contained no pages.")},
        {PrintError::emptyZpl(), QStringLiteral("ZPL payload was empty.")},
        {PrintError::operationFailed(), QStringLiteral("macOS rejected the print operation.")},
    };
    for (const auto& [error, text] : table)
        EXPECT_EQ(error.description(), text);
    // A failure of the other kind passes its own text on unchanged.
    EXPECT_EQ(describe(OtherPrintFailure{QStringLiteral("disk full")}), QStringLiteral("disk full"));
    EXPECT_EQ(describe(PrintError::emptyZpl()), QStringLiteral("ZPL payload was empty."));
}

} // namespace
