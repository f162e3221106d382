/*
 * Turns the signals of AttentionState into desktop notifications over D-Bus, merging those that
 * belong together. post() files an event under a key and starts a short timer; when it runs out,
 * send() makes an asynchronous call, or queues the key while too many calls are under way. The
 * reply brings the notification's id, which later events under the same key use to update it in
 * place. A click comes back through actionInvoked() and opens the matching pane. A missing service
 * and a silent one are each logged once, and later events are still tried.
 */
#include "desktop_notifier.h"

#include "app_services.h"
#include "attention_state.h"
#include "local_print_server.h"
#include "mapping_store.h"
#include "print_log_entry.h"
#include "security_manager.h"
#include "system_log.h"
#include "test_limits.h"
#include "window_wording.h"

#include <QDBusPendingCallWatcher>
#include <QDBusPendingReply>
#include <QElapsedTimer>

using namespace Qt::StringLiterals;

namespace {
const QString service = u"org.freedesktop.Notifications"_s;
const QString path = u"/org/freedesktop/Notifications"_s;
const QString interface = u"org.freedesktop.Notifications"_s;
// At most this many label types are named in a merged notification.
constexpr int namedLabelTypes = 3;
} // namespace

// One notification and the events merged into it. It moves from the running timer, perhaps through
// the queue, to a call under way, and back to the timer if something came in meanwhile. It is
// shared because a pending reply still needs it after m_groups has let go of it.
struct DesktopNotifier::Group {
    Pane pane = Pane::printers;
    int count = 0;
    QStringList labelTypes;
    Note note;
    // Zero until the service has answered; sent as zero, it asks for a new notification.
    uint shownId = 0;
    bool inFlight = false;
    bool waiting = false; // due, in m_waiting until a call is free
    bool dirty = false; // changed while its call was under way
    QTimer merge;
    QElapsedTimer lastSent;
};

DesktopNotifier::DesktopNotifier(AppServices& services, QDBusConnection bus, QObject* parent)
    : QObject(parent)
    , m_services(services)
    , m_attention(AttentionState::of(services))
    , m_bus(std::move(bus))
    , m_callTimeoutMs(int(
          TestLimits::lowered(TestLimits::Limit::notify, std::chrono::milliseconds(callTimeoutMs)).count()))
{
    connect(&m_attention, &AttentionState::labelDidNotPrint, this, &DesktopNotifier::labelDidNotPrint);
    connect(&m_attention, &AttentionState::printerTroubleBegan, this,
        [this](const QString& printer, const QString& trouble) {
            // One key per printer, so a second trouble soon after the first replaces its text.
            post(u"printer\n"_s + printer, Pane::printers, [=](Group&) { return printerNote(printer, trouble); });
        });
    connect(&m_attention, &AttentionState::pairingRevoked, this,
        [this]() { post(u"pairing"_s, Pane::settings, [](Group&) { return pairingNote(); }); });
    connect(&m_attention, &AttentionState::serverFailed, this, [this](const QString& message) {
        post(u"server"_s, Pane::settings, [=](Group&) { return serverNote(message); });
    });
    // What went wrong before the desktop came up is told too: a server
    // that couldn't start, a pairing found revoked at start.
    const ServerState& server = services.server().state();
    if (server.kind == ServerState::Kind::failed) {
        const QString message = WindowWording::forWindow(server.message);
        post(u"server"_s, Pane::settings, [=](Group&) { return serverNote(message); });
    }
    if (services.securityManager().pairingRejected())
        post(u"pairing"_s, Pane::settings, [](Group&) { return pairingNote(); });
    // Without a bus the events are still posted; send() then logs why nothing is shown. The slots
    // are given by name because QDBusConnection looks them up by their signature.
    if (m_bus.isConnected()) {
        m_bus.connect(service, path, interface, u"ActionInvoked"_s, this, SLOT(actionInvoked(uint, QString)));
        m_bus.connect(
            service, path, interface, u"NotificationClosed"_s, this, SLOT(notificationClosed(uint, uint)));
    }
}

DesktopNotifier::~DesktopNotifier() = default;

bool DesktopNotifier::enabled() const
{
    // Read afresh by both post() and send(), so turning the setting off also stops what is still
    // waiting for its timer.
    return m_services.mappingStore().config().desktopNotifications;
}

