/*
 * Keeps one of two views in a stack, the pairing view or the mapping form, depending on whether a
 * token is stored, with a header above and the label printers section below. The constructor
 * builds the widgets, connects the signals and then calls showPairingOrForm() for the first view;
 * later token changes go through the same method. Which view pointer is non-null is the state the
 * other methods read: the subtitle and the Refresh button both follow from m_mappingsForm.
 * updateHeader() works the header out afresh on every call, so its signals may arrive in any
 * order.
 */
#include "printers_pane.h"

#include "app_services.h"
#include "label_printer_setup.h"
#include "label_printers_section.h"
#include "mappings_form.h"
#include "pairing_view.h"
#include "printer_manager.h"
#include "security_manager.h"
#include "symbol_image.h"
#include "text_styles.h"

#include <QHBoxLayout>
#include <QLabel>
#include <QStackedWidget>
#include <QToolButton>
#include <QVBoxLayout>

using namespace Qt::StringLiterals;
using TextStyles::Style;

PrintersPane::PrintersPane(AppServices& services, QWidget* parent)
    : QWidget(parent)
    , m_services(services)
{
    auto* layout = new QVBoxLayout(this);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->setSpacing(0);

    auto* header = new QWidget(this);
    auto* headerRow = new QHBoxLayout(header);
    headerRow->setContentsMargins(20, 14, 16, 8);
    auto* titles = new QVBoxLayout;
    titles->setSpacing(1);
    m_title = new QLabel(u"Printers"_s, header);
    m_title->setFont(TextStyles::font(Style::title, QFont::Bold));
    titles->addWidget(m_title);
    m_subtitle = new QLabel(header);
    m_subtitle->setFont(TextStyles::font(Style::callout));
    TextStyles::makeSecondary(*m_subtitle);
    titles->addWidget(m_subtitle);
    headerRow->addLayout(titles, 1);

    m_refreshButton = new QToolButton(header);
    m_refreshButton->setText(u"Refresh"_s);
    m_refreshButton->setIcon(symbolIcon(Symbol::refresh, palette().color(QPalette::ButtonText)));
    m_refreshButton->setToolButtonStyle(Qt::ToolButtonTextBesideIcon);
    m_refreshButton->setToolTip(u"Reload label types from Quarvel and printers from this computer"_s);
    connect(m_refreshButton, &QToolButton::clicked, this, [this]() {
        if (m_mappingsForm)
            m_mappingsForm->refresh();
        m_services.labelPrinterSetup().discover();
    });
    headerRow->addWidget(m_refreshButton, 0, Qt::AlignTop);
    layout->addWidget(header);

    m_stack = new QStackedWidget(this);
    layout->addWidget(m_stack, 1);
    m_labelPrinters = new LabelPrintersSection(services.labelPrinterSetup(), this);
    layout->addWidget(m_labelPrinters);

    connect(&services.securityManager(), &SecurityManager::hasTokenChanged, this,
        &PrintersPane::showPairingOrForm);
    // Busy while a printer listing is under way: it never holds the window.
    connect(&services.printerManager(), &PrinterManager::isListingChanged, this, &PrintersPane::updateHeader);
    // Both view pointers are still null here, so the first call always builds a view. It ends in
    // updateHeader(), which is why the header widgets have to exist by now.
    showPairingOrForm();
}

void PrintersPane::showEvent(QShowEvent* event)
{
    QWidget::showEvent(event);
    m_services.labelPrinterSetup().discoverUnlessRecent();
}

QString PrintersPane::title() const
{
    return m_title->text();
}

QString PrintersPane::subtitle() const
{
    return m_mappingsForm ? m_mappingsForm->subtitle() : QString();
}

void PrintersPane::showPairingOrForm()
{
    const bool paired = m_services.securityManager().hasToken();
    // Leaves a view that already fits alone, so a repeated signal does not rebuild it. On the
    // first call without a token, false == false holds too, but both pointers are null and the
    // second half lets it through.
    if (paired == (m_mappingsForm != nullptr) && (m_mappingsForm || m_pairingView))
        return;
    // The outgoing view may be in the middle of its own signal (a pasted
    // token stored from its Pair button): take it off screen now and
    // delete it once that has returned.
    for (QWidget* old : { static_cast<QWidget*>(m_pairingView), static_cast<QWidget*>(m_mappingsForm) }) {
        if (!old)
            continue;
        m_stack->removeWidget(old);
        old->hide();
        old->deleteLater();
    }
    // Cleared at once because deletion is deferred: until then the old widget still exists, but
    // nothing here may reach it any more.
    m_pairingView = nullptr;
    m_mappingsForm = nullptr;
    if (paired) {
        m_mappingsForm = new MappingsForm(m_services, m_stack);
        connect(m_mappingsForm, &MappingsForm::subtitleChanged, this, &PrintersPane::updateHeader);
        connect(m_mappingsForm, &MappingsForm::refreshingChanged, this, &PrintersPane::updateHeader);
        m_stack->addWidget(m_mappingsForm);
        m_stack->setCurrentWidget(m_mappingsForm);
        setFocusProxy(nullptr);
    } else {
        m_pairingView = new PairingView(m_services, m_stack);
        m_stack->addWidget(m_pairingView);
        m_stack->setCurrentWidget(m_pairingView);
        // The window's first focus goes to the pairing view's main action.
        setFocusProxy(m_pairingView);
    }
    updateHeader();
}

void PrintersPane::updateHeader()
{
    const QString subtitle = this->subtitle();
    m_subtitle->setText(subtitle);
    m_subtitle->setVisible(!subtitle.isEmpty());
    m_refreshButton->setVisible(m_mappingsForm != nullptr);
    // Two independent jobs disable the button, the form's refresh and the printer listing. It
    // comes back only when the later one has ended.
    m_refreshButton->setEnabled(
        m_mappingsForm && !m_mappingsForm->isRefreshing() && !m_services.printerManager().isListing());
}
