/*
 * Stands in for Qt's tray item on the session's D-Bus, at the same path and on the same
 * connection. attach() finds the item, takes its path and keeps its adaptor; until then
 * setAttention() only stores its values. From then on handleMessage() answers incoming calls:
 * property reads go through property(), which puts the attention values over the adaptor's, and
 * method calls are passed to the adaptor's slots. Change signals travel the other way, through the
 * relay slots and emitSignal(). The destructor hands the path back to Qt's item.
 */
#include "status_notifier_status.h"

#include <QCoreApplication>
#include <QDBusAbstractAdaptor>
#include <QDBusArgument>
#include <QDBusMessage>
#include <QDBusMetaType>
#include <QDBusVariant>
#include <QImage>
#include <QMetaMethod>
#include <QMetaProperty>
#include <QtEndian>

using namespace Qt::StringLiterals;

namespace {
const QString itemPath = u"/StatusNotifierItem"_s;
const QString itemInterface = u"org.kde.StatusNotifierItem"_s;
const QString propertiesInterface = u"org.freedesktop.DBus.Properties"_s;

// One picture of a StatusNotifierItem icon: ARGB32, each pixel in network
// byte order.
struct SniPixmap {
    // The size in pixels of the picture in bytes, which holds width * height * 4 bytes, row after
    // row without padding.
    int width = 0;
    int height = 0;
    QByteArray bytes;
};
using SniPixmaps = QList<SniPixmap>;
} // namespace

// Q_DECLARE_METATYPE has to stand outside any namespace, so the unnamed one is closed before it
// and opened again after. QVariant::fromValue() and the D-Bus registration rely on these
// declarations.
Q_DECLARE_METATYPE(SniPixmap)
Q_DECLARE_METATYPE(SniPixmaps)

namespace {
// The order of the fields is the wire format, the D-Bus structure (iiay); the reading operator
// must keep the same order.
QDBusArgument& operator<<(QDBusArgument& argument, const SniPixmap& pixmap)
{
    argument.beginStructure();
    argument << pixmap.width << pixmap.height << pixmap.bytes;
    argument.endStructure();
    return argument;
}

// Nothing here reads a pixmap from the bus, but qDBusRegisterMetaType() needs both operators.
const QDBusArgument& operator>>(const QDBusArgument& argument, SniPixmap& pixmap)
{
    argument.beginStructure();
    argument >> pixmap.width >> pixmap.height >> pixmap.bytes;
    argument.endStructure();
    return argument;
}

SniPixmaps pixmapsOf(const QIcon& icon)
{
    SniPixmaps pixmaps;
    for (const int side : { 16, 22, 32, 48, 64 }) {
        QImage image = icon.pixmap(QSize(side, side)).toImage().convertToFormat(QImage::Format_ARGB32);
        // An icon with no picture gives a null image, so a null icon ends in an empty list.
        if (image.isNull())
            continue;
        // QIcon may return a picture of another size than asked for, so it is fitted to the square
        // with its proportions kept. A 32x16 picture becomes 22x11 for side 22, and takes 22 * 11
        // * 4 = 968 bytes; hence the sizes below come from the image, not from side.
        image = image.scaled(side, side, Qt::KeepAspectRatio, Qt::SmoothTransformation);
        SniPixmap pixmap { image.width(), image.height(), {} };
        pixmap.bytes.resize(qsizetype(image.width()) * image.height() * 4);
        auto* out = reinterpret_cast<quint32*>(pixmap.bytes.data());
        for (int y = 0; y < image.height(); ++y) {
            // A pixel is one 32-bit number, 0xAARRGGBB, and qToBigEndian() puts alpha first in
            // memory on any machine: opaque red, 0xFFFF0000, is written as FF FF 00 00.
            const auto* line = reinterpret_cast<const quint32*>(image.constScanLine(y));
            for (int x = 0; x < image.width(); ++x)
                *out++ = qToBigEndian(line[x]);
        }
        pixmaps << pixmap;
    }
    return pixmaps;
}
} // namespace

// QDBusConnection has no default constructor, so m_connection starts as a placeholder that
// attach() replaces.
StatusNotifierStatus::StatusNotifierStatus(QObject* parent)
    : QDBusVirtualObject(parent)
    , m_connection(QString())
{
    // Runs once per process, at the first construction, before any pixmap can be sent; an
    // unregistered type can't be marshalled.
    static const bool registered = [] {
        qDBusRegisterMetaType<SniPixmap>();
        qDBusRegisterMetaType<SniPixmaps>();
        return true;
    }();
    Q_UNUSED(registered);
}

