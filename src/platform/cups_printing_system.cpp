#include "cups_printing_system.h"

#include "ipp_bytes.h"
#include "scheduler_deadline.h"
#include "scheduler_exchange.h"
#include "test_limits.h"

#include <cups/cups.h>

#include <QDeadlineTimer>
#include <QElapsedTimer>
#include <QSet>

#include <algorithm>
#include <map>
#include <memory>
#include <mutex>
#include <sys/stat.h>
#include <vector>

namespace {

struct HttpClose {
    void operator()(http_t* http) const { httpClose(http); }
};
struct DestFree {
    void operator()(cups_dest_t* dest) const { cupsFreeDests(1, dest); }
};
struct DestInfoFree {
    void operator()(cups_dinfo_t* info) const { cupsFreeDestInfo(info); }
};
using HttpPtr = std::unique_ptr<http_t, HttpClose>;
using DestPtr = std::unique_ptr<cups_dest_t, DestFree>;
using DestInfoPtr = std::unique_ptr<cups_dinfo_t, DestInfoFree>;

// A CUPS option list that frees itself.
class Options {
public:
    Options() = default;
    Options(const Options&) = delete;
    Options& operator=(const Options&) = delete;
    ~Options() { cupsFreeOptions(m_count, m_options); }

    void add(const char* name, const QByteArray& value) { m_count = cupsAddOption(name, value.constData(), m_count, &m_options); }
    int& count() { return m_count; }
    cups_option_t*& list() { return m_options; }

private:
    int m_count = 0;
    cups_option_t* m_options = nullptr;
};

// A scheduler that hangs (frozen, or waiting on a slow device or a remote
// server) costs at most this much per connection and per answer: 5 s, or
// less where a test lowered it.
int schedulerTimeoutMs()
{
    static const int timeout
        = int(TestLimits::lowered(TestLimits::Limit::scheduler, std::chrono::milliseconds(5000)).count());
    return timeout;
}

// One request to the scheduler through libcups, within the scheduler's
// time in all however its answer arrives.
SchedulerDeadline requestDeadline(http_t* http)
{
    return SchedulerDeadline(http ? httpGetFd(http) : -1, std::chrono::milliseconds(schedulerTimeoutMs()));
}

QString destinationName(const cups_dest_t& dest)
{
    QString name = QString::fromUtf8(dest.name);
    if (dest.instance)
        name += QLatin1Char('/') + QString::fromUtf8(dest.instance);
    return name;
}

// A connection to the print server itself. Job and media requests go over
// it rather than CUPS_HTTP_DEFAULT because the media helpers need a real
// connection, and connecting to the destination's own URI would take
// libcups past the scheduler to the device.
HttpPtr connectToServer()
{
    HttpPtr http(httpConnect2(cupsServer(), ippPort(), nullptr, AF_UNSPEC, cupsEncryption(), 1, schedulerTimeoutMs(),
                              nullptr));
    // Without a callback libcups gives up once an answer is this late.
    if (http)
        httpSetTimeout(http.get(), schedulerTimeoutMs() / 1000.0, nullptr, nullptr);
    return http;
}

// IPP reasons as the agent reports them: no "none", no severity suffix,
// each once.
QStringList plainReasons(const QStringList& reasons)
{
    QStringList plain;
    for (QString reason : reasons) {
        reason = reason.trimmed();
        for (const char* suffix : {"-report", "-warning", "-error"}) {
            if (reason.endsWith(QLatin1String(suffix))) {
                reason.chop(qsizetype(qstrlen(suffix)));
                break;
            }
        }
        if (!reason.isEmpty() && reason != u"none" && !plain.contains(reason))
            plain.append(reason);
    }
    return plain;
}

QueueState queueState(const cups_dest_t& dest)
{
    QueueState state;
    const char* kind = cupsGetOption("printer-state", dest.num_options, dest.options);
    if (kind && qstrcmp(kind, "4") == 0)
        state.kind = QueueState::Kind::printing;
    else if (kind && qstrcmp(kind, "5") == 0)
        state.kind = QueueState::Kind::stopped;
    const char* reasons = cupsGetOption("printer-state-reasons", dest.num_options, dest.options);
    if (reasons)
        state.reasons = plainReasons(QString::fromUtf8(reasons).split(QLatin1Char(',')));
    const char* accepting = cupsGetOption("printer-is-accepting-jobs", dest.num_options, dest.options);
    state.acceptingJobs = !accepting || qstricmp(accepting, "false") != 0;
    return state;
}

// The answer to a small request that is made often. To a scheduler on
// this computer it goes in one write and is read back whole within the
// answer time (scheduler_exchange.h): libcups's timed exchange polls before
// every read and write and asks for an interim "100 Continue" first, which
// more than doubles the time of so small a request. Anything the quick way
// does not cover (encryption, authentication, an answer of no stated
// length) goes through libcups. Frees `request`.
ipp_t* askScheduler(http_t* http, ipp_t* request)
{
    constexpr qsizetype maxAnswerBytes = 16 * 1024 * 1024;
    // A scheduler that answered the quick way with anything but a plain
    // answer will again: this thread asks it through libcups from then on.
    static thread_local bool t_libcupsOnly = false;
    const QByteArray ipp = t_libcupsOnly || httpIsEncrypted(http) || !httpAddrLocalhost(httpGetAddress(http))
                               ? QByteArray()
                               : ippBytes(request);
    if (!ipp.isEmpty()) {
        const QByteArray message = "POST / HTTP/1.1\r\nHost: localhost\r\nContent-Type: application/ipp\r\n"
                                   "Content-Length: "
                                   + QByteArray::number(ipp.size()) + "\r\n\r\n" + ipp;
        const QDeadlineTimer deadline(schedulerTimeoutMs());
        const auto reconnected = [http] { return httpReconnect2(http, schedulerTimeoutMs(), nullptr) == 0; };
        ipp_t* response = nullptr;
        for (int attempt = 0; attempt < 2; ++attempt) {
            // Bytes nobody asked for, or the scheduler hung up on the idle
            // connection: start afresh.
            if (httpWait(http, 0) && !reconnected())
                break;
            const SchedulerAnswer answer = exchangeWithScheduler(httpGetFd(http), message, deadline, maxAnswerBytes);
            if (answer.outcome == SchedulerAnswer::Outcome::answered) {
                if (!answer.keepAlive)
                    reconnected();
                response = ippFromBytes(answer.body);
                break;
            }
            if (answer.outcome == SchedulerAnswer::Outcome::notPlain) {
                t_libcupsOnly = true;
                if (reconnected()) {
                    const SchedulerDeadline deadline = requestDeadline(http);
                    return cupsDoRequest(http, request, "/");
                }
                break;
            }
            // Closed unread: once more on a new connection.
            if (answer.outcome == SchedulerAnswer::Outcome::failed || !reconnected())
                break;
        }
        ippDelete(request);
        return response;
    }
    const SchedulerDeadline deadline = requestDeadline(http);
    return cupsDoRequest(http, request, "/");
}

// The server's own queues as one small request reads them: names, the
// server's default and each queue's state. What a whole listing adds to
// this (instances and defaults from lpoptions, printers found on the
// network) costs the server many times more to answer.
struct ServerQueues {
    QStringList names;
    QString defaultName;
    QHash<QString, QueueState> states;
    QSet<QString> raw;
};

// CUPS names a queue that has no driver "Local Raw Printer" and passes its
// jobs to the device unfiltered; a driver queue takes its make and model
// from its driver and lists the resolutions it prints at.
bool isRawQueue(const QByteArray& makeAndModel, bool listsResolutions)
{
    return makeAndModel == "Local Raw Printer" && !listsResolutions;
}

std::optional<ServerQueues> askServerQueues(http_t* http)
{
    ipp_t* request = ippNewRequest(IPP_OP_CUPS_GET_PRINTERS);
    static const char* const attributes[]
        = {"printer-name", "printer-state", "printer-state-reasons", "printer-is-accepting-jobs", "printer-type",
           "printer-make-and-model", "printer-resolution-supported"};
    ippAddStrings(request, IPP_TAG_OPERATION, IPP_TAG_KEYWORD, "requested-attributes",
                  int(std::size(attributes)), nullptr, attributes);
    ippAddString(request, IPP_TAG_OPERATION, IPP_TAG_NAME, "requesting-user-name", nullptr, cupsUser());
    ipp_t* response = askScheduler(http, request);
    if (!response)
        return std::nullopt;
    const ipp_status_t status = ippGetStatusCode(response);
    const bool answered = status <= IPP_STATUS_OK_EVENTS_COMPLETE || status == IPP_STATUS_ERROR_NOT_FOUND;
    ServerQueues queues;
    // One printer's attributes run until the next group separator.
    QString name;
    QueueState state;
    int type = 0;
    QByteArray makeAndModel;
    bool listsResolutions = false;
    const auto keep = [&] {
        if (name.isEmpty())
            return;
        queues.names.append(name);
        queues.states.insert(name, state);
        if ((type & CUPS_PRINTER_DEFAULT) && queues.defaultName.isEmpty())
            queues.defaultName = name;
        if (!(type & CUPS_PRINTER_CLASS) && isRawQueue(makeAndModel, listsResolutions))
            queues.raw.insert(name);
        name.clear();
        state = {};
        type = 0;
        makeAndModel.clear();
        listsResolutions = false;
    };
    for (ipp_attribute_t* attribute = ippFirstAttribute(response); attribute;
         attribute = ippNextAttribute(response)) {
        const char* attributeName = ippGetName(attribute);
        if (!attributeName) {
            keep();
            continue;
        }
        if (ippGetGroupTag(attribute) != IPP_TAG_PRINTER)
            continue;
        const QByteArray key(attributeName);
        if (key == "printer-name") {
            name = QString::fromUtf8(ippGetString(attribute, 0, nullptr));
        } else if (key == "printer-state") {
            const int value = ippGetInteger(attribute, 0);
            state.kind = value == IPP_PSTATE_PROCESSING ? QueueState::Kind::printing
                         : value == IPP_PSTATE_STOPPED  ? QueueState::Kind::stopped
                                                        : QueueState::Kind::idle;
        } else if (key == "printer-state-reasons") {
            QStringList reasons;
            for (int i = 0; i < ippGetCount(attribute); ++i)
                reasons.append(QString::fromUtf8(ippGetString(attribute, i, nullptr)));
            state.reasons = plainReasons(reasons);
        } else if (key == "printer-is-accepting-jobs") {
            state.acceptingJobs = ippGetBoolean(attribute, 0) != 0;
        } else if (key == "printer-type") {
            type = ippGetInteger(attribute, 0);
        } else if (key == "printer-make-and-model") {
            makeAndModel = QByteArray(ippGetString(attribute, 0, nullptr));
        } else if (key == "printer-resolution-supported") {
            listsResolutions = ippGetCount(attribute) > 0;
        }
    }
    keep();
    ippDelete(response);
    if (!answered)
        return std::nullopt;
    return queues;
}

// When and how big the lpoptions files (instances and the user's default)
// last were, to know whether a listing read from them still holds.
QList<qint64> lpoptionsStamp()
{
    const QByteArray serverRoot = qEnvironmentVariableIsSet("CUPS_SERVERROOT") ? qgetenv("CUPS_SERVERROOT")
                                                                             : QByteArrayLiteral("/etc/cups");
    QList<qint64> stamp;
    for (const QByteArray& path : {serverRoot + "/lpoptions", qgetenv("HOME") + "/.cups/lpoptions"}) {
        struct stat info{};
        if (::stat(path.constData(), &info) != 0) {
            stamp.append({-1, -1, -1, -1});
            continue;
        }
        stamp.append({qint64(info.st_ino), qint64(info.st_size), qint64(info.st_mtim.tv_sec),
                      qint64(info.st_mtim.tv_nsec)});
    }
    return stamp;
}

bool isSuccess(ipp_status_t status)
{
    return status < IPP_STATUS_REDIRECTION_OTHER_SITE;
}

JobStatus::State jobState(int value)
{
    switch (value) {
    case IPP_JSTATE_HELD:
        return JobStatus::State::held;
    case IPP_JSTATE_PROCESSING:
        return JobStatus::State::processing;
    case IPP_JSTATE_STOPPED:
        return JobStatus::State::stopped;
    case IPP_JSTATE_CANCELED:
        return JobStatus::State::canceled;
    case IPP_JSTATE_ABORTED:
        return JobStatus::State::aborted;
    case IPP_JSTATE_COMPLETED:
        return JobStatus::State::completed;
    default:
        return JobStatus::State::pending;
    }
}

QStringList stringsOf(ipp_attribute_t* attribute)
{
    QStringList values;
    for (int i = 0; i < ippGetCount(attribute); ++i) {
        if (const char* value = ippGetString(attribute, i, nullptr))
            values.append(QString::fromUtf8(value));
    }
    return values;
}

// What a Get-Jobs answer says of each job in it, by job id; only jobs that
// carry an id and a state count. `wanted` bounds what a hostile scheduler
// can make the agent keep.
QHash<int, JobStatus> jobsIn(ipp_t* response, const QSet<int>& wanted)
{
    QHash<int, JobStatus> statuses;
    int id = 0;
    std::optional<JobStatus::State> state;
    QStringList jobReasons;
    QStringList printerReasons;
    QString message;
    int completedAt = 0;
    const auto keep = [&] {
        if (id > 0 && state && wanted.contains(id)) {
            JobStatus status;
            status.state = *state;
            status.reasons = plainReasons(jobReasons + printerReasons);
            status.printerMessage = message;
            if (status.isFinal() && completedAt > 0)
                status.completedAt = completedAt;
            statuses.insert(id, status);
        }
        id = 0;
        state.reset();
        jobReasons.clear();
        printerReasons.clear();
        message.clear();
        completedAt = 0;
    };
    for (ipp_attribute_t* attribute = ippFirstAttribute(response); attribute;
         attribute = ippNextAttribute(response)) {
        const char* name = ippGetName(attribute);
        if (!name) {
            keep();
            continue;
        }
        if (ippGetGroupTag(attribute) != IPP_TAG_JOB)
            continue;
        const QByteArray key(name);
        const ipp_tag_t tag = ippGetValueTag(attribute);
        if (key == "job-id" && tag == IPP_TAG_INTEGER)
            id = ippGetInteger(attribute, 0);
        else if (key == "job-state" && tag == IPP_TAG_ENUM)
            state = jobState(ippGetInteger(attribute, 0));
        else if (key == "job-state-reasons")
            jobReasons = stringsOf(attribute);
        else if (key == "job-printer-state-reasons")
            printerReasons = stringsOf(attribute);
        else if (key == "job-printer-state-message")
            message = stringsOf(attribute).value(0);
        else if (key == "time-at-completed" && tag == IPP_TAG_INTEGER)
            completedAt = ippGetInteger(attribute, 0);
    }
    keep();
    return statuses;
}

// One Get-Jobs for all of `jobIds`, whatever their printers: by their ids,
// or, when the scheduler knows one of them no more (its history let it go)
// or takes no ids, every job from the oldest of them on. None when the
// scheduler did not answer.
std::optional<QHash<int, JobStatus>> askJobs(http_t* http, const QList<int>& jobIds, bool byIds)
{
    ipp_t* request = ippNewRequest(IPP_OP_GET_JOBS);
    ippAddString(request, IPP_TAG_OPERATION, IPP_TAG_URI, "printer-uri", nullptr, "ipp://localhost/");
    ippAddString(request, IPP_TAG_OPERATION, IPP_TAG_NAME, "requesting-user-name", nullptr, cupsUser());
    if (byIds) {
        std::vector<int> ids(jobIds.begin(), jobIds.end());
        ippAddIntegers(request, IPP_TAG_OPERATION, IPP_TAG_INTEGER, "job-ids", int(ids.size()), ids.data());
    } else {
        ippAddString(request, IPP_TAG_OPERATION, IPP_TAG_KEYWORD, "which-jobs", nullptr, "all");
        ippAddInteger(request, IPP_TAG_OPERATION, IPP_TAG_INTEGER, "first-job-id",
                      *std::min_element(jobIds.begin(), jobIds.end()));
    }
    static const char* const wanted[] = {"job-id", "job-state", "job-state-reasons", "job-printer-state-reasons",
                                         "job-printer-state-message", "time-at-completed"};
    ippAddStrings(request, IPP_TAG_OPERATION, IPP_TAG_KEYWORD, "requested-attributes", int(std::size(wanted)),
                  nullptr, wanted);
    ipp_t* response = askScheduler(http, request);
    if (!response)
        return std::nullopt;
    const ipp_status_t status = ippGetStatusCode(response);
    std::optional<QHash<int, JobStatus>> statuses;
    if (isSuccess(status))
        statuses = jobsIn(response, QSet<int>(jobIds.begin(), jobIds.end()));
    else if (byIds && status >= IPP_STATUS_ERROR_BAD_REQUEST && status < IPP_STATUS_ERROR_INTERNAL)
        statuses = askJobs(http, jobIds, false);
    else
        statuses.emplace();
    ippDelete(response);
    return statuses;
}

DestPtr namedDestination(http_t* http, const QString& name)
{
    const qsizetype slash = name.indexOf(QLatin1Char('/'));
    const QByteArray queue = (slash < 0 ? name : name.left(slash)).toUtf8();
    const QByteArray instance = slash < 0 ? QByteArray() : name.mid(slash + 1).toUtf8();
    return DestPtr(cupsGetNamedDest(http, queue.constData(), slash < 0 ? nullptr : instance.constData()));
}

// Everything a request about one printer needs.
struct Session {
    HttpPtr http;
    DestPtr dest;
    DestInfoPtr info;
};

std::optional<Session> openSession(const QString& printer)
{
    Session session;
    session.http = connectToServer();
    if (!session.http)
        return std::nullopt;
    {
        const SchedulerDeadline deadline = requestDeadline(session.http.get());
        session.dest = namedDestination(session.http.get(), printer);
    }
    if (!session.dest)
        return std::nullopt;
    {
        const SchedulerDeadline deadline = requestDeadline(session.http.get());
        session.info.reset(cupsCopyDestInfo(session.http.get(), session.dest.get()));
    }
    if (!session.info)
        return std::nullopt;
    return session;
}

QByteArray customMediaName(int widthHmm, int lengthHmm)
{
    char keyword[128];
    if (!pwgFormatSizeName(keyword, sizeof keyword, "custom", nullptr, widthHmm, lengthHmm, nullptr))
        return {};
    return QByteArray(keyword);
}

QByteArray zeroMarginMediaCol(int widthHmm, int lengthHmm)
{
    return QByteArrayLiteral("{media-size={x-dimension=") + QByteArray::number(widthHmm) +
           QByteArrayLiteral(" y-dimension=") + QByteArray::number(lengthHmm) +
           QByteArrayLiteral("} media-bottom-margin=0 media-left-margin=0 media-right-margin=0 media-top-margin=0}");
}

// Requests that change the server's queues never ask anyone for a
// password: a refusal is reported, not prompted for on a terminal.
const char* noPassword(const char*, http_t*, const char*, const char*, void*)
{
    return nullptr;
}

bool isRefusal(ipp_status_t status)
{
    return status == IPP_STATUS_ERROR_FORBIDDEN || status == IPP_STATUS_ERROR_NOT_AUTHORIZED
           || status == IPP_STATUS_ERROR_NOT_AUTHENTICATED || status == IPP_STATUS_ERROR_CUPS_AUTHENTICATION_CANCELED;
}

QString ippText(ipp_attribute_t* attribute)
{
    const char* text = ippGetString(attribute, 0, nullptr);
    return text ? QString::fromUtf8(text) : QString();
}

// One administrative request; its status, IPP_STATUS_ERROR_INTERNAL when
// no answer came.
ipp_status_t administer(http_t* http, ipp_t* request)
{
    ipp_t* response = nullptr;
    {
        const SchedulerDeadline deadline = requestDeadline(http);
        response = cupsDoRequest(http, request, "/admin/");
    }
    const ipp_status_t status = response ? ippGetStatusCode(response) : cupsLastError();
    ippDelete(response);
    return status;
}

ipp_t* queueRequest(ipp_op_t operation, const QByteArray& name)
{
    ipp_t* request = ippNewRequest(operation);
    char uri[HTTP_MAX_URI];
    httpAssembleURIf(HTTP_URI_CODING_ALL, uri, sizeof uri, "ipp", nullptr, "localhost", 0, "/printers/%s",
                     name.constData());
    ippAddString(request, IPP_TAG_OPERATION, IPP_TAG_URI, "printer-uri", nullptr, uri);
    ippAddString(request, IPP_TAG_OPERATION, IPP_TAG_NAME, "requesting-user-name", nullptr, cupsUser());
    return request;
}

class CupsPrintingSystem final : public PrintingSystem {
public:
    void startJob() override
    {
        t_inJob = true;
        // Details older than this are read again; younger ones serve the
        // next job to the same printer as well.
        std::erase_if(t_sessions, [](const auto& kept) { return kept.second.age.hasExpired(sessionLifetimeMs); });
    }

