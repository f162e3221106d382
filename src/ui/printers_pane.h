#pragma once

#include <QWidget>

class AppServices;
class LabelPrintersSection;
class MappingsForm;
class PairingView;
class QLabel;
class QStackedWidget;
class QToolButton;

// The window's printers pane: the pairing view while no pairing token is
// stored, the mapping form once one is, under the title "Printers" with
// the form's subtitle and its Refresh action.
class PrintersPane : public QWidget {
    Q_OBJECT
public:
    explicit PrintersPane(AppServices& services, QWidget* parent = nullptr);

    // Exactly one of the two is shown at a time.
    PairingView* pairingView() const { return m_pairingView; }
    MappingsForm* mappingsForm() const { return m_mappingsForm; }

    QString title() const;
    QString subtitle() const;
    QToolButton& refreshButton() const { return *m_refreshButton; }
    LabelPrintersSection& labelPrinters() const { return *m_labelPrinters; }

protected:
    // Looks for label printers without a queue when the pane shows (at
    // most every half minute; Refresh looks at once).
    void showEvent(QShowEvent* event) override;

private:
    void showPairingOrForm();
    void updateHeader();

    AppServices& m_services;
    QLabel* m_title = nullptr;
    QLabel* m_subtitle = nullptr;
    QToolButton* m_refreshButton = nullptr;
    QStackedWidget* m_stack = nullptr;
    PairingView* m_pairingView = nullptr;
    MappingsForm* m_mappingsForm = nullptr;
    LabelPrintersSection* m_labelPrinters = nullptr;
};
