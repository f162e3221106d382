/*
 * Keeps printed labels as private files so a job can be printed again, and drops them by age and
 * count. An index in memory, guarded by a mutex, says which labels exist; the files follow it
 * through tasks on a single-threaded pool, so writes, reads and deletions run in the order they
 * were queued. Keeping a label indexes it at once and writes it later, and the write checks the
 * index before and after, since the label may have been dropped meanwhile. Expired entries leave
 * the index under the lock, and their files are deleted after it is released. Results and count
 * changes return to the object's thread as queued calls.
 */
#include "saved_labels.h"

#include "json_decode.h"
#include "own_file.h"
#include "system_log.h"
#include "text.h"

#include <QCoreApplication>
#include <QDir>
#include <QJsonObject>
#include <QFile>
#include <QFileInfo>
#include <QRegularExpression>
#include <QThread>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <sys/stat.h>
#include <unistd.h>

using namespace Qt::StringLiterals;

namespace {
// The first line break may sit at offset 16384 at most. Together with the document bound this also
// limits how much read() loads.
constexpr qint64 maxHeaderBytes = 16 * 1024;
constexpr qint64 maxCopies = 10;
// A label "kept" further ahead than this was kept under a clock since set
// back: its age cannot be told, so it goes.
constexpr qint64 futureSlackMs = 5 * 60 * 1000;
// An expired label can stay in the index until the next tick, but read() expires labels itself
// before it looks one up.
constexpr int pruneIntervalMs = 60 * 1000;

const QRegularExpression& fileNamePattern()
{
    // Group 1 is the time of keeping in milliseconds, group 2 the entry id. Fifteen digits always
    // fit a qint64, so scan() converts them without overflow.
    static const QRegularExpression pattern(
        u"^([0-9]{1,15})-([0-9A-F]{8}-[0-9A-F]{4}-[0-9A-F]{4}-[0-9A-F]{4}-[0-9A-F]{12})\\.label$"_s);
    return pattern;
}

// What an interrupted atomic save leaves: the name and six letters or digits.
const QRegularExpression& leftoverPattern()
{
    // The six characters match the suffix writePrivately() appends; change both together, or
    // leftovers are no longer found.
    static const QRegularExpression pattern(
        u"^[0-9]{1,15}-[0-9A-F]{8}-[0-9A-F]{4}-[0-9A-F]{4}-[0-9A-F]{4}-[0-9A-F]{12}\\.label\\.[A-Za-z0-9]{6}$"_s);
    return pattern;
}

QString idText(const QUuid& id)
{
    // QUuid writes lower case, while the file name pattern accepts only upper case and decode()
    // compares the id's text exactly.
    return id.toString(QUuid::WithoutBraces).toUpper();
}

bool shortText(const QString& text)
{
    return text.size() <= Text::maxEchoedLength;
}

// A new file only this user may read, written whole under a temporary name
// and then renamed into place, so a reader never meets half a label. Not
// synced: a label lost to a crash is only one that cannot be printed again,
// and a sync per label would cost the printing more than the label is worth.
std::optional<QString> writePrivately(const QString& path, const QList<QByteArray>& parts)
{
    // The temporary file sits in the same folder, so the rename stays within one file system and
    // is atomic.
    const QString temporary = path + u'.' + QUuid::createUuid().toString(QUuid::Id128).left(6);
    QFile file(temporary);
    // NewOnly fails if the name already exists, a link included, and the permissions apply from
    // the file's creation.
    if (!file.open(QIODevice::WriteOnly | QIODevice::NewOnly, QFileDevice::ReadOwner | QFileDevice::WriteOwner))
        return file.errorString();
    for (const QByteArray& part : parts) {
        // A short write counts as a failure. The error text is taken before remove(), which can
        // reset it.
        if (file.write(part) != part.size()) {
            const QString error = file.errorString();
            file.remove();
            return error;
        }
    }
    // write() may only fill QFile's buffer, so a full disk can first show here; close() would not
    // return the failure.
    if (!file.flush()) {
        const QString error = file.errorString();
        file.remove();
        return error;
    }
    file.close();
    // The system call replaces an existing file of that name, which QFile::rename refuses to do.
    if (::rename(QFile::encodeName(temporary).constData(), QFile::encodeName(path).constData()) != 0) {
        const QString error = QString::fromLocal8Bit(std::strerror(errno));
        QFile::remove(temporary);
        return error;
    }
    return std::nullopt;
}
} // namespace

