/*
 * Builds the status row once and then redraws it whole whenever the server, the pairing or the
 * attention state changes. Each signal leads to refresh(), which reads the current values from the
 * services, has summarize() reduce them to a tone and two texts, and writes those to the widgets.
 * summarize() and colour() use only their arguments, so the choice of status can be checked
 * without a widget. The services are held by reference and must outlive the row.
 */
#include "sidebar_status.h"

#include "app_services.h"
#include "attention_state.h"
#include "elided_label.h"
#include "local_print_server.h"
#include "security_manager.h"
#include "text_styles.h"

#include <QHBoxLayout>
#include <QLabel>
#include <QVBoxLayout>

#include <algorithm>

namespace {
constexpr int dotSize = 8;
}

SidebarStatus::SidebarStatus(AppServices& services, QWidget* parent)
    : QWidget(parent)
    , m_services(services)
{
    auto* row = new QHBoxLayout(this);
    row->setContentsMargins(14, 12, 14, 12);
    row->setSpacing(9);

    m_title = new QLabel(this);
    QFont titleFont = m_title->font();
    titleFont.setWeight(QFont::Medium);
    m_title->setFont(titleFont);

    // The dot sits level with the title's line, not with the two lines.
    auto* dotColumn = new QVBoxLayout;
    dotColumn->setContentsMargins(0, 0, 0, 0);
    // Half the spare height of the title line goes above the dot, rounded up: a 17 pixel line
    // gives (17 - 8 + 1) / 2 = 5. A line shorter than the dot gives 0, not a negative gap.
    dotColumn->addSpacing(std::max(0, (QFontMetrics(titleFont).height() - dotSize + 1) / 2));
    m_dot = new QWidget(this);
    m_dot->setObjectName(QStringLiteral("statusDot"));
    m_dot->setFixedSize(dotSize, dotSize);
    dotColumn->addWidget(m_dot);
    dotColumn->addStretch(1);
    row->addLayout(dotColumn);

    auto* texts = new QVBoxLayout;
    texts->setSpacing(1);
    m_detail = new ElidedLabel(Qt::ElideRight, this);
    // With the width hint ignored, a long printer message can't widen the sidebar; the label takes
    // whatever width is left.
    m_detail->setSizePolicy(QSizePolicy::Ignored, QSizePolicy::Preferred);
    QFont detailFont = m_detail->font();
    detailFont.setPointSizeF(detailFont.pointSizeF() * 0.85);
    m_detail->setFont(detailFont);
    TextStyles::makeSecondary(*m_detail);
    texts->addWidget(m_title);
    texts->addWidget(m_detail);
    row->addLayout(texts, 1);

    connect(&services.server(), &LocalPrintServer::stateChanged, this, &SidebarStatus::refresh);
    connect(&services.securityManager(), &SecurityManager::hasTokenChanged, this, &SidebarStatus::refresh);
    connect(
        &services.securityManager(), &SecurityManager::pairingRejectedChanged, this, &SidebarStatus::refresh);
    connect(&AttentionState::of(services), &AttentionState::changed, this, &SidebarStatus::refresh);
    // The signals tell only of later changes, so the first state is read here, once the labels and
    // the dot exist.
    refresh();
}

SidebarStatus::Summary SidebarStatus::summarize(const ServerState& state, bool hasToken, bool pairingRejected,
    const QString& printerTrouble, const QString& unseenFailure)
{
    // A blank detail keeps the row's height steady while there is no port.
    const QString blank = QStringLiteral(" ");
    // The server's state decides first. The pairing, printer and failure arguments count only
    // while it runs, so a failed server shows "Not listening" even with a revoked pairing.
    switch (state.kind) {
    case ServerState::Kind::failed:
        return { Tone::red, QStringLiteral("Not listening"), QStringLiteral("See Settings") };
    case ServerState::Kind::starting:
        return { Tone::gray, QStringLiteral("Starting…"), blank };
    case ServerState::Kind::stopped:
        return { Tone::gray, QStringLiteral("Stopped"), blank };
    case ServerState::Kind::running: {
        const QString port = QStringLiteral("Port %1").arg(state.port);
        if (pairingRejected)
            return { Tone::orange, QStringLiteral("Pairing revoked"), port };
        if (!hasToken)
            return { Tone::orange, QStringLiteral("Not paired"), port };
        // Printer trouble hides an unseen failure: with both set the row is orange, not red.
        if (!printerTrouble.isEmpty())
            return { Tone::orange, QStringLiteral("Check the printer"), printerTrouble };
        if (!unseenFailure.isEmpty())
            return { Tone::red, QStringLiteral("Label didn't print"), unseenFailure };
        return { Tone::green, QStringLiteral("Ready"), port };
    }
    }
    // A kind with no case above ends here, with an empty title.
    return { Tone::gray, {}, blank };
}

QColor SidebarStatus::colour(Tone tone)
{
    switch (tone) {
    case Tone::red:
        return QColor(255, 59, 48);
    case Tone::gray:
        return QColor(142, 142, 147);
    case Tone::orange:
        return QColor(255, 149, 0);
    case Tone::green:
        return QColor(52, 199, 89);
    }
    return {};
}

QString SidebarStatus::title() const
{
    return m_title->text();
}

QString SidebarStatus::detail() const
{
    return m_detail->fullText();
}

void SidebarStatus::refresh()
{
    const SecurityManager& security = m_services.securityManager();
    const AttentionState& attention = AttentionState::of(m_services);
    const Summary summary = summarize(m_services.server().state(), security.hasToken(), security.pairingRejected(),
        attention.printerTrouble(), attention.unseenFailureDetail());
    m_tone = summary.tone;
    // The radius is half the side, 8 / 2 = 4, which makes the square widget a circle. name() gives
    // the colour as hex, #ff3b30 for red.
    m_dot->setStyleSheet(QStringLiteral("background: %1; border-radius: %2px;")
                             .arg(colour(summary.tone).name())
                             .arg(dotSize / 2));
    m_title->setText(summary.title);
    m_detail->setFullText(summary.detail);
    // Trimming turns the single space of a blank detail into an empty string, so no empty tooltip
    // pops up.
    m_detail->setToolTip(summary.detail.trimmed());
    // Screen readers take the row as one element.
    setAccessibleName(summary.title + QStringLiteral(", ") + summary.detail.trimmed());
}
