#pragma once

#include "notice.h"

#include <QWidget>

class QLabel;
class QPushButton;

// A notice as a banner: its icon, title and message, and the button that
// deals with it. The button emits `actionRequested`; the form acts.
class NoticeRow : public QWidget {
    Q_OBJECT
public:
    explicit NoticeRow(const Notice& notice, QWidget* parent = nullptr);

    const Notice& notice() const { return m_notice; }
    QString title() const;
    QString message() const;
    QPushButton& button() const { return *m_button; }

Q_SIGNALS:
    void actionRequested(Notice::Kind kind);

private:
    Notice m_notice;
    QLabel* m_title = nullptr;
    QLabel* m_message = nullptr;
    QPushButton* m_button = nullptr;
};