    QStringList printerNames() override
    {
        QStringList names;
        forEachDestination([&](const cups_dest_t& dest) { names.append(destinationName(dest)); });
        return names;
    }

    QString defaultPrinterName() override
    {
        QString name;
        forEachDestination([&](const cups_dest_t& dest) {
            if (dest.is_default && name.isEmpty())
                name = destinationName(dest);
        });
        return name;
    }

    // A whole listing costs the server many times what its queues' states
    // do, so one is read again only when the queues, the server's default
    // or the lpoptions files have changed, or once it is a few seconds old
    // (printers found on the network come and go unannounced). The states
    // are read fresh every time.
    PrinterListing listing() override
    {
        // Listings come often ("/status" asks for one each time): the thread
        // keeps its connection to the server, and a failed one is dropped.
        static thread_local HttpPtr t_http;
        if (!t_http)
            t_http = connectToServer();
        if (!t_http)
            return unansweredListing();
        http_t* http = t_http.get();
        const std::optional<ServerQueues> server = askServerQueues(http);
        if (!server) {
            t_http.reset();
            return unansweredListing();
        }
        const KnownListing::Key key{server->names, server->defaultName, lpoptionsStamp()};
        std::optional<PrinterListing> known;
        {
            std::lock_guard lock(m_knownLock);
            if (m_known && m_known->key == key && m_known->age.elapsed() < wholeListingPeriodMs)
                known = m_known->listing;
        }
        if (!known) {
            known = wholeListing(http);
            if (!known->answered) {
                t_http.reset();
                return *known;
            }
            std::lock_guard lock(m_knownLock);
            m_known = KnownListing{key, *known, {}};
            m_known->age.start();
        }
        known->rawQueues = server->raw;
        // Each destination, instances included, in its queue's state now.
        for (const QString& name : std::as_const(known->names)) {
            const auto state = server->states.constFind(name.section(QLatin1Char('/'), 0, 0));
            if (state != server->states.cend())
                known->states.insert(name, *state);
        }
        return *known;
    }

