#pragma once

#include <QString>

// Why a print job did not print, kept as its kind until the job's answer
// is made. It has two renderings: `description()`, the text the web
// application and the activity log get (worded as the browser has always
// read it, Mac included), and `windowText()`, the same failure in this
// computer's words for the window and the tray.
class PrintFailure {
public:
    enum class Kind {
        // The request's own fields, in the order they are checked.
        badCopies,
        unsupportedFileType,
        unmapped,
        printerGone,        // the mapped printer is no longer installed
        schedulerUnanswered, // the scheduler could not say whether it is
        contentMissing,
        tooLarge,
        undecodable,
        decodedEmpty,
        // A test page whose request named no printer to be found.
        unresolved,
        // Drawing and sending.
        printerNotFound,
        zplCommandFailed,
        invalidPdf,
        emptyPdf,
        emptyZpl,
        operationFailed,
        pdfRefused,     // the document passed a limit: the sender's fault
        rendererFailed, // the renderer failed on its own account
        noRoom,         // the agent holds all it may for now
        notStarted,     // ended without running: the agent stopped, or its start limit passed
        other           // a system error passed on as it is, such as a full disk
    };
    // Who the failure is down to, which decides the answer's status.
    enum class Blame { request, agent, retry };

    static PrintFailure badCopies() { return PrintFailure(Kind::badCopies); }
    static PrintFailure unsupportedFileType(const QString& fileType);
    static PrintFailure unmapped(const QString& labelType);
    static PrintFailure printerGone(const QString& printerName);
    static PrintFailure schedulerUnanswered(const QString& printerName);
    static PrintFailure contentMissing() { return PrintFailure(Kind::contentMissing); }
    static PrintFailure tooLarge() { return PrintFailure(Kind::tooLarge); }
    static PrintFailure undecodable() { return PrintFailure(Kind::undecodable); }
    static PrintFailure decodedEmpty() { return PrintFailure(Kind::decodedEmpty); }
    static PrintFailure unresolved() { return PrintFailure(Kind::unresolved); }
    static PrintFailure printerNotFound(const QString& printerName);
    // `status` is the tool's exit status, -1 when it could not be started.
    static PrintFailure zplCommandFailed(int status, const QString& standardError);
    static PrintFailure invalidPdf() { return PrintFailure(Kind::invalidPdf); }
    static PrintFailure emptyPdf() { return PrintFailure(Kind::emptyPdf); }
    static PrintFailure emptyZpl() { return PrintFailure(Kind::emptyZpl); }
    static PrintFailure operationFailed() { return PrintFailure(Kind::operationFailed); }
    // `message` names the limit the document passed.
    static PrintFailure pdfRefused(const QString& message);
    static PrintFailure rendererFailed(const QString& message);
    static PrintFailure noRoom(const QString& message);
    static PrintFailure notStarted(const QString& message);
    static PrintFailure other(const QString& message);

    Kind kind() const { return m_kind; }
    const QString& printerName() const { return m_text; } // printerNotFound, printerGone, schedulerUnanswered
    const QString& standardError() const { return m_text; } // zplCommandFailed
    int status() const { return m_status; }                  // zplCommandFailed

    QString description() const;
    QString windowText() const;
    Blame blame() const;
    bool operator==(const PrintFailure&) const = default;

private:
    explicit PrintFailure(Kind kind) : m_kind(kind) {}
    static PrintFailure withText(Kind kind, const QString& text);

    Kind m_kind;
    QString m_text;
    int m_status = 0;
};
