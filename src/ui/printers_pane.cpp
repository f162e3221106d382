#include "printers_pane.h"

#include <QLabel>
#include <QVBoxLayout>

PrintersPane::PrintersPane(AppServices&, QWidget* parent)
    : QWidget(parent)
{
    auto* layout = new QVBoxLayout(this);
    auto* label = new QLabel(QStringLiteral("Printers"), this);
    label->setAlignment(Qt::AlignCenter);
    layout->addWidget(label);
}