    static PrinterListing unansweredListing()
    {
        PrinterListing listing;
        listing.answered = false;
        return listing;
    }

    // Everything libcups lists: the server's queues, instances and the
    // user's default from lpoptions, and printers found on the network.
    static PrinterListing wholeListing(http_t* http)
    {
        PrinterListing listing;
        cups_dest_t* dests = nullptr;
        int count = 0;
        {
            const SchedulerDeadline deadline = requestDeadline(http);
            count = cupsGetDests2(http, &dests);
        }
        for (int i = 0; i < count; ++i) {
            const QString name = destinationName(dests[i]);
            listing.names.append(name);
            listing.states.insert(name, queueState(dests[i]));
            if (dests[i].is_default && listing.defaultName.isEmpty())
                listing.defaultName = name;
        }
        const bool unanswered = count == 0 && cupsLastError() > IPP_STATUS_OK_EVENTS_COMPLETE;
        cupsFreeDests(count, dests);
        listing.answered = !unanswered;
        if (!unanswered) {
            // On CUPS the name a destination is listed under is the name
            // lp addresses ("queue/instance" included).
            QList<PrintQueue> queues;
            queues.reserve(listing.names.size());
            for (const QString& name : listing.names)
                queues.append({name, name});
            listing.queues = std::move(queues);
        }
        return listing;
    }

