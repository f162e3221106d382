#pragma once

#include <QLabel>

// One line of plain text that fits any width: cut with "…" where its elide
// mode says when too narrow, the whole text in its hover help. Made
// selectable, it copies the whole text, not its shortened form. With an
// Ignored horizontal size policy it asks for no width of its own, so it
// never widens the form it sits in.
class ElidedLabel : public QLabel {
    Q_OBJECT
public:
    explicit ElidedLabel(Qt::TextElideMode mode, QWidget* parent = nullptr);

    void setFullText(const QString& text);
    QString fullText() const { return m_fullText; }
    bool isElided() const { return text() != m_fullText; }
    // The shortest text whose width the label needs at least ("M…" unless
    // set).
    void setShortestText(const QString& text);

    QSize sizeHint() const override;
    QSize minimumSizeHint() const override;

protected:
    void resizeEvent(QResizeEvent* event) override;
    void changeEvent(QEvent* event) override;
    void contextMenuEvent(QContextMenuEvent* event) override;

private:
    void elide();

    Qt::TextElideMode m_mode;
    QString m_fullText;
    QString m_shortestText;
};
