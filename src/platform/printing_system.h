#pragma once

#include <QByteArray>
#include <QHash>
#include <QList>
#include <QSet>
#include <QString>
#include <QStringList>

#include <algorithm>

#include <optional>

// One paper of a printer's list, as the printing system names and measures
// it. Sizes are in hundredths of millimetres, the unit CUPS uses.
struct PrinterPaper {
    QString media; // the printing system's name for it, e.g. "na_index-4x6_4x6in"
    int widthHmm = 0;
    int lengthHmm = 0;

    double widthPoints() const { return widthHmm * 72.0 / 2540.0; }
    double heightPoints() const { return lengthHmm * 72.0 / 2540.0; }
    bool operator==(const PrinterPaper&) const = default;
};

// A printer as the print server lists it: the name the agent shows and
// stores, and the queue name the spooler tool addresses.
struct PrintQueue {
    QString displayName;
    QString queueId;
    bool operator==(const PrintQueue&) const = default;
};

// What a PDF job asks of the printer: the paper (one of its list by size,
// or a size made to order), the orientation the page is turned to, and the
// number of copies. The document's pages are already the paper's size, so
// the printing system must not scale them.
struct PdfJobTicket {
    QString printer;
    int paperWidthHmm = 0;  // the paper as listed (not turned)
    int paperLengthHmm = 0;
    bool customPaper = false; // a size not on the printer's list, zero margins
    bool landscape = false;
    int copies = 1;
    bool operator==(const PdfJobTicket&) const = default;
};

// The printing system's answer to a job: accepted, with its job id, or the
// reason it was refused.
struct PdfJobSubmission {
    bool accepted = false;
    int jobId = 0;
    QString detail; // the printing system's own words on failure
};

// A queue's state as the print server reports it.
struct QueueState {
    enum class Kind { idle, printing, stopped };
    Kind kind = Kind::idle;
    // IPP keywords without "none" and without their -report/-warning/-error
    // suffix, e.g. "media-empty", "offline", "paused".
    QStringList reasons;
    bool acceptingJobs = true;
    bool operator==(const QueueState&) const = default;
};

// What became of a job the print server took, as it last said.
struct JobStatus {
    enum class State { pending, held, processing, stopped, canceled, aborted, completed };
    State state = State::pending;
    // The job's reasons, then its printer's (keywords as in QueueState),
    // without "none" and without repeats.
    QStringList reasons;
    QString printerMessage; // the printer's own words while it has the job
    std::optional<qint64> completedAt; // seconds since the epoch, once it ended
    bool operator==(const JobStatus&) const = default;

    bool isFinal() const
    {
        return state == State::canceled || state == State::aborted || state == State::completed;
    }
};

// One look at the installed printers: everything a job or an answer needs
// from the list, read in one go so the steps of one job agree.
struct PrinterListing {
    QStringList names;    // destination names in the system's order
    QString defaultName;  // empty when there is no default
    // Each listed queue's state by destination name; a queue the server did
    // not describe has none.
    QHash<QString, QueueState> states;
    // The print server's printers with their queue names; none when the
    // server cannot be asked.
    std::optional<QList<PrintQueue>> queues;
    // False when the print server could not be asked: the listing is empty
    // for want of an answer, not for want of printers.
    bool answered = true;
    // The queues that have no driver: the server hands their jobs to the
    // device untouched, so a PDF must be turned into the printer's own
    // language first. By queue name (an instance shares its queue's).
    QSet<QString> rawQueues = {};

    bool has(const QString& name) const { return names.contains(name); }
    bool isRaw(const QString& name) const { return rawQueues.contains(name.section(QLatin1Char('/'), 0, 0)); }
    bool listedByServer(const QString& name) const
    {
        return queues && std::any_of(queues->begin(), queues->end(),
                                     [&](const PrintQueue& queue) { return queue.displayName == name; });
    }
    // The spooler's queue name of the printer, or `name` when none is listed.
    QString queueName(const QString& name) const
    {
        if (queues) {
            for (const PrintQueue& queue : *queues) {
                if (queue.displayName == name && !queue.queueId.isEmpty())
                    return queue.queueId;
            }
        }
        return name;
    }
};