SavedLabels::SavedLabels(const QString& folder, const Clock& clock, QObject* parent)
    : QObject(parent)
    , m_folder(folder)
    , m_clock(clock)
{
    // A single thread turns the pool into a queue: a read runs after the writes queued before it,
    // and a deletion after the write it undoes.
    m_thread.setMaxThreadCount(1);
    // A label is kept while its job is still being answered: the writing
    // takes only a core nothing else wants.
    m_thread.setThreadPriority(QThread::IdlePriority);
    m_pruneTimer.setInterval(pruneIntervalMs);
    connect(&m_pruneTimer, &QTimer::timeout, this, &SavedLabels::prune);
    scan();
}

SavedLabels::~SavedLabels()
{
    m_pruneTimer.stop();
    // Queued tasks use the mutex and the index, so they must end before the members go. A read
    // that finishes only here no longer gets its callback: calls queued to this object die with
    // it.
    m_thread.waitForDone();
}

QString SavedLabels::missingMessage()
{
    return u"This label is no longer kept, so it cannot be printed again. Lumetra keeps the last %1 labels "
           u"for %2 hours."_s.arg(capacity)
        .arg(keepFor.count());
}

QString SavedLabels::pathOf(const Kept& kept) const
{
    // The name follows from the index entry alone, so writing, reading and deleting agree on it
    // without storing a path. It must keep matching fileNamePattern().
    return m_folder + u'/' + QString::number(kept.savedAtMs) + u'-' + idText(kept.entryId) + u".label"_s;
}

void SavedLabels::scan()
{
    // Only this store writes here, and it has written nothing yet: a save
    // in progress is one a killed run left behind.
    const QFileInfoList files = QDir(m_folder).entryInfoList(
        QDir::Files | QDir::Hidden | QDir::System | QDir::NoSymLinks | QDir::NoDotAndDotDot);
    std::vector<Kept> found;
    for (const QFileInfo& file : files) {
        if (file.isSymLink())
            continue;
        if (leftoverPattern().match(file.fileName()).hasMatch()) {
            QFile::remove(file.filePath());
            continue;
        }
        const QRegularExpressionMatch match = fileNamePattern().match(file.fileName());
        if (!match.hasMatch())
            continue;
        // Marked as written because a file gets its final name only once complete. Its contents
        // are not checked until read().
        found.push_back({ QUuid::fromString(match.captured(2)), match.captured(1).toLongLong(), true });
    }
    // Folder order is not relied on: takeExpired() drops from the front and keep() inserts by
    // binary search, so both need the oldest first.
    std::sort(found.begin(), found.end(),
        [](const Kept& a, const Kept& b) { return a.savedAtMs < b.savedAtMs; });
    std::vector<Kept> gone;
    {
        const std::lock_guard lock(m_mutex);
        m_kept = std::move(found);
        gone = takeExpired();
    }
    removeFiles(gone);
    announce();
}

// The caller holds m_mutex, and passes the result to removeFiles() once the lock is released.
std::vector<SavedLabels::Kept> SavedLabels::takeExpired()
{
    const qint64 now = m_clock.wallNow().toMSecsSinceEpoch();
    const qint64 keepMs = std::chrono::duration_cast<std::chrono::milliseconds>(keepFor).count();
    std::vector<Kept> gone;
    std::erase_if(m_kept, [&](const Kept& kept) {
        // With 24 hours, a label exactly 86,400,000 ms old goes. One dated 300,000 ms ahead stays,
        // one at 300,001 goes.
        const bool expired = now - kept.savedAtMs >= keepMs || kept.savedAtMs - now > futureSlackMs;
        if (expired)
            gone.push_back(kept);
        return expired;
    });
    // Applied after the age bound, so expired labels do not count: with 53 left, the three oldest
    // go.
    while (int(m_kept.size()) > capacity) {
        gone.push_back(m_kept.front());
        m_kept.erase(m_kept.begin());
    }
    return gone;
}

