#pragma once

#include <QLabel>

// One line of plain text that fits any width: cut at the end with "…" when
// too narrow, the whole text in its hover help. It asks for no width of its
// own, so it never widens the form it sits in.
class ElidingLine : public QLabel {
    Q_OBJECT
public:
    explicit ElidingLine(QWidget* parent = nullptr);

    void setFullText(const QString& text);
    QString fullText() const { return m_fullText; }
    bool isElided() const { return text() != m_fullText; }

    QSize sizeHint() const override;
    QSize minimumSizeHint() const override;

protected:
    void resizeEvent(QResizeEvent* event) override;
    void changeEvent(QEvent* event) override;

private:
    void elide();

    QString m_fullText;
};