StatusNotifierStatus::~StatusNotifierStatus()
{
    if (!m_registered || !m_connection.isConnected())
        return;
    // The bus must not keep calling an object that is gone; Qt's item, if
    // it is still there, takes its place back as it was.
    if (QObject* there = m_connection.objectRegisteredAt(itemPath); !there || there == this)
        m_connection.unregisterObject(itemPath);
    // registerObject() fails on an occupied path, so this has to follow the unregistering. If Qt
    // has already deleted its item, m_item is null and nothing is put back.
    if (m_item)
        m_connection.registerObject(itemPath, m_item, QDBusConnection::ExportAdaptors);
}

bool StatusNotifierStatus::attach()
{
    // attached() goes by the QPointer to the adaptor, so once Qt deletes the adaptor a new call
    // searches again.
    if (attached())
        return true;
    // Qt puts each tray icon's item on a bus connection of its own, named
    // after the item it registers.
    for (int instance = 1; instance <= 4; ++instance) {
        // This constructor only looks up a connection already open under the name and opens none.
        // For process 4242 the names tried end in -4242-1 to -4242-4.
        QDBusConnection connection(
            u"org.kde.StatusNotifierItem-%1-%2"_s.arg(QCoreApplication::applicationPid()).arg(instance));
        if (!connection.isConnected())
            continue;
        QObject* item = connection.objectRegisteredAt(itemPath);
        if (!item)
            continue;
        QDBusAbstractAdaptor* adaptor = nullptr;
        // An object can carry several adaptors, so the right one is told by the interface name in
        // its class info.
        for (auto* child : item->findChildren<QDBusAbstractAdaptor*>(QString(), Qt::FindDirectChildrenOnly)) {
            const int info = child->metaObject()->indexOfClassInfo("D-Bus Interface");
            if (info >= 0 && QLatin1String(child->metaObject()->classInfo(info).value()) == itemInterface)
                adaptor = child;
        }
        if (!adaptor)
            continue;
        connection.unregisterObject(itemPath);
        // The path had to be freed first, as it holds one object at a time. If taking it fails,
        // Qt's item goes back and the members stay untouched, so attached() doesn't turn true.
        if (!connection.registerVirtualObject(itemPath, this)) {
            connection.registerObject(itemPath, item, QDBusConnection::ExportAdaptors);
            return false;
        }
        m_connection = connection;
        m_registered = true;
        m_item = item;
        m_adaptor = adaptor;
        // With its item off the path, the adaptor's signals no longer reach the bus by themselves,
        // so these are passed on by hand. The string form is checked only at run time: a signature
        // that doesn't match gives a warning and no relay.
        connect(adaptor, SIGNAL(NewIcon()), this, SLOT(relayNewIcon()));
        connect(adaptor, SIGNAL(NewToolTip()), this, SLOT(relayNewToolTip()));
        connect(adaptor, SIGNAL(NewTitle()), this, SLOT(relayNewTitle()));
        connect(adaptor, SIGNAL(NewMenu()), this, SLOT(relayNewMenu()));
        return true;
    }
    return false;
}

void StatusNotifierStatus::setAttention(bool needsAttention, const QIcon& attentionIcon)
{
    // Compared before the new value is stored. Both fields are set before any signal goes out,
    // because a host answers a signal by reading the properties again.
    const bool statusChanged = needsAttention != m_needsAttention;
    m_needsAttention = needsAttention;
    m_attentionIcon = attentionIcon;
    if (!attached())
        return;
    // Sent on every call while attached, even if the status is unchanged, as the icon may differ.
    emitSignal(u"NewAttentionIcon"_s);
    if (statusChanged)
        emitSignal(u"NewStatus"_s, { property(u"Status"_s) });
}

QVariant StatusNotifierStatus::property(const QString& name) const
{
    // Without attention, none of the three overrides applies and Qt's own values show through.
    if (name == u"Status"_s && m_needsAttention)
        return u"NeedsAttention"_s;
    if (name == u"AttentionIconPixmap"_s && m_needsAttention)
        return QVariant::fromValue(pixmapsOf(m_attentionIcon));
    // Hosts may prefer a named icon to pixels, so the name is left blank while the pixmap is on
    // offer.
    if (name == u"AttentionIconName"_s && m_needsAttention)
        return QString();
    // A name the adaptor doesn't know gives an invalid QVariant, which makes handleMessage()
    // refuse the Get.
    return m_adaptor ? m_adaptor->property(name.toUtf8().constData()) : QVariant();
}