void SavedLabels::removeFiles(const std::vector<Kept>& gone)
{
    for (const Kept& kept : gone) {
        // A missing file is no error: the label may have been dropped before its write began.
        if (::unlink(QFile::encodeName(pathOf(kept)).constData()) != 0 && errno != ENOENT)
            systemLog(u"SavedLabels: could not delete %1: "_s.arg(pathOf(kept))
                + QString::fromLocal8Bit(std::strerror(errno)));
    }
}

bool SavedLabels::ensureFolder(QString& error)
{
    const QByteArray name = QFile::encodeName(m_folder);
    struct stat info {};
    // lstat looks at the name itself, so a link to a folder is seen as a link and refused below.
    if (::lstat(name.constData(), &info) != 0) {
        // Only a missing folder is created, and only its last level: without the parent, mkdir
        // fails and the error is reported.
        if (errno != ENOENT || ::mkdir(name.constData(), S_IRWXU) != 0) {
            error = QString::fromLocal8Bit(std::strerror(errno));
            return false;
        }
        return true;
    }
    // A link or a file in its place is not followed, nor written through.
    if (!S_ISDIR(info.st_mode)) {
        error = u"it is not a folder"_s;
        return false;
    }
    if (info.st_uid != ::getuid()) {
        error = u"it belongs to another user"_s;
        return false;
    }
    if ((info.st_mode & (S_IRWXG | S_IRWXO)) != 0 && ::chmod(name.constData(), S_IRWXU) != 0) {
        error = QString::fromLocal8Bit(std::strerror(errno));
        return false;
    }
    return true;
}

void SavedLabels::keep(Label label)
{
    const qint64 size = label.document.size();
    // decode() would refuse such a document on reading it back.
    if (size <= 0 || size > maxDocumentBytes)
        return;
    // Indexed before its file exists, so has() and count() include it at once; read() waits for
    // the written flag.
    Kept kept { label.entryId, m_clock.wallNow().toMSecsSinceEpoch(), false };
    {
        const std::lock_guard lock(m_mutex);
        // With 10 MB pending, a label of 6 MB just fits the 16 MB and one of 7 MB is turned away.
        if (m_pendingBytes + size > maxPendingBytes) {
            systemLog(u"SavedLabels.keep: the label of job %1 is not kept for Print Again: "
                      u"%2 MB of labels are still being written"_s.arg(
                          label.jobId, QString::number(m_pendingBytes / 1048576)));
            return;
        }
        m_pendingBytes += size;
        // Among equal times the later call goes last and counts as newer. After the clock is set
        // back, the place may be in the middle.
        const auto at = std::upper_bound(m_kept.begin(), m_kept.end(), kept,
            [](const Kept& a, const Kept& b) { return a.savedAtMs < b.savedAtMs; });
        m_kept.insert(at, kept);
    }
    m_thread.start([this, kept, label = std::move(label), size] {
        write(kept, label);
        std::vector<Kept> gone;
        {
            const std::lock_guard lock(m_mutex);
            // Every way out of write() comes back here, so the bytes are released whether the
            // label was written, skipped or failed.
            m_pendingBytes -= size;
            gone = takeExpired();
        }
        removeFiles(gone);
        // The prune timer belongs to this object's thread, so the worker may not touch it
        // directly.
        QMetaObject::invokeMethod(this, [this] { announce(); }, Qt::QueuedConnection);
    });
}