DesktopNotifier::Note DesktopNotifier::labelsNote(
    int count, const QStringList& labelTypes, const QString& printer, const QString& reason)
{
    const QString where = printer.isEmpty() ? QString() : u" on "_s + printer;
    // A single label puts its type in the heading and the cause in the body: "UPS Ground 4×6
    // didn't print", then "Label_4x6: out of labels".
    if (count <= 1) {
        const QString name = labelTypes.isEmpty() ? u"A label"_s : labelTypes.constFirst();
        return { name + u" didn't print"_s, (printer.isEmpty() ? QString() : printer + u": "_s) + reason };
    }
    // Five failures over four label types give a heading that starts "5 labels didn't print", and
    // a body with the first three types and "and 1 more".
    QString names = labelTypes.mid(0, namedLabelTypes).join(u", "_s);
    if (labelTypes.size() > namedLabelTypes)
        names += u" and %1 more"_s.arg(labelTypes.size() - namedLabelTypes);
    // The last two texts are filled in by one call, so a "%3" inside a printer's name is not taken
    // for a placeholder.
    return { u"%1 labels didn't print%2: %3"_s.arg(count).arg(where, reason), names };
}

DesktopNotifier::Note DesktopNotifier::printerNote(const QString& printer, const QString& trouble)
{
    return { printer + u": "_s + trouble.toLower(),
        u"Labels for this printer wait until it is fixed, or fail."_s };
}

DesktopNotifier::Note DesktopNotifier::pairingNote()
{
    return { u"Pairing revoked in Quarvel"_s,
        u"Nothing prints until this computer is paired again. Open Settings to pair it."_s };
}

DesktopNotifier::Note DesktopNotifier::serverNote(const QString& message)
{
    return { u"Lumetra isn't listening"_s, message };
}

void DesktopNotifier::labelDidNotPrint(const PrintLogEntry& entry)
{
    const QString printer = entry.printerName.value_or(QString());
    const QString reason = AttentionState::failureReason(entry);
    const QString name = m_attention.labelTypeName(entry.labelType);
    // Printer and reason form the key: labels that failed for the same cause on the same printer
    // share a notification, whatever their type. The count rises with each label, while a type is
    // listed once.
    post(u"label\n"_s + printer + u"\n"_s + reason, Pane::activity, [=](Group& group) {
        ++group.count;
        if (!group.labelTypes.contains(name))
            group.labelTypes << name;
        return labelsNote(group.count, group.labelTypes, printer, reason);
    });
}

void DesktopNotifier::post(const QString& key, Pane pane, const std::function<Note(Group&)>& note)
{
    if (!enabled())
        return;
    std::shared_ptr<Group>& slot = m_groups[key];
    // Merging goes on while anything is pending, or for keepMergingMs after the last answer. After
    // that a fresh group starts counting at zero and gets a notification of its own.
    const bool merging = slot
        && (slot->merge.isActive() || slot->inFlight || slot->waiting
            || (slot->shownId != 0 && slot->lastSent.isValid() && slot->lastSent.elapsed() < keepMergingMs));
    if (!merging) {
        slot = std::make_shared<Group>();
        slot->merge.setSingleShot(true);
        slot->merge.setInterval(mergeMs);
        // The timer captures the key and not the group, which would otherwise own itself through
        // its own timer and never be freed.
        connect(&slot->merge, &QTimer::timeout, this, [this, key]() { send(key); });
    }
    Group& group = *slot;
    group.pane = pane;
    group.note = note(group);
    // With a call under way the reply handler sends the new text; a queued group is sent with its
    // latest text anyway. A running timer is left alone, so a steady stream of failures can't hold
    // the notification back.
    if (group.inFlight)
        group.dirty = true;
    else if (!group.waiting && !group.merge.isActive())
        group.merge.start();
}

