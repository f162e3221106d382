#pragma once

#include <QString>
#include <QWidget>

class QLabel;
class QVBoxLayout;

// One section of a grouped form: a small heading, a rounded box of rows
// (a caption on the left, its control or value on the right) and an
// optional footer of explanatory text under the box.
class FormSection : public QWidget {
    Q_OBJECT
public:
    FormSection(const QString& title, QWidget* parent = nullptr);

    // A row with `caption` on the left and `value` on the right; returns the
    // row, so its visibility can follow state.
    QWidget* addRow(const QString& caption, QWidget* value);
    // A row whose content spans the box.
    QWidget* addRow(QWidget* content);

    // The footer under the box; hidden while empty. An error shows in red.
    void setFooter(const QString& text, bool isError = false);
    QString footerText() const;
    bool footerIsError() const { return m_footerIsError; }
    QString title() const { return m_title; }

private:
    QWidget* newRow();

    QString m_title;
    QVBoxLayout* m_rows = nullptr;
    QLabel* m_footer = nullptr;
    bool m_footerIsError = false;
};