    // One small request for the server's queues, where a whole listing
    // asks for much more. An instance lives in lpoptions, which only the
    // listing reads.
    std::optional<bool> hasDestination(const QString& name) override
    {
        if (name.contains(QLatin1Char('/'))) {
            const PrinterListing found = listing();
            return found.answered ? std::optional<bool>(found.has(name)) : std::nullopt;
        }
        // Asked before every raw job, while its answer waits: the thread
        // keeps its connection, as listings do, and a failed one is dropped.
        static thread_local HttpPtr t_http;
        if (!t_http)
            t_http = connectToServer();
        if (!t_http)
            return std::nullopt;
        const std::optional<ServerQueues> server = askServerQueues(t_http.get());
        if (!server) {
            t_http.reset();
            return std::nullopt;
        }
        return server->names.contains(name);
    }

    // On CUPS the name a destination is listed under is the name lp
    // addresses ("queue/instance" included).
    bool queuesNamedAsListed() const override { return true; }

    std::optional<QList<PrintQueue>> printQueues() override
    {
        const HttpPtr http = connectToServer();
        if (!http)
            return std::nullopt;
        cups_dest_t* dests = nullptr;
        int count = 0;
        {
            const SchedulerDeadline deadline = requestDeadline(http.get());
            count = cupsGetDests2(http.get(), &dests);
        }
        if (count == 0 && cupsLastError() > IPP_STATUS_OK_EVENTS_COMPLETE) {
            cupsFreeDests(count, dests);
            return std::nullopt;
        }
        QList<PrintQueue> queues;
        for (int i = 0; i < count; ++i) {
            // On CUPS the name a destination is listed under is the name
            // lp addresses ("queue/instance" included).
            const QString name = destinationName(dests[i]);
            queues.append({name, name});
        }
        cupsFreeDests(count, dests);
        return queues;
    }

