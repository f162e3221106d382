#pragma once

#include <QString>

#include <variant>

// A printing failure with its user-facing text (`description`), shared by
// the PDF and the ZPL path.
class PrintError {
public:
    enum class Kind {
        printerNotFound,
        zplCommandFailed,
        invalidPdf,
        emptyPdf,
        emptyZpl,
        operationFailed,
        pdfRefused,     // the document passed a limit: the sender's fault
        rendererFailed, // the renderer failed on its own account
        noRoom          // the agent holds all it may for now: the request may be sent again
    };

    static PrintError printerNotFound(const QString& printerName);
    // `status` is the tool's exit status, -1 when it could not be started.
    static PrintError zplCommandFailed(int status, const QString& standardError);
    static PrintError invalidPdf() { return PrintError(Kind::invalidPdf); }
    static PrintError emptyPdf() { return PrintError(Kind::emptyPdf); }
    static PrintError emptyZpl() { return PrintError(Kind::emptyZpl); }
    static PrintError operationFailed() { return PrintError(Kind::operationFailed); }
    // `message` names the limit the document passed.
    static PrintError pdfRefused(const QString& message);
    static PrintError rendererFailed(const QString& message);
    static PrintError noRoom(const QString& message);

    Kind kind() const { return m_kind; }
    const QString& printerName() const { return m_text; } // printerNotFound
    const QString& standardError() const { return m_text; } // zplCommandFailed
    int status() const { return m_status; }                  // zplCommandFailed

    QString description() const;
    // Whether the agent rather than the document is to blame.
    bool isAgentFault() const { return m_kind == Kind::rendererFailed; }
    // Whether the same request may work when sent again later.
    bool isNoRoom() const { return m_kind == Kind::noRoom; }
    bool operator==(const PrintError&) const = default;

private:
    explicit PrintError(Kind kind) : m_kind(kind) {}

    Kind m_kind;
    QString m_text;
    int m_status = 0;
};

// A failure that is not a PrintError, such as the ZPL temporary file not
// being writable; its text is passed on as it is.
struct OtherPrintFailure {
    QString description;
    bool operator==(const OtherPrintFailure&) const = default;
};

using JobFailure = std::variant<PrintError, OtherPrintFailure>;

QString describe(const JobFailure& failure);
