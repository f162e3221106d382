#pragma once

#include <QComboBox>

class QStyleOptionComboBox;

// A printer picker that changes only on an explicit choice: the wheel
// passes to the form around it, and the keys that would step through the
// entries open the list instead. Its width comes from the font, not from
// its entries, so a long printer name cannot widen the form; the open list
// is as wide as its longest entry.
class PrinterPicker : public QComboBox {
    Q_OBJECT
public:
    // Room for this many average characters before the text is elided.
    static constexpr int widthInCharacters = 20;

    explicit PrinterPicker(QWidget* parent = nullptr);

    void showPopup() override;
    // The current entry as the closed picker draws it: the printer's name
    // elided, a state in brackets such as "(not connected)" kept whole.
    QString shownText() const;

Q_SIGNALS:
    // The Menu key or Shift+F10: the owner shows its commands at `at`
    // (in this widget's coordinates).
    void commandsRequested(const QPoint& at);

protected:
    void paintEvent(QPaintEvent* event) override;
    void wheelEvent(QWheelEvent* event) override;
    void keyPressEvent(QKeyEvent* event) override;

private:
    QString elided(const QStyleOptionComboBox& option) const;
};
