#pragma once

#include <QWidget>

class AppServices;

// The printers pane: a plain placeholder for now.
class PrintersPane : public QWidget {
    Q_OBJECT
public:
    explicit PrintersPane(AppServices& services, QWidget* parent = nullptr);
};