void SavedLabels::write(const Kept& kept, const Label& label)
{
    const auto forget = [&] {
        const std::lock_guard lock(m_mutex);
        std::erase_if(m_kept, [&](const Kept& k) { return k.entryId == kept.entryId; });
    };
    {
        // Cleared, or pushed out by newer labels, before its turn came.
        const std::lock_guard lock(m_mutex);
        if (std::none_of(m_kept.begin(), m_kept.end(), [&](const Kept& k) { return k.entryId == kept.entryId; }))
            return;
    }
    QString error;
    if (ensureFolder(error)) {
        // Header and document go as two parts, which spares joining up to 10 MB into another
        // buffer.
        if (const auto failed = writePrivately(pathOf(kept), { encodeHeader(label), label.document }))
            error = *failed;
    } else {
        error = m_folder + u": "_s + error;
    }
    if (!error.isEmpty()) {
        // Takes the label out of the index, so has() stops promising a copy that was never stored.
        forget();
        systemLog(u"SavedLabels.keep failed: the label of job %1 is not kept for Print Again: "_s.arg(
                      label.jobId)
            + error);
        return;
    }
    bool stillKept = false;
    {
        const std::lock_guard lock(m_mutex);
        for (Kept& k : m_kept) {
            if (k.entryId == kept.entryId) {
                // Set under the lock after the rename, so read() does not look for a file that is
                // not yet in place.
                k.written = true;
                stillKept = true;
            }
        }
    }
    // Cleared while it was being written.
    if (!stillKept)
        removeFiles({ kept });
}

void SavedLabels::read(const QUuid& entryId, std::function<void(std::variant<Label, QString>)> done)
{
    m_thread.start([this, entryId, done = std::move(done)]() mutable {
        std::vector<Kept> gone;
        std::optional<Kept> found;
        {
            const std::lock_guard lock(m_mutex);
            gone = takeExpired();
            // There is no early exit: if an entry was kept twice, the last match, the newest, is
            // used.
            for (const Kept& kept : m_kept) {
                if (kept.entryId == entryId && kept.written)
                    found = kept;
            }
        }
        removeFiles(gone);
        std::variant<Label, QString> result = missingMessage();
        if (found) {
            const auto bytes = readPrivateFile(pathOf(*found), maxHeaderBytes + maxDocumentBytes);
            std::optional<Label> label;
            if (const auto* read = std::get_if<QByteArray>(&bytes))
                label = decode(*read);
            // The id inside must equal the one asked for, so a file renamed to another entry's
            // name is refused.
            if (label && label->entryId == entryId) {
                result = std::move(*label);
            } else {
                systemLog(u"SavedLabels.read: %1 is not a label of ours ("_s.arg(pathOf(*found))
                    + (std::holds_alternative<QString>(bytes) ? std::get<QString>(bytes) : u"malformed"_s)
                    + u"); deleted"_s);
                {
                    const std::lock_guard lock(m_mutex);
                    std::erase_if(m_kept, [&](const Kept& k) { return k.entryId == entryId; });
                }
                removeFiles({ *found });
                result = u"The kept copy of this label could not be read, so it cannot be printed again."_s;
            }
        }
        QMetaObject::invokeMethod(
            this,
            [this, done = std::move(done), result = std::move(result)]() mutable {
                // The count is announced first, so its listeners have run before the callback sees
                // the result.
                announce();
                done(std::move(result));
            },
            Qt::QueuedConnection);
    });
}

bool SavedLabels::has(const QUuid& entryId) const
{
    const std::lock_guard lock(m_mutex);
    return std::any_of(m_kept.begin(), m_kept.end(), [&](const Kept& k) { return k.entryId == entryId; });
}

int SavedLabels::count() const
{
    const std::lock_guard lock(m_mutex);
    return int(m_kept.size());
}

void SavedLabels::clear()
{
    std::vector<Kept> gone;
    {
        const std::lock_guard lock(m_mutex);
        // The index is empty at once, so has() turns false immediately and writes still queued
        // find their label gone and skip it.
        gone = std::exchange(m_kept, {});
    }
    m_thread.start([this, gone] {
        removeFiles(gone);
        // Whatever else of ours is there too.
        const QFileInfoList files
            = QDir(m_folder).entryInfoList(QDir::Files | QDir::Hidden | QDir::System | QDir::NoDotAndDotDot);
        // Names matching neither pattern are left alone. Links are listed here, unlike in scan();
        // removing one deletes the link, not its target.
        for (const QFileInfo& file : files) {
            if (fileNamePattern().match(file.fileName()).hasMatch()
                || leftoverPattern().match(file.fileName()).hasMatch())
                QFile::remove(file.filePath());
        }
    });
    announce();
}

