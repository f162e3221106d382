/*
 * Builds printing failures and words them for the user. Each factory stores its kind's one text,
 * be it a printer name, a tool's error output or a finished message, in the same field, so the
 * kind alone tells description() how to use it. describe() gives the text of either alternative of
 * a JobFailure.
 */
#include "print_error.h"

using namespace Qt::StringLiterals;

PrintError PrintError::printerNotFound(const QString& printerName)
{
    PrintError error(Kind::printerNotFound);
    error.m_text = printerName;
    return error;
}

PrintError PrintError::zplCommandFailed(int status, const QString& standardError)
{
    PrintError error(Kind::zplCommandFailed);
    error.m_status = status;
    error.m_text = standardError;
    return error;
}

PrintError PrintError::pdfRefused(const QString& message)
{
    PrintError error(Kind::pdfRefused);
    error.m_text = message;
    return error;
}

PrintError PrintError::rendererFailed(const QString& message)
{
    PrintError error(Kind::rendererFailed);
    error.m_text = message;
    return error;
}

PrintError PrintError::noRoom(const QString& message)
{
    PrintError error(Kind::noRoom);
    error.m_text = message;
    return error;
}

QString PrintError::description() const
{
    switch (m_kind) {
    case Kind::printerNotFound:
        return u"Printer '"_s + m_text + u"' is not installed on this Mac."_s;
    case Kind::zplCommandFailed: {
        // Trimmed so that output of nothing but whitespace counts as none: status 1 with "busy\n"
        // ends in "(lp exit 1): busy", with "\n" in "(lp exit 1).".
        const QString trimmed = m_text.trimmed();
        const QString head = u"ZPL send to printer failed (lp exit "_s + QString::number(m_status);
        return trimmed.isEmpty() ? head + u")."_s : head + u"): "_s + trimmed;
    }
    case Kind::invalidPdf:
        return QStringLiteral("Could not parse the PDF data.");
    case Kind::emptyPdf:
        return QStringLiteral("PDF contained no pages.");
    case Kind::emptyZpl:
        return QStringLiteral("ZPL payload was empty.");
    case Kind::operationFailed:
        return QStringLiteral("macOS rejected the print operation.");
    case Kind::pdfRefused:
    case Kind::rendererFailed:
    case Kind::noRoom:
        return m_text;
    }
    return {};
}

QString describe(const JobFailure& failure)
{
    if (const auto* error = std::get_if<PrintError>(&failure))
        return error->description();
    // With two alternatives, a failed get_if leaves just this one; a third added to JobFailure
    // would make std::get throw here.
    return std::get<OtherPrintFailure>(failure).description;
}