    std::optional<QList<PrinterPaper>> paperList(const QString& printer) override
    {
        Session* session = jobSession(printer);
        if (!session)
            return std::nullopt;
        QList<PrinterPaper> papers;
        const int count = cupsGetDestMediaCount(session->http.get(), session->dest.get(), session->info.get(),
                                                CUPS_MEDIA_FLAGS_DEFAULT);
        for (int i = 0; i < count; ++i) {
            cups_size_t size{};
            if (!cupsGetDestMediaByIndex(session->http.get(), session->dest.get(), session->info.get(), i,
                                         CUPS_MEDIA_FLAGS_DEFAULT, &size))
                continue;
            papers.append({QString::fromUtf8(size.media), size.width, size.length});
        }
        return papers;
    }

    bool supportsCustomPaper(const QString& printer, int widthHmm, int lengthHmm) override
    {
        const QByteArray name = customMediaName(widthHmm, lengthHmm);
        Session* session = name.isEmpty() ? nullptr : jobSession(printer);
        if (!session)
            return false;
        return cupsCheckDestSupported(session->http.get(), session->dest.get(), session->info.get(), CUPS_MEDIA,
                                      name.constData()) != 0;
    }

    PdfJobSubmission submitPdf(const PdfJobTicket& ticket, const QByteArray& pdf) override
    {
        PdfJobSubmission submission = submitOnSession(ticket, pdf);
        // A refused job may come of details that changed: the next one reads
        // them afresh.
        if (!submission.accepted)
            t_sessions.erase(ticket.printer);
        return submission;
    }

