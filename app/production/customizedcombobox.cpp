/*
 * Paints a combo box whose shown text can differ from its items, by replacing the text in the
 * style option just before drawing.
 */
#include "customizedcombobox.h"

#include <QStyleOptionComboBox>
#include <QStylePainter>

CustomizedComboBox::CustomizedComboBox(QWidget* parent)
    : QComboBox(parent)
{
}

void CustomizedComboBox::setCustomizedText(const QString& text)
{
    m_customText = text;
}

QString CustomizedComboBox::displayedText() const
{
    // Qt reports index -1 when no item is current; an empty custom text falls back to
    // currentText().
    if (currentIndex() == m_customIndex && !m_customText.isEmpty())
        return m_customText;
    return currentText();
}

void CustomizedComboBox::paintEvent(QPaintEvent*)
{
    QStylePainter painter(this);
    painter.setPen(palette().color(QPalette::Text));
    QStyleOptionComboBox option;
    initStyleOption(&option);
    option.currentText = displayedText();
    painter.drawComplexControl(QStyle::CC_ComboBox, option);
    painter.drawControl(QStyle::CE_ComboBoxLabel, option);
}
