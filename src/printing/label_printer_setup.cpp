/*
 * Finds label printers the print system sees but has no queue for, and adds one as a raw queue.
 * discover() and add() run their request on the one worker thread and queue the result back to
 * this object's thread, where the members are changed and changed() is emitted. m_looking and
 * m_adding shut both out while either is under way. A look leaves the queue names that add() needs
 * to pick a free one, and an addition that worked starts a new look.
 */
#include "label_printer_setup.h"

#include "system_log.h"

#include <QRegularExpression>

#include <pwd.h>
#include <unistd.h>

using namespace Qt::StringLiterals;

namespace {

// The IEEE 1284 id's value for one of its keys ("CMD" or "COMMAND SET").
QStringList idValues(const QString& deviceId, const QStringList& keys)
{
    // The first field with a matching key wins: for "MFG:Acme;CMD:ZPL,EPL;" and the key CMD the
    // result is "ZPL" and "EPL". Fields without a colon are skipped.
    for (const QString& field : deviceId.split(u';', Qt::SkipEmptyParts)) {
        const qsizetype colon = field.indexOf(u':');
        if (colon < 0)
            continue;
        if (keys.contains(field.left(colon).trimmed(), Qt::CaseInsensitive))
            return field.mid(colon + 1).split(u',', Qt::SkipEmptyParts);
    }
    return {};
}

// Puts back the commas idValues() split at, so a model such as "X1,203dpi" stays whole.
QString idValue(const QString& deviceId, const QStringList& keys)
{
    return idValues(deviceId, keys).join(u',').trimmed();
}

QString userName()
{
    // The entry lives in storage the C library reuses, so the name is copied out at once. Without
    // an entry, a placeholder fills the command shown to the user.
    if (const passwd* entry = ::getpwuid(::getuid()); entry && entry->pw_name)
        return QString::fromLocal8Bit(entry->pw_name);
    return u"your-user-name"_s;
}

} // namespace

LabelPrinterSetup::LabelPrinterSetup(PrintingSystem& system, QObject* parent)
    : QObject(parent)
    , m_system(system)
{
    m_thread.setMaxThreadCount(1);
}

LabelPrinterSetup::~LabelPrinterSetup()
{
    // The running request uses this object and m_system, so neither may go before it ends.
    m_thread.waitForDone();
}

QString LabelPrinterSetup::notAllowedMessage()
{
    return u"This user may not add printers. Ask an administrator of this computer to add you to the "
           u"lpadmin group (sudo usermod -aG lpadmin "_s
           + userName()
           + u"), then log out and in again, or to add the printer with the system's printer settings."_s;
}

bool LabelPrinterSetup::isLabelPrinter(const DeviceInfo& device)
{
    static const QStringList classes { u"direct"_s, u"network"_s, u"serial"_s };
    // A backend's own entry ("socket", "ipp") names no device.
    if (!classes.contains(device.deviceClass) || !device.uri.contains(u"://"_s))
        return false;
    for (const QString& language : idValues(device.deviceId, { u"CMD"_s, u"COMMAND SET"_s })) {
        // A prefix is enough, so "ZPL II" and "ZPLII" both count.
        if (language.trimmed().startsWith(u"ZPL"_s, Qt::CaseInsensitive))
            return true;
    }
    // The word boundary stands only in front: "ZPL2" matches, "EZPL" does not.
    static const QRegularExpression zplWord(u"\\bZPL"_s, QRegularExpression::CaseInsensitiveOption);
    return zplWord.match(device.makeAndModel).hasMatch();
}

QString LabelPrinterSetup::shownName(const DeviceInfo& device)
{
    QString name = device.makeAndModel.trimmed();
    // Falls back in order: make and model, the maker and model from the device id, the info text,
    // then a fixed name. The outer trim removes the joining space when one half of the id is
    // missing.
    if (name.isEmpty() || name.compare(u"Unknown"_s, Qt::CaseInsensitive) == 0) {
        name = (idValue(device.deviceId, { u"MFG"_s, u"MANUFACTURER"_s }) + u' '
            + idValue(device.deviceId, { u"MDL"_s, u"MODEL"_s }))
                   .trimmed();
    }
    if (name.isEmpty())
        name = device.info.trimmed();
    return name.isEmpty() ? u"Label printer"_s : name;
}

QString LabelPrinterSetup::connection(const DeviceInfo& device)
{
    const QString scheme = device.uri.section(u':', 0, 0).toLower();
    if (scheme == u"usb")
        return u"USB"_s;
    if (device.deviceClass == u"serial")
        return u"Serial"_s;
    return u"Network"_s;
}

