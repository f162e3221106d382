#pragma once

// Shared by the printing tests: a printing system that holds what the test
// says and records what it is asked to print, PDF bytes built by hand, and
// fake spooler tools.

#include "hand_made_pdf.h"
#include "printing_system.h"
#include "renderer_pool.h"
#include "text_page_pdf.h"

#include <QByteArray>
#include <QDir>
#include <QFile>
#include <QList>
#include <QMap>
#include <QMutex>
#include <QString>
#include <QStringList>

#include <cmath>
#include <optional>
#include <ostream>

inline void PrintTo(const QString& text, std::ostream* os) { *os << '"' << text.toStdString() << '"'; }
inline void PrintTo(const QByteArray& bytes, std::ostream* os) { *os << '"' << bytes.left(200).toStdString() << '"'; }

class FakePrintingSystem : public PrintingSystem {
public:
    QStringList names;
    QString defaultName;
    // Queues as the print server lists them; none: the server cannot be asked.
    std::optional<QList<PrintQueue>> queues = QList<PrintQueue>{};
    QMap<QString, QList<PrinterPaper>> papers;
    bool customPaperAllowed = true;
    PdfJobSubmission answer{true, 42, {}};

    struct Submitted {
        PdfJobTicket ticket;
        QByteArray pdf;
    };
    QList<Submitted> submitted;
    QList<QList<int>> customPaperAsks;

    // A printer that is installed, listed by the server and has papers.
    void addPrinter(const QString& name, QList<PrinterPaper> list = {})
    {
        names.append(name);
        queues->append({name, name});
        papers.insert(name, std::move(list));
    }

    QStringList printerNames() override { return names; }
    QString defaultPrinterName() override { return defaultName; }
    std::optional<QList<PrintQueue>> printQueues() override { return queues; }
    std::optional<QList<PrinterPaper>> paperList(const QString& printer) override
    {
        if (!papers.contains(printer))
            return std::nullopt;
        return papers.value(printer);
    }
    bool supportsCustomPaper(const QString&, int widthHmm, int lengthHmm) override
    {
        QMutexLocker lock(&submitting.mutex);
        customPaperAsks.append({widthHmm, lengthHmm});
        return customPaperAllowed;
    }
    // Submissions and paper questions come from the service's threads.
    PdfJobSubmission submitPdf(const PdfJobTicket& ticket, const QByteArray& pdf) override
    {
        QMutexLocker lock(&submitting.mutex);
        submitted.append({ticket, pdf});
        return answer;
    }
    // A copy of the fake gets a mutex of its own.
    struct Mutex {
        Mutex() = default;
        Mutex(const Mutex&) {}
        Mutex& operator=(const Mutex&) { return *this; }
        QMutex mutex;
    } submitting;
};

// The renderer processes the tests of one executable share.
inline RendererPool& testRenderers()
{
    static RendererPool pool(RendererSettings{{}, 1});
    return pool;
}

inline constexpr double mm = 2.834645669;

// Paper sizes as CUPS gives them (hundredths of a millimetre).
inline PrinterPaper paperInches(const QString& media, double w, double h)
{
    return {media, int(std::lround(w * 2540)), int(std::lround(h * 2540))};
}
inline PrinterPaper paperMm(const QString& media, double w, double h)
{
    return {media, int(std::lround(w * 100)), int(std::lround(h * 100))};
}

// A PDF whose pages have the given media boxes (points), each with one line
// of text, drawn by cairo.
inline QByteArray pdfOfSize(double width, double height, int pages = 1)
{
    if (pages == 1)
        return drawTextPagePdf(QSizeF(width, height), {{QStringLiteral("label"), {10, 10}, 12, false}});
    return handMadePdf(QList<QString>(pages, QStringLiteral("[0 0 %1 %2]").arg(width).arg(height)));
}

// A PDF that needs a password to open: the standard security handler with
// a user key that no empty password produces.
inline QByteArray encryptedPdf()
{
    const QByteArray key32 = QByteArray(32, 'A').toHex().left(64);
    QByteArray pdf = handMadePdf({QStringLiteral("[0 0 200 300]")}, {},
                                 "/Encrypt 99 0 R /ID [<00112233445566778899aabbccddeeff> "
                                 "<00112233445566778899aabbccddeeff>]");
    // The encryption dictionary as an extra object after the body.
    const QByteArray encrypt = "99 0 obj\n<< /Filter /Standard /V 1 /R 2 /O <" + key32 + "> /U <" + key32 +
                               "> /P -4 >>\nendobj\n";
    const qsizetype xref = pdf.indexOf("xref\n");
    pdf.insert(xref, encrypt);
    return pdf; // the xref offsets are now stale; readers rebuild them
}

// Writes an executable shell script to stand in for the spooler tool.
inline QString writeTool(const QString& folder, const QString& name, const QByteArray& body)
{
    const QString path = QDir(folder).filePath(name);
    QFile file(path);
    if (!file.open(QIODevice::WriteOnly | QIODevice::Truncate))
        qFatal("cannot write %s", qPrintable(path));
    file.write("#!/bin/sh\n" + body + "\n");
    file.close();
    file.setPermissions(QFileDevice::ReadOwner | QFileDevice::WriteOwner | QFileDevice::ExeOwner);
    return path;
}
