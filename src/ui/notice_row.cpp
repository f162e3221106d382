/*
 * Builds a banner once, in the constructor, from fixed wording per notice kind, and lays it out as
 * icon, text column and button. The widgets are not updated afterwards, so a different notice
 * needs a new row. A click only emits the stored kind and changes nothing here.
 */
#include "notice_row.h"

#include "symbol_image.h"
#include "text_styles.h"
#include "window_wording.h"

#include <QHBoxLayout>
#include <QLabel>
#include <QPushButton>
#include <QVBoxLayout>

using namespace Qt::StringLiterals;
using TextStyles::Style;

namespace {

struct BannerText {
    Symbol symbol;
    QString title;
    QString message;
    QString button;
};

// The failure kinds show the notice's own message; the login item kinds ignore it and use fixed
// text.
BannerText bannerFor(const Notice& notice)
{
    switch (notice.kind) {
    case Notice::Kind::refreshFailed:
        return { Symbol::warningTriangle, u"Couldn't load label types"_s, notice.message, u"Try Again"_s };
    case Notice::Kind::serverFailed:
        return { Symbol::warningTriangle, u"Lumetra isn't listening"_s, notice.message, u"Try Again"_s };
    case Notice::Kind::loginItemNeedsApproval:
        return { Symbol::warningTriangle, u"Allow Lumetra to open at login"_s,
            u"Your desktop is waiting for approval of Lumetra's autostart entry. Until then, labels fall "
            u"back to the print dialog after a restart."_s,
            u"Open Autostart Folder"_s };
    case Notice::Kind::loginItemOff:
        return { Symbol::infoCircle, u"Lumetra won't start after a restart"_s,
            u"Turn on Open at Login so labels keep printing without anyone opening the app."_s,
            u"Turn On"_s };
    }
    // With no default label above, a compiler can warn about a new kind without a case. This
    // return serves values outside the enumeration.
    return {};
}

} // namespace

NoticeRow::NoticeRow(const Notice& notice, QWidget* parent)
    : QWidget(parent)
    , m_notice(notice)
{
    const BannerText text = bannerFor(notice);
    auto* row = new QHBoxLayout(this);
    row->setContentsMargins(12, 4 + 8, 12, 4 + 8);
    row->setSpacing(12);

    auto* icon = new QLabel(this);
    // The icon is as tall as a line of the title2 font, so it follows the font size.
    const int iconSize = QFontMetrics(TextStyles::font(Style::title2)).height();
    icon->setPixmap(symbolPixmap(text.symbol, iconSize, Qt::black, devicePixelRatioF()));
    row->addWidget(icon, 0, Qt::AlignVCenter);

    auto* column = new QVBoxLayout;
    column->setSpacing(3);
    m_title = new QLabel(text.title, this);
    m_title->setFont(TextStyles::font(Style::headline));
    m_title->setTextFormat(Qt::PlainText);
    column->addWidget(m_title);
    // message() returns this converted text, not the raw notice().message.
    m_message = new QLabel(WindowWording::forWindow(text.message), this);
    // QLabel would otherwise guess the format, and a failure text containing tags could be
    // rendered as rich text.
    m_message->setTextFormat(Qt::PlainText);
    m_message->setWordWrap(true);
    TextStyles::makeSecondary(*m_message);
    column->addWidget(m_message);
    row->addLayout(column, 1);

    m_button = new QPushButton(text.button, this);
    // Focus given to the row lands on its one command.
    setFocusProxy(m_button);
    connect(m_button, &QPushButton::clicked, this, [this]() { Q_EMIT actionRequested(m_notice.kind); });
    row->addWidget(m_button, 0, Qt::AlignVCenter);
}

QString NoticeRow::title() const
{
    return m_title->text();
}

QString NoticeRow::message() const
{
    return m_message->text();
}