// A device the print server can see (USB, network), as its backends
// describe it.
struct DeviceInfo {
    QString uri;
    QString deviceClass;  // "direct", "network", "serial", "file"
    QString makeAndModel; // e.g. "Zebra ZD420"
    QString info;         // the backend's description of it
    QString deviceId;     // IEEE 1284 device id, e.g. "MFG:Zebra;MDL:ZD420;CMD:ZPL;"
    bool operator==(const DeviceInfo&) const = default;
};

// The devices the print server found, and what its queues already use.
struct DeviceListing {
    bool answered = false;
    bool refused = false; // the print server lets only its administrators look
    QList<DeviceInfo> devices;
    QSet<QString> queuedUris;  // the device URIs of the existing queues
    QStringList queueNames;
};

// How a request to add a queue ended. `notAllowed`: the print server
// refused it to this user; nothing was made.
struct QueueAddition {
    enum class Outcome { added, notAllowed, failed };
    Outcome outcome = Outcome::failed;
    QString detail; // the print server's own words when it was not added
};

// The installed printers as the printing system (CUPS) lists them, their
// papers, PDF job submission and the state of submitted jobs. The object
// keeps no state of its own and every call blocks, with each request to the
// print server bounded in time; it is for the printing service's threads,
// never the event loop.
class PrintingSystem {
public:
    virtual ~PrintingSystem() = default;
    // Destination names in the system's order ("name/instance" for instances).
    virtual QStringList printerNames() = 0;
    // The default destination's name, or empty when there is none.
    virtual QString defaultPrinterName() = 0;

    // A new job starts on the calling thread: what was kept for earlier
    // jobs' steps (connections, printer details) is let go once it is a few
    // seconds old.
    virtual void startJob() {}
    // The names, the default and the queues in one listing.
    virtual PrinterListing listing() { return {printerNames(), defaultPrinterName(), {}, printQueues()}; }
    // The print server's printers with their queue names; none when the
    // server cannot be asked.
    virtual std::optional<QList<PrintQueue>> printQueues() { return std::nullopt; }
    // Whether the listing would name this destination, none when the print
    // server cannot be asked; a system may know it more cheaply than by a
    // whole listing.
    virtual std::optional<bool> hasDestination(const QString& name)
    {
        const PrinterListing found = listing();
        return found.answered ? std::optional<bool>(found.has(name)) : std::nullopt;
    }
    // Whether every destination's queue name is the name it is listed under.
    virtual bool queuesNamedAsListed() const { return false; }
    // The printer's papers in the system's order; none when the printer is
    // unknown or the list cannot be read.
    virtual std::optional<QList<PrinterPaper>> paperList(const QString& printer)
    {
        Q_UNUSED(printer);
        return std::nullopt;
    }
    // Whether the printer takes a paper of exactly this size (hundredths of
    // a millimetre) with zero margins that is not on its list.
    virtual bool supportsCustomPaper(const QString& printer, int widthHmm, int lengthHmm)
    {
        Q_UNUSED(printer);
        Q_UNUSED(widthHmm);
        Q_UNUSED(lengthHmm);
        return false;
    }
    // Hands a PDF document to the printer's queue. Blocks until the print
    // server has accepted or refused it; a job refused after it was created
    // is cancelled.
    virtual PdfJobSubmission submitPdf(const PdfJobTicket& ticket, const QByteArray& pdf)
    {
        Q_UNUSED(ticket);
        Q_UNUSED(pdf);
        return {false, 0, QStringLiteral("no printing system")};
    }
    // The devices the print server's backends find, each given at most
    // `backendSeconds` to answer; unanswered when the server cannot be
    // asked. Blocks for about that long.
    virtual DeviceListing devices(int backendSeconds)
    {
        Q_UNUSED(backendSeconds);
        return {};
    }
    // Makes a queue without a driver named `name` for the device at `uri`,
    // enabled and accepting jobs; a queue left half made is deleted again.
    virtual QueueAddition addRawQueue(const QString& name, const QString& uri, const QString& info)
    {
        Q_UNUSED(name);
        Q_UNUSED(uri);
        Q_UNUSED(info);
        return {QueueAddition::Outcome::failed, QStringLiteral("no printing system")};
    }
    // The current state of each job (by the print server's job id); a job
    // the server could not be asked about is left out. One call asks about
    // all of them over one connection.
    virtual QHash<int, JobStatus> jobStatuses(const QList<int>& jobIds)
    {
        Q_UNUSED(jobIds);
        return {};
    }
};
