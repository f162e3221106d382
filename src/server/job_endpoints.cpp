/*
 * Answers a lookup of one logged print job: the id is cut out of the request target, the log is
 * searched for it, and the entry found becomes a JSON object. The log is held by reference, so the
 * store must outlive this object.
 */
#include "job_endpoints.h"

#include "iso_date.h"
#include "print_log_store.h"

#include <QJsonArray>
#include <QUrl>

using namespace Qt::StringLiterals;

JobEndpoints::JobEndpoints(const PrintLogStore& log)
    : m_log(log)
{
}

HttpResponse JobEndpoints::handleGetJob(const QString& path, const std::optional<QString>& origin) const
{
    // The id travels percent-encoded; a query is not part of it.
    QString encoded = path.mid(prefix.size());
    // Cutting comes before decoding, so an escaped question mark stays part of the id:
    // "/jobs/a%3Fb?x=1" leaves "a%3Fb" here and "a?b" once decoded.
    encoded.truncate(encoded.indexOf(u'?') < 0 ? encoded.size() : encoded.indexOf(u'?'));
    const QString jobId = QUrl::fromPercentEncoding(encoded.toUtf8());
    // The sender's own job: a Print Again from the window is not its.
    const PrintLogEntry* entry = jobId.isEmpty() ? nullptr : m_log.newestWithJobId(jobId, false);
    // Also reached when nothing follows the prefix, since an empty id is not looked up.
    if (!entry)
        return HttpResponse::json(
            QJsonObject { { u"error"_s, u"No print job with this id in the activity log."_s } }, 404, origin);

    // These two keys are in each 200 answer; the optional ones below are left out when unset, not
    // sent as null.
    QJsonObject answer { { u"jobId"_s, entry->jobId }, { u"success"_s, entry->success } };
    if (entry->printerName)
        answer.insert(u"printer"_s, *entry->printerName);
    if (entry->error)
        answer.insert(u"error"_s, *entry->error);
    if (entry->jobState)
        answer.insert(u"jobState"_s, *entry->jobState);
    if (entry->jobStateReasons)
        answer.insert(u"jobStateReasons"_s, QJsonArray::fromStringList(*entry->jobStateReasons));
    if (entry->jobStateMessage)
        answer.insert(u"jobStateMessage"_s, *entry->jobStateMessage);
    if (entry->finishedAt)
        answer.insert(u"finishedAt"_s, formatIsoUtc(*entry->finishedAt));
    if (entry->timings)
        answer.insert(u"timings"_s, entry->timings->toJson());
    return HttpResponse::json(answer, 200, origin);
}
