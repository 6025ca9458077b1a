#pragma once

#include <QComboBox>
#include <QString>

// A list that can show a value of its own in place of an item: while no item is current, the
// custom text is painted as the current text (the quality list shows "3.5Mbps" this way).
class CustomizedComboBox : public QComboBox
{
    Q_OBJECT

public:
    explicit CustomizedComboBox(QWidget* parent = nullptr);

    // Stored only; the list paints it at its next repaint.
    void setCustomizedText(const QString& text);
    QString customizedText() const { return m_customText; }
    // What the list paints as its current text.
    QString displayedText() const;

protected:
    void paintEvent(QPaintEvent* event) override;

private:
    QString m_customText;
    const int m_customIndex = -1;
};