QString LabelPrinterSetup::queueNameFor(const DeviceInfo& device, const QStringList& taken)
{
    QString base;
    // A run of other characters becomes one underscore: "Acme X-1 (203 dpi)" gives
    // "Acme_X-1_203_dpi_", and the trailing underscore is cut below.
    for (const QChar c : shownName(device)) {
        const bool plain = (c >= u'a' && c <= u'z') || (c >= u'A' && c <= u'Z') || (c >= u'0' && c <= u'9')
                           || c == u'-' || c == u'.';
        if (plain)
            base += c;
        else if (!base.endsWith(u'_'))
            base += u'_';
    }
    while (base.startsWith(u'_') || base.startsWith(u'.'))
        base.remove(0, 1);
    while (base.endsWith(u'_'))
        base.chop(1);
    base = base.left(60);
    if (base.isEmpty())
        base = u"Label_Printer"_s;
    QString name = base;
    // Counts up from the unnumbered base: with "Acme_X1" and "acme_x1_2" taken, the result is
    // "Acme_X1_3". The suffix comes after the cut to 60 characters, so the name can be a little
    // longer.
    for (int n = 2; taken.contains(name, Qt::CaseInsensitive); ++n)
        name = base + u'_' + QString::number(n);
    return name;
}

void LabelPrinterSetup::discover()
{
    if (m_looking || m_adding)
        return;
    m_looking = true;
    Q_EMIT changed();
    m_thread.start([this] {
        DeviceListing listing = m_system.devices(backendSeconds);
        QMetaObject::invokeMethod(this, [this, listing = std::move(listing)] { looked(listing); },
                                  Qt::QueuedConnection);
    });
}

void LabelPrinterSetup::discoverUnlessRecent()
{
    // The timer is invalid until a first look has ended, so the first call gets through. It
    // restarts after a refused or unanswered look too, which holds off the next try as well.
    if (m_sinceLook.isValid() && m_sinceLook.elapsed() < recentSeconds * 1000)
        return;
    discover();
}

void LabelPrinterSetup::looked(const DeviceListing& listing)
{
    m_looking = false;
    m_sinceLook.start();
    m_looked = true;
    if (listing.refused) {
        // Nothing to offer this user, and no message on every visit to the
        // pane: one who may not look may not add either.
        if (!m_toldRefused)
            systemLog(u"LabelPrinterSetup: the print system (CUPS) lists its devices only to its administrators"_s);
        m_toldRefused = true;
        m_problem.reset();
        m_found.clear();
    } else if (!listing.answered) {
        systemLog(u"LabelPrinterSetup: the print system (CUPS) did not list its devices"_s);
        m_problem = u"The print system (CUPS) did not say which printers it can see."_s;
        m_found.clear();
    } else {
        m_problem.reset();
        QList<DeviceInfo> found;
        for (const DeviceInfo& device : listing.devices) {
            // A device reported twice under one URI is offered once.
            const bool known = std::any_of(found.begin(), found.end(),
                [&](const DeviceInfo& other) { return other.uri == device.uri; });
            if (isLabelPrinter(device) && !listing.queuedUris.contains(device.uri) && !known)
                found.append(device);
        }
        m_found = found;
        // Replaced after an answered look; a refused or unanswered one keeps the earlier names for
        // add().
        m_queueNames = listing.queueNames;
    }
    Q_EMIT changed();
}

void LabelPrinterSetup::add(const DeviceInfo& device)
{
    // Returns without a signal or a message, so the caller hears nothing of a request dropped
    // here.
    if (m_looking || m_adding)
        return;
    m_adding = true;
    m_problem.reset();
    Q_EMIT changed();
    // Worked out before the worker starts, because m_queueNames belongs to this object's thread.
    const QString name = queueNameFor(device, m_queueNames);
    const QString info = shownName(device) + u" (label printer, raw)"_s;
    m_thread.start([this, device, name, info] {
        const QueueAddition addition = m_system.addRawQueue(name, device.uri, info);
        QMetaObject::invokeMethod(
            this,
            [this, name, addition] {
                // Cleared first: discover() at the end of this handler would return at once while
                // it is set.
                m_adding = false;
                switch (addition.outcome) {
                case QueueAddition::Outcome::added:
                    systemLog(u"LabelPrinterSetup: added the raw queue "_s + name);
                    // Noted here because the look that follows may go unanswered, and the next
                    // add() must still avoid this name.
                    m_queueNames.append(name);
                    Q_EMIT queueAdded(name);
                    break;
                case QueueAddition::Outcome::notAllowed:
                    systemLog(u"LabelPrinterSetup: the print system refused to add "_s + name + u": "_s
                              + addition.detail);
                    // The system's own detail goes to the log; the window gets the steps that
                    // help. A plain failure shows the detail itself.
                    m_problem = notAllowedMessage();
                    break;
                case QueueAddition::Outcome::failed:
                    systemLog(u"LabelPrinterSetup: adding "_s + name + u" failed: "_s + addition.detail);
                    m_problem = u"The label printer could not be added: "_s + addition.detail;
                    break;
                }
                Q_EMIT changed();
                // Once the new listing has the device's URI among the queued ones, looked() drops
                // it from the printers on offer.
                if (addition.outcome == QueueAddition::Outcome::added)
                    discover();
            },
            Qt::QueuedConnection);
    });
}