void DesktopNotifier::send(const QString& key)
{
    const std::shared_ptr<Group> group = m_groups.value(key);
    if (!group || !enabled())
        return;
    if (!m_bus.isConnected()) {
        noService(u"no session bus"_s);
        return;
    }
    if (m_callsInFlight >= maxCallsInFlight) {
        // Sent when a call is free, with what it says by then.
        if (!group->waiting) {
            group->waiting = true;
            m_waiting << key;
        }
        return;
    }
    QDBusMessage call = QDBusMessage::createMethodCall(service, path, interface, u"Notify"_s);
    // The urgency has to travel as a byte, hence the uchar; a plain int would go out as another
    // D-Bus type.
    const QVariantMap hints { { u"desktop-entry"_s, u"lumetra"_s },
        { u"urgency"_s, QVariant::fromValue(uchar(1)) } };
    call << u"Lumetra"_s << group->shownId << u"lumetra"_s << group->note.summary << group->note.body
         << QStringList { u"default"_s, u"Open Lumetra"_s } << hints << int(-1);
    // Set before the call goes out, which carries the text as it is now; whatever comes later
    // marks the group dirty again.
    group->inFlight = true;
    group->dirty = false;
    ++m_callsInFlight;
    auto* watcher = new QDBusPendingCallWatcher(m_bus.asyncCall(call, m_callTimeoutMs), this);
    // The group is captured to outlive its place in m_groups. The watcher belongs to this object,
    // so no reply is handled after destruction.
    connect(watcher, &QDBusPendingCallWatcher::finished, this, [this, key, group](QDBusPendingCallWatcher* done) {
        done->deleteLater();
        const QDBusPendingReply<uint> reply = *done;
        group->inFlight = false;
        --m_callsInFlight;
        if (reply.isError()) {
            const QDBusError::ErrorType type = reply.error().type();
            // Silence is told apart from other errors: a service that is slow to answer may well
            // exist.
            if (type == QDBusError::NoReply || type == QDBusError::Timeout || type == QDBusError::TimedOut)
                noAnswer();
            else
                noService(reply.error().name() + u": "_s + reply.error().message());
        } else {
            group->shownId = reply.value();
            // The merging time runs from the answer, not from the call.
            group->lastSent.start();
            m_panes.insert(group->shownId, group->pane);
            // What came while the call was under way updates what is shown.
            if (group->dirty && m_groups.value(key) == group)
                group->merge.start();
        }
        // A failed call frees its place as well, so the queue moves on either way.
        sendWaiting();
    });
}

void DesktopNotifier::sendWaiting()
{
    while (m_callsInFlight < maxCallsInFlight && !m_waiting.isEmpty()) {
        const QString key = m_waiting.takeFirst();
        const std::shared_ptr<Group> group = m_groups.value(key);
        if (!group || !group->waiting)
            continue;
        // Cleared before send(), which adds a key to the queue only while this is false.
        group->waiting = false;
        send(key);
    }
}

void DesktopNotifier::noService(const QString& why)
{
    if (m_toldNoService)
        return;
    m_toldNoService = true;
    systemLog(u"DesktopNotifier: no desktop notification service (%1); labels that didn't print show in "
              u"the window and the tray only"_s.arg(why));
}

void DesktopNotifier::noAnswer()
{
    if (m_toldNoAnswer)
        return;
    m_toldNoAnswer = true;
    systemLog(
        u"DesktopNotifier: the desktop notification service did not answer within %1 s; later "
        u"notifications are still sent, and labels that didn't print show in the window and the tray"_s.arg(
            m_callTimeoutMs / 1000.0));
}

void DesktopNotifier::actionInvoked(uint id, const QString& action)
{
    const auto found = m_panes.constFind(id);
    // The signal is not limited to this program's notifications, so ids not recorded here are
    // ignored.
    if (found == m_panes.constEnd() || action != u"default"_s)
        return;
    m_services.requestMainWindow(found.value());
}

void DesktopNotifier::notificationClosed(uint id, uint)
{
    m_panes.remove(id);
    for (auto it = m_groups.begin(); it != m_groups.end(); ++it) {
        const Group& group = *it.value();
        // A group with work pending stays, because its timer, queued key or reply still looks it
        // up. Once an idle one is erased, the next failure under its key counts from one again.
        if (group.shownId == id && !group.inFlight && !group.waiting && !group.merge.isActive()) {
            // Erasing invalidates the iterator, so the loop has to end here.
            m_groups.erase(it);
            break;
        }
    }
}