QVariantMap StatusNotifierStatus::allProperties() const
{
    QVariantMap all;
    if (!m_adaptor)
        return all;
    const QMetaObject* meta = m_adaptor->metaObject();
    // Starting at propertyOffset() leaves out inherited properties such as objectName. Values come
    // through property(), so GetAll and Get agree on the attention state.
    for (int i = meta->propertyOffset(); i < meta->propertyCount(); ++i) {
        const QString name = QString::fromLatin1(meta->property(i).name());
        all.insert(name, property(name));
    }
    return all;
}

QString StatusNotifierStatus::introspect(const QString&) const
{
    if (!m_adaptor)
        return {};
    // The XML description is the one stored in the adaptor's class info, so callers see the same
    // interface as before.
    const int info = m_adaptor->metaObject()->indexOfClassInfo("D-Bus Introspection");
    return info < 0 ? QString() : QString::fromUtf8(m_adaptor->metaObject()->classInfo(info).value());
}

bool StatusNotifierStatus::handleMessage(const QDBusMessage& message, const QDBusConnection& connection)
{
    // Returning true means the reply has been sent here; false leaves the message unhandled.
    if (!m_adaptor || message.type() != QDBusMessage::MethodCallMessage)
        return false;
    const QString member = message.member();
    const QVariantList arguments = message.arguments();
    if (message.interface() == propertiesInterface) {
        if (member == u"Get"_s && arguments.size() == 2 && arguments.at(0).toString() == itemInterface) {
            const QVariant value = property(arguments.at(1).toString());
            if (!value.isValid())
                return false;
            // Get must return a D-Bus variant; without the QDBusVariant wrapper the value would go
            // out under its own type.
            connection.send(message.createReply(QVariant::fromValue(QDBusVariant(value))));
            return true;
        }
        if (member == u"GetAll"_s && arguments.size() == 1 && arguments.at(0).toString() == itemInterface) {
            connection.send(message.createReply(QVariant::fromValue(allProperties())));
            return true;
        }
        return false;
    }
    // D-Bus lets a caller leave out the interface, so an empty one is accepted.
    if (!message.interface().isEmpty() && message.interface() != itemInterface)
        return false;
    // The item's methods are Qt's: activation, the context menu, scrolling.
    const QMetaObject* meta = m_adaptor->metaObject();
    for (int i = meta->methodOffset(); i < meta->methodCount(); ++i) {
        const QMetaMethod method = meta->method(i);
        if (method.methodType() != QMetaMethod::Slot || QString::fromLatin1(method.name()) != member
            || method.parameterCount() != arguments.size())
            continue;
        bool invoked = false;
        // Three argument shapes are passed on: two ints, an int and a string, or one string. With
        // two arguments the second parameter's type decides, so (120, "vertical") takes the int
        // and string branch. Any other shape leaves invoked false and the call is refused.
        if (arguments.size() == 2 && method.parameterType(1) == QMetaType::Int)
            invoked = method.invoke(m_adaptor, Qt::DirectConnection, Q_ARG(int, arguments.at(0).toInt()),
                Q_ARG(int, arguments.at(1).toInt()));
        else if (arguments.size() == 2 && method.parameterType(1) == QMetaType::QString)
            invoked = method.invoke(m_adaptor, Qt::DirectConnection, Q_ARG(int, arguments.at(0).toInt()),
                Q_ARG(QString, arguments.at(1).toString()));
        else if (arguments.size() == 1 && method.parameterType(0) == QMetaType::QString)
            invoked = method.invoke(m_adaptor, Qt::DirectConnection, Q_ARG(QString, arguments.at(0).toString()));
        if (!invoked)
            return false;
        // The direct call has finished by now, so the empty reply tells the caller that the slot
        // has run.
        connection.send(message.createReply());
        return true;
    }
    return false;
}

void StatusNotifierStatus::emitSignal(const QString& name, const QVariantList& arguments)
{
    // Path and interface match those of Qt's item, so hosts already listening to it need not
    // subscribe anew.
    QDBusMessage signal = QDBusMessage::createSignal(itemPath, itemInterface, name);
    signal.setArguments(arguments);
    m_connection.send(signal);
}

// Like the other relays it carries no value; the host fetches the new one through handleMessage().
void StatusNotifierStatus::relayNewIcon()
{
    emitSignal(u"NewIcon"_s);
}

void StatusNotifierStatus::relayNewToolTip()
{
    emitSignal(u"NewToolTip"_s);
}

void StatusNotifierStatus::relayNewTitle()
{
    emitSignal(u"NewTitle"_s);
}

void StatusNotifierStatus::relayNewMenu()
{
    emitSignal(u"NewMenu"_s);
}