void SavedLabels::forget(const QUuid& entryId)
{
    std::vector<Kept> gone;
    {
        const std::lock_guard lock(m_mutex);
        std::erase_if(m_kept, [&](const Kept& k) {
            if (k.entryId != entryId)
                return false;
            gone.push_back(k);
            return true;
        });
    }
    if (gone.empty())
        return;
    // After its write, which runs first on the same thread.
    m_thread.start([this, gone] { removeFiles(gone); });
    announce();
}

void SavedLabels::prune()
{
    std::vector<Kept> gone;
    {
        const std::lock_guard lock(m_mutex);
        gone = takeExpired();
    }
    if (gone.empty())
        return;
    m_thread.start([this, gone] { removeFiles(gone); });
    announce();
}

void SavedLabels::waitForIdle()
{
    m_thread.waitForDone();
    // The finished tasks only queued their announcements and read callbacks; this delivers them
    // before returning. Call it on this object's thread.
    QCoreApplication::sendPostedEvents(this, QEvent::MetaCall);
}

void SavedLabels::announce()
{
    const int kept = count();
    // A running timer is not restarted: with a label every 30 seconds, each restart would push the
    // tick back and pruning would never run.
    if (kept > 0 && !m_pruneTimer.isActive())
        m_pruneTimer.start();
    else if (kept == 0)
        m_pruneTimer.stop();
    Q_EMIT countChanged();
}

QByteArray SavedLabels::encode(const Label& label)
{
    return encodeHeader(label) + label.document;
}

QByteArray SavedLabels::encodeHeader(const Label& label)
{
    QJsonObject header { { u"entryId"_s, idText(label.entryId) }, { u"jobId"_s, label.jobId },
        { u"labelType"_s, label.labelType }, { u"fileType"_s, label.fileType }, { u"copies"_s, label.copies },
        { u"bytes"_s, qint64(label.document.size()) } };
    // An absent value is left out rather than written empty, so decode() gives back an absent one.
    if (label.orderNumber)
        header.insert(u"orderNumber"_s, *label.orderNumber);
    if (label.carrier)
        header.insert(u"carrier"_s, *label.carrier);
    // Compact JSON holds no line break: the first one ends the header.
    return compactJson(header) + '\n';
}

std::optional<SavedLabels::Label> SavedLabels::decode(const QByteArray& bytes)
{
    const qsizetype end = bytes.indexOf('\n');
    if (end < 0 || end > maxHeaderBytes)
        return std::nullopt;
    const auto header = parseJsonObject(bytes.first(end));
    if (!header)
        return std::nullopt;
    JsonReader r(*header);
    Label label;
    const QString id = r.requiredString(u"entryId");
    label.jobId = r.requiredString(u"jobId");
    label.labelType = r.requiredString(u"labelType");
    label.fileType = r.requiredString(u"fileType");
    label.copies = r.requiredInt(u"copies");
    label.orderNumber = r.optionalString(u"orderNumber");
    label.carrier = r.optionalString(u"carrier");
    const qint64 size = r.requiredInt(u"bytes");
    if (!r.ok())
        return std::nullopt;
    label.entryId = QUuid::fromString(id);
    // With the break at offset 199 in a file of 1000 bytes, 800 remain, and the header must say
    // 800; a cut or extended file fails.
    const qint64 rest = bytes.size() - end - 1;
    // Malformed id text parses to a null id. Comparing the text again also refuses other
    // spellings, such as lower case.
    if (label.entryId.isNull() || idText(label.entryId) != id || size != rest || size <= 0
        || size > maxDocumentBytes || (label.fileType != u"pdf" && label.fileType != u"zpl") || label.copies < 1
        || label.copies > maxCopies || !shortText(label.jobId) || !shortText(label.labelType)
        || !shortText(label.orderNumber.value_or(QString())) || !shortText(label.carrier.value_or(QString())))
        return std::nullopt;
    label.document = bytes.sliced(end + 1);
    return label;
}