    DeviceListing devices(int backendSeconds) override
    {
        // Most systems let only the lpadmin group list devices: a refusal
        // is reported, never prompted for.
        cupsSetPasswordCB2(noPassword, nullptr);
        DeviceListing listing;
        const HttpPtr http = connectToServer();
        if (!http)
            return listing;
        // The queues first: their devices have a queue already.
        ipp_t* request = ippNewRequest(IPP_OP_CUPS_GET_PRINTERS);
        static const char* const queueAttributes[] = {"printer-name", "device-uri"};
        ippAddStrings(request, IPP_TAG_OPERATION, IPP_TAG_KEYWORD, "requested-attributes",
                      int(std::size(queueAttributes)), nullptr, queueAttributes);
        ippAddString(request, IPP_TAG_OPERATION, IPP_TAG_NAME, "requesting-user-name", nullptr, cupsUser());
        ipp_t* response = nullptr;
        {
            const SchedulerDeadline deadline = requestDeadline(http.get());
            response = cupsDoRequest(http.get(), request, "/");
        }
        if (!response)
            return listing;
        const ipp_status_t queuesStatus = ippGetStatusCode(response);
        for (ipp_attribute_t* a = ippFirstAttribute(response); a; a = ippNextAttribute(response)) {
            const char* name = ippGetName(a);
            if (!name || ippGetGroupTag(a) != IPP_TAG_PRINTER)
                continue;
            if (qstrcmp(name, "printer-name") == 0)
                listing.queueNames.append(ippText(a));
            else if (qstrcmp(name, "device-uri") == 0)
                listing.queuedUris.insert(ippText(a));
        }
        ippDelete(response);
        if (!isSuccess(queuesStatus) && queuesStatus != IPP_STATUS_ERROR_NOT_FOUND)
            return listing;

        // The server answers once its backends have, or their time is up.
        request = ippNewRequest(IPP_OP_CUPS_GET_DEVICES);
        ippAddInteger(request, IPP_TAG_OPERATION, IPP_TAG_INTEGER, "timeout", backendSeconds);
        ippAddString(request, IPP_TAG_OPERATION, IPP_TAG_NAME, "requesting-user-name", nullptr, cupsUser());
        const auto limit = std::chrono::seconds(backendSeconds) + std::chrono::milliseconds(schedulerTimeoutMs());
        httpSetTimeout(http.get(), std::chrono::duration<double>(limit).count(), nullptr, nullptr);
        {
            const SchedulerDeadline deadline(httpGetFd(http.get()),
                                             std::chrono::duration_cast<std::chrono::milliseconds>(limit));
            response = cupsDoRequest(http.get(), request, "/");
        }
        if (!response || isRefusal(ippGetStatusCode(response))) {
            listing.refused = isRefusal(response ? ippGetStatusCode(response) : cupsLastError());
            ippDelete(response);
            return listing;
        }
        listing.answered = isSuccess(ippGetStatusCode(response)) || ippGetStatusCode(response) == IPP_STATUS_ERROR_NOT_FOUND;
        DeviceInfo device;
        const auto keep = [&] {
            if (!device.uri.isEmpty())
                listing.devices.append(device);
            device = {};
        };
        for (ipp_attribute_t* a = ippFirstAttribute(response); a; a = ippNextAttribute(response)) {
            const char* name = ippGetName(a);
            if (!name) {
                keep();
                continue;
            }
            if (ippGetGroupTag(a) != IPP_TAG_PRINTER)
                continue;
            if (qstrcmp(name, "device-uri") == 0)
                device.uri = ippText(a);
            else if (qstrcmp(name, "device-class") == 0)
                device.deviceClass = ippText(a);
            else if (qstrcmp(name, "device-make-and-model") == 0)
                device.makeAndModel = ippText(a);
            else if (qstrcmp(name, "device-info") == 0)
                device.info = ippText(a);
            else if (qstrcmp(name, "device-id") == 0)
                device.deviceId = ippText(a);
        }
        keep();
        ippDelete(response);
        return listing;
    }

