/*
 * Makes the typed failures of a print job and renders them once the job has ended. The factories
 * here go through withText(), which puts a printer name, label type, file type or whole message
 * into one shared field that is read according to the kind. description() words every kind,
 * windowText() replaces a few of those sentences and falls back on it for the rest, and blame()
 * sorts the kinds for the answer's status.
 */
#include "print_failure.h"

using namespace Qt::StringLiterals;

namespace {
// The decoded document's limit, as the too-large text names it.
constexpr int maxMegabytesShown = 10;
} // namespace

// Leaves the status at 0; a kind that has one sets it afterwards, as zplCommandFailed() does.
PrintFailure PrintFailure::withText(Kind kind, const QString& text)
{
    PrintFailure failure(kind);
    failure.m_text = text;
    return failure;
}

PrintFailure PrintFailure::unsupportedFileType(const QString& fileType)
{
    return withText(Kind::unsupportedFileType, fileType);
}

PrintFailure PrintFailure::unmapped(const QString& labelType)
{
    return withText(Kind::unmapped, labelType);
}

PrintFailure PrintFailure::printerGone(const QString& printerName)
{
    return withText(Kind::printerGone, printerName);
}

PrintFailure PrintFailure::schedulerUnanswered(const QString& printerName)
{
    return withText(Kind::schedulerUnanswered, printerName);
}

PrintFailure PrintFailure::printerNotFound(const QString& printerName)
{
    return withText(Kind::printerNotFound, printerName);
}

PrintFailure PrintFailure::zplCommandFailed(int status, const QString& standardError)
{
    // The error output is kept untrimmed, so standardError() returns it as given and just
    // description() tidies it.
    PrintFailure failure = withText(Kind::zplCommandFailed, standardError);
    failure.m_status = status;
    return failure;
}

PrintFailure PrintFailure::pdfRefused(const QString& message)
{
    return withText(Kind::pdfRefused, message);
}

PrintFailure PrintFailure::rendererFailed(const QString& message)
{
    return withText(Kind::rendererFailed, message);
}

PrintFailure PrintFailure::noRoom(const QString& message)
{
    return withText(Kind::noRoom, message);
}

PrintFailure PrintFailure::notStarted(const QString& message)
{
    return withText(Kind::notStarted, message);
}

PrintFailure PrintFailure::other(const QString& message)
{
    return withText(Kind::other, message);
}

// The switch has no default, so a compiler that checks enum switches can point out a new kind
// without a text.
QString PrintFailure::description() const
{
    switch (m_kind) {
    case Kind::badCopies:
        return u"copies must be between 1 and 10."_s;
    case Kind::unsupportedFileType:
        return u"Unsupported fileType '"_s + m_text + u"'. Expected 'pdf' or 'zpl'."_s;
    case Kind::unmapped:
        return m_text + u" has not been assigned to a printer yet."_s;
    case Kind::printerGone:
        return u"Printer '"_s + m_text + u"' is no longer installed on this Mac."_s;
    case Kind::schedulerUnanswered:
        return u"The print system (CUPS) did not answer, so printer '"_s + m_text
            + u"' could not be checked. The label was not printed."_s;
    case Kind::contentMissing:
        return u"base64Content required (fileUrl downloads are disabled in this version)."_s;
    case Kind::tooLarge:
        // The number here is wording alone: changing the constant alters this sentence and no size
        // check.
        return u"PDF is too large to print (max "_s + QString::number(maxMegabytesShown) + u" MB)."_s;
    case Kind::undecodable:
        return u"Could not decode base64 PDF content."_s;
    case Kind::decodedEmpty:
        return u"Decoded PDF is empty."_s;
    case Kind::unresolved:
        return u"No printer or mapping resolvable from request"_s;
    case Kind::printerNotFound:
        return u"Printer '"_s + m_text + u"' is not installed on this Mac."_s;
    case Kind::zplCommandFailed: {
        // Blank output must not leave a dangling colon: status -1 with empty text gives "(lp exit
        // -1).", while status 1 with " offline\n" gives "(lp exit 1): offline".
        const QString trimmed = m_text.trimmed();
        const QString head = u"ZPL send to printer failed (lp exit "_s + QString::number(m_status);
        return trimmed.isEmpty() ? head + u")."_s : head + u"): "_s + trimmed;
    }
    case Kind::invalidPdf:
        return u"Could not parse the PDF data."_s;
    case Kind::emptyPdf:
        return u"PDF contained no pages."_s;
    case Kind::emptyZpl:
        return u"ZPL payload was empty."_s;
    case Kind::operationFailed:
        return u"macOS rejected the print operation."_s;
    // These kinds carry a finished message from whoever made the failure, so it is passed on
    // unchanged, and an empty one stays empty.
    case Kind::pdfRefused:
    case Kind::rendererFailed:
    case Kind::noRoom:
    case Kind::notStarted:
    case Kind::other:
        return m_text;
    }
    // Every enumerator returns above; this covers a value outside the enum.
    return {};
}

QString PrintFailure::windowText() const
{
    switch (m_kind) {
    case Kind::printerGone:
        return u"Printer '"_s + m_text + u"' is no longer installed on this computer."_s;
    case Kind::printerNotFound:
        return u"Printer '"_s + m_text + u"' is not installed on this computer."_s;
    case Kind::operationFailed:
        return u"The CUPS print system rejected the print operation."_s;
    // A new kind whose description() speaks of the Mac needs its own case above, or the window
    // will show that wording too.
    default:
        return description();
    }
}

// Kinds not listed count against the request, so a new one that is the agent's doing, or that may
// work when sent again, has to be added here.
PrintFailure::Blame PrintFailure::blame() const
{
    switch (m_kind) {
    case Kind::rendererFailed:
    case Kind::schedulerUnanswered:
        return Blame::agent;
    case Kind::noRoom:
    case Kind::notStarted:
        return Blame::retry;
    default:
        return Blame::request;
    }
}
