#pragma once

#include "pane.h"

#include <QMainWindow>
#include <QPointer>

class AppServices;
class QListWidget;
class QVBoxLayout;
class SidebarStatus;

// The main window: a sidebar of the three panes with the status summary at
// its foot, and the selected pane beside it. The selection is remembered
// across launches; pane requests of the services switch it.
class MainWindow : public QMainWindow {
    Q_OBJECT
public:
    static constexpr int minimumWidth = 760;
    static constexpr int minimumHeight = 500;
    static constexpr int defaultHeight = 600;

    // `withoutTray`: no tray host, so the window says how to quit.
    explicit MainWindow(AppServices& services, bool withoutTray = false, QWidget* parent = nullptr);
    ~MainWindow() override;

    // `wanted` moved and shrunk as little as needed to lie inside `screen`.
    static QRect fittedInto(const QRect& wanted, const QRect& screen);

    // The remembered pane: printers when nothing or an unknown value is
    // stored.
    static Pane storedPane();
    static void storePane(Pane pane);

    Pane pane() const { return m_pane; }
    // Selects `pane`, remembers it and shows it.
    void setPane(Pane pane);
    QWidget* paneWidget() const { return m_paneWidget; }
    QListWidget& sidebar() { return *m_sidebar; }
    SidebarStatus& sidebarStatus() { return *m_status; }

protected:
    void showEvent(QShowEvent* event) override;
    void hideEvent(QHideEvent* event) override;
    void moveEvent(QMoveEvent* event) override;
    void resizeEvent(QResizeEvent* event) override;

private:
    void takeRequestedPane();
    void showPane();
    void failuresMayBeSeen();
    void restoreGeometryOnScreen();
    void rememberGeometry();

    AppServices& m_services;
    Pane m_pane = Pane::printers;
    QListWidget* m_sidebar = nullptr;
    SidebarStatus* m_status = nullptr;
    QVBoxLayout* m_detail = nullptr;
    QPointer<QWidget> m_paneWidget;
    bool m_shownBefore = false;
};