    QueueAddition addRawQueue(const QString& name, const QString& uri, const QString& info) override
    {
        cupsSetPasswordCB2(noPassword, nullptr);
        const HttpPtr http = connectToServer();
        if (!http)
            return {QueueAddition::Outcome::failed, QString::fromUtf8(cupsLastErrorString())};
        const QByteArray queue = name.toUtf8();
        const auto outcome = [](ipp_status_t status) {
            return QueueAddition{isRefusal(status) ? QueueAddition::Outcome::notAllowed : QueueAddition::Outcome::failed,
                                 QString::fromUtf8(cupsLastErrorString())};
        };

        // Add-Modify changes a queue that exists: only a new name is used,
        // so what is deleted on a failure below can only be this one.
        const std::optional<ServerQueues> existing = askServerQueues(http.get());
        if (!existing)
            return {QueueAddition::Outcome::failed, QString::fromUtf8(cupsLastErrorString())};
        if (existing->names.contains(name, Qt::CaseInsensitive))
            return {QueueAddition::Outcome::failed, QStringLiteral("a printer of that name exists already")};

        // A queue without a PPD is a raw one.
        ipp_t* request = queueRequest(IPP_OP_CUPS_ADD_MODIFY_PRINTER, queue);
        ippAddString(request, IPP_TAG_PRINTER, IPP_TAG_URI, "device-uri", nullptr, uri.toUtf8().constData());
        ippAddString(request, IPP_TAG_PRINTER, IPP_TAG_TEXT, "printer-info", nullptr, info.toUtf8().constData());
        const ipp_status_t added = administer(http.get(), request);
        if (!isSuccess(added)) {
            const QueueAddition refused = outcome(added);
            deleteQueue(http.get(), queue); // in case the server made it before it failed
            return refused;
        }
        // Then enabled and accepting jobs, as lpadmin -E does it.
        request = queueRequest(IPP_OP_CUPS_ADD_MODIFY_PRINTER, queue);
        ippAddInteger(request, IPP_TAG_PRINTER, IPP_TAG_ENUM, "printer-state", IPP_PSTATE_IDLE);
        ippAddBoolean(request, IPP_TAG_PRINTER, "printer-is-accepting-jobs", 1);
        const ipp_status_t enabled = administer(http.get(), request);
        if (!isSuccess(enabled)) {
            const QueueAddition failed = outcome(enabled);
            deleteQueue(http.get(), queue);
            return failed;
        }
        return {QueueAddition::Outcome::added, {}};
    }

    // One request a round for every job followed, on the follower's kept
    // connection.
    QHash<int, JobStatus> jobStatuses(const QList<int>& jobIds) override
    {
        static thread_local HttpPtr t_http;
        if (jobIds.isEmpty())
            return {};
        if (!t_http)
            t_http = connectToServer();
        if (!t_http)
            return {};
        auto statuses = askJobs(t_http.get(), jobIds, true);
        if (!statuses) {
            t_http.reset();
            return {};
        }
        return std::move(*statuses);
    }

private:
    static void deleteQueue(http_t* http, const QByteArray& queue)
    {
        administer(http, queueRequest(IPP_OP_CUPS_DELETE_PRINTER, queue));
    }

    PdfJobSubmission submitOnSession(const PdfJobTicket& ticket, const QByteArray& pdf)
    {
        Session* session = jobSession(ticket.printer);
        if (!session)
            return {false, 0, QString::fromUtf8(cupsLastErrorString())};
        http_t* http = session->http.get();
        cups_dest_t* dest = session->dest.get();
        cups_dinfo_t* info = session->info.get();
        // Its requests in one, with a second for every MiB of the document.
        const SchedulerDeadline deadline(httpGetFd(http),
            std::chrono::milliseconds(schedulerTimeoutMs()) * 4 + std::chrono::seconds(pdf.size() / (1024 * 1024)));

        Options options;
        addMedia(*session, ticket, options);
        options.add(CUPS_ORIENTATION, ticket.landscape ? QByteArrayLiteral(CUPS_ORIENTATION_LANDSCAPE)
                                                       : QByteArrayLiteral(CUPS_ORIENTATION_PORTRAIT));
        options.add(CUPS_COPIES, QByteArray::number(ticket.copies));
        options.add("print-scaling", QByteArrayLiteral("none"));

        int jobId = 0;
        const ipp_status_t created =
            cupsCreateDestJob(http, dest, info, &jobId, nullptr, options.count(), options.list());
        if (!isSuccess(created) || jobId <= 0)
            return {false, 0, QString::fromUtf8(cupsLastErrorString())};

        const auto refuse = [&]() -> PdfJobSubmission {
            const QString detail = QString::fromUtf8(cupsLastErrorString());
            cupsCancelDestJob(http, dest, jobId);
            return {false, jobId, detail};
        };
        if (cupsStartDestDocument(http, dest, info, jobId, nullptr, CUPS_FORMAT_PDF, 0, nullptr, 1) !=
            HTTP_STATUS_CONTINUE)
            return refuse();
        if (cupsWriteRequestData(http, pdf.constData(), size_t(pdf.size())) != HTTP_STATUS_CONTINUE) {
            cupsFinishDestDocument(http, dest, info);
            return refuse();
        }
        if (!isSuccess(cupsFinishDestDocument(http, dest, info)))
            return refuse();
        return {true, jobId, {}};
    }

    static constexpr qint64 wholeListingPeriodMs = 5000;
    struct KnownListing {
        struct Key {
            QStringList queues;
            QString serverDefault;
            QList<qint64> lpoptions;
            bool operator==(const Key&) const = default;
        };
        Key key;
        PrinterListing listing;
        QElapsedTimer age;
    };
    std::mutex m_knownLock;
    std::optional<KnownListing> m_known;

    // The steps of a job (papers, custom size, submission) share one
    // connection and one copy of the printer's details, kept for the jobs
    // that follow within sessionLifetimeMs: reading a printer's details
    // costs three requests, more than submitting a label. Per thread, as
    // libcups's own state is.
    // A thread that never started a job gets a fresh session per call.
    static constexpr qint64 sessionLifetimeMs = 5000;
    struct KeptSession {
        Session session;
        QElapsedTimer age;
    };
    static inline thread_local std::map<QString, KeptSession> t_sessions;
    static inline thread_local bool t_inJob = false;

    static Session* jobSession(const QString& printer)
    {
        if (!t_inJob)
            t_sessions.clear();
        if (const auto found = t_sessions.find(printer); found != t_sessions.end())
            return &found->second.session;
        auto session = openSession(printer);
        if (!session)
            return nullptr;
        KeptSession kept{std::move(*session), {}};
        kept.age.start();
        return &t_sessions.emplace(printer, std::move(kept)).first->second.session;
    }

    template <typename F>
    static void forEachDestination(F&& visit)
    {
        const HttpPtr http = connectToServer();
        if (!http)
            return;
        cups_dest_t* dests = nullptr;
        int count = 0;
        {
            const SchedulerDeadline deadline = requestDeadline(http.get());
            count = cupsGetDests2(http.get(), &dests);
        }
        for (int i = 0; i < count; ++i)
            visit(dests[i]);
        cupsFreeDests(count, dests);
    }

    // A listed paper goes by the printer's own entry for that size,
    // borderless where it has one; anything else as an exact size with zero
    // margins, which the scheduler honours where the printer can.
    static void addMedia(Session& session, const PdfJobTicket& ticket, Options& options)
    {
        if (!ticket.customPaper) {
            cups_size_t size{};
            if (cupsGetDestMediaBySize(session.http.get(), session.dest.get(), session.info.get(),
                                       ticket.paperWidthHmm, ticket.paperLengthHmm, CUPS_MEDIA_FLAGS_BORDERLESS,
                                       &size) ||
                cupsGetDestMediaBySize(session.http.get(), session.dest.get(), session.info.get(),
                                       ticket.paperWidthHmm, ticket.paperLengthHmm, CUPS_MEDIA_FLAGS_DEFAULT,
                                       &size)) {
                const int before = options.count();
                options.count() = cupsAddDestMediaOptions(session.http.get(), session.dest.get(),
                                                          session.info.get(), CUPS_MEDIA_FLAGS_DEFAULT, &size,
                                                          options.count(), &options.list());
                if (options.count() > before)
                    return;
            }
        }
        options.add("media-col", zeroMarginMediaCol(ticket.paperWidthHmm, ticket.paperLengthHmm));
    }
};

} // namespace

std::unique_ptr<PrintingSystem> makeCupsPrintingSystem()
{
    return std::make_unique<CupsPrintingSystem>();
}
